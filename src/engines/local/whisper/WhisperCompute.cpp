#include "engines/local/whisper/WhisperCompute.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <atomic>
#include <cblas.h>
#include <cmath>
#include <set>
#include <thread>
#include <vector>

namespace {
std::atomic<int> g_threads{0};

int effectiveThreads() {
    int n = g_threads.load();
    if (n <= 0) {
        n = WhisperCompute::physicalCoreCount();
        g_threads = n;
        openblas_set_num_threads(n);
    }
    return n;
}
}  // namespace

void WhisperCompute::setThreadCount(int threads) {
    const int n = threads > 0 ? threads : physicalCoreCount();
    g_threads = n;
    openblas_set_num_threads(n);
}

int WhisperCompute::threadCount() { return effectiveThreads(); }

int WhisperCompute::physicalCoreCount() {
    std::set<std::pair<QByteArray, QByteArray>> cores;
    const QDir cpus(QStringLiteral("/sys/devices/system/cpu"));
    for (const QString& name : cpus.entryList({QStringLiteral("cpu[0-9]*")}, QDir::Dirs)) {
        QFile core(cpus.filePath(name + QStringLiteral("/topology/core_id")));
        QFile package(cpus.filePath(name + QStringLiteral("/topology/physical_package_id")));
        if (core.open(QIODevice::ReadOnly) && package.open(QIODevice::ReadOnly)) {
            cores.emplace(package.readAll().trimmed(), core.readAll().trimmed());
        }
    }
    const int logical = int(std::max(1u, std::thread::hardware_concurrency()));
    return cores.empty() ? logical : std::min(int(cores.size()), logical);
}

void WhisperCompute::parallelFor(int count, const std::function<void(int, int)>& body) {
    const int threads = std::min(effectiveThreads(), count);
    if (threads <= 1) {
        if (count > 0) body(0, count);
        return;
    }
    std::vector<std::thread> workers;
    workers.reserve(size_t(threads - 1));
    const int step = (count + threads - 1) / threads;
    for (int t = 1; t < threads; ++t) {
        const int begin = t * step;
        const int end = std::min(count, begin + step);
        if (begin < end) workers.emplace_back([&body, begin, end] { body(begin, end); });
    }
    body(0, std::min(count, step));
    for (auto& worker : workers) worker.join();
}

void WhisperCompute::linear(const float* a, int m, int k, const float* w, int n, const float* bias, float* c) {
    if (bias) {
        for (int row = 0; row < m; ++row) std::copy(bias, bias + n, c + long(row) * n);
    }
    if (m == 1) {  // one decoder step: a matrix-vector product
        cblas_sgemv(CblasRowMajor, CblasNoTrans, n, k, 1.0f, w, k, a, 1, bias ? 1.0f : 0.0f, c, 1);
        return;
    }
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, 1.0f, a, k, w, k, bias ? 1.0f : 0.0f, c, n);
}

void WhisperCompute::matmul(const float* a, int lda, const float* b, int ldb, float* c, int ldc, int m, int n, int k,
                            bool transposeB, float alpha, bool accumulate) {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans, m, n, k, alpha, a, lda, b, ldb,
                accumulate ? 1.0f : 0.0f, c, ldc);
}

void WhisperCompute::layerNorm(const float* x, int rows, int n, const float* weight, const float* bias, float* out) {
    auto body = [=](int begin, int end) {
        for (int r = begin; r < end; ++r) {
            const float* in = x + long(r) * n;
            float* o = out + long(r) * n;
            double mean = 0;
            for (int i = 0; i < n; ++i) mean += in[i];
            mean /= n;
            double variance = 0;
            for (int i = 0; i < n; ++i) variance += (in[i] - mean) * (in[i] - mean);
            variance /= n;
            const float scale = float(1.0 / std::sqrt(variance + 1e-5));
            const float m = float(mean);
            for (int i = 0; i < n; ++i) o[i] = (in[i] - m) * scale * weight[i] + bias[i];
        }
    };
    if (rows >= 64) {
        parallelFor(rows, body);
    } else {
        body(0, rows);
    }
}

void WhisperCompute::gelu(float* x, long count) {
    auto body = [=](long begin, long end) {
        for (long i = begin; i < end; ++i) x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * float(M_SQRT1_2)));
    };
    if (count < 65536) {
        body(0, count);
        return;
    }
    const int chunks = 256;
    const long step = (count + chunks - 1) / chunks;
    parallelFor(chunks, [&](int begin, int end) { body(begin * step, std::min(count, end * step)); });
}

void WhisperCompute::softmaxRows(float* x, int rows, int n, int ld, const int* valid) {
    auto body = [=](int begin, int end) {
        for (int r = begin; r < end; ++r) {
            float* row = x + long(r) * ld;
            const int count = valid ? valid[r] : n;
            float maximum = -INFINITY;
            for (int i = 0; i < count; ++i) maximum = std::max(maximum, row[i]);
            float sum = 0;
            for (int i = 0; i < count; ++i) {
                row[i] = std::exp(row[i] - maximum);
                sum += row[i];
            }
            const float inverse = 1.0f / sum;
            for (int i = 0; i < count; ++i) row[i] *= inverse;
            for (int i = count; i < n; ++i) row[i] = 0;
        }
    };
    if (long(rows) * n >= 65536) {
        parallelFor(rows, body);
    } else {
        body(0, rows);
    }
}

void WhisperCompute::add(float* x, const float* y, long count) {
    for (long i = 0; i < count; ++i) x[i] += y[i];
}
