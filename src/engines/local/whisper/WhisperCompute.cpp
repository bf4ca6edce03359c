/*
 * Runs the numeric work of the Whisper engine on the CPU: linear layers over f32 or f16 weights,
 * general matrix products, layer normalization, GELU, softmax and element-wise addition. Matrix
 * products go through OpenBLAS, whose functions are resolved on first use, and larger jobs are
 * split over a shared thread pool sized to the physical cores, with OpenBLAS held to one thread so
 * that only the pool runs in parallel. The first call that reaches pool() also loads OpenBLAS, and
 * most routines keep small jobs on the calling thread. An AVX2 softmax is chosen at run time where
 * the CPU supports it.
 */
#include "engines/local/whisper/WhisperCompute.h"

#include "engines/local/whisper/WhisperHalf.h"
#include "engines/local/whisper/WhisperHalfKernels.h"
#include "engines/local/whisper/WhisperThreadPool.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cblas.h>
#include <cmath>
#include <dlfcn.h>
#include <set>
#include <thread>
#include <vector>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Enables the AVX2 softmax below; elsewhere only the scalar path is built.
#define WHISPER_HAVE_X86 1
#endif

namespace {
// Products smaller than this many multiply-adds run on the calling thread alone.
constexpr double kParallelWork = 1 << 21;

// OpenBLAS is loaded when the engine first computes, not with the core library: it and
// the Fortran runtime it brings cost every start-up memory, for an engine many sessions
// never use.
struct Blas {
    // Null until resolved; blas() aborts the process unless all three are found, so callers use
    // them without checks.
    decltype(&cblas_sgemm) sgemm = nullptr;
    decltype(&cblas_sgemv) sgemv = nullptr;
    decltype(&openblas_set_num_threads) setThreadCount = nullptr;
};

// A function-local static, so the library is opened once even when several threads call in
// together, and the handle stays open so the pointers remain valid. RTLD_LOCAL keeps OpenBLAS's
// symbols out of those that later libraries are resolved against.
const Blas& blas() {
    static const Blas loaded = [] {
        Blas functions;
        if (void* library = dlopen("libopenblas.so.0", RTLD_NOW | RTLD_LOCAL)) {
            functions.sgemm = reinterpret_cast<decltype(&cblas_sgemm)>(dlsym(library, "cblas_sgemm"));
            functions.sgemv = reinterpret_cast<decltype(&cblas_sgemv)>(dlsym(library, "cblas_sgemv"));
            functions.setThreadCount =
                reinterpret_cast<decltype(&openblas_set_num_threads)>(dlsym(library, "openblas_set_num_threads"));
        }
        // A missing OpenBLAS is a broken installation, as a missing linked library would be.
        if (!functions.sgemm || !functions.sgemv || !functions.setThreadCount)
            qFatal("WhisperCompute: OpenBLAS (libopenblas.so.0) could not be loaded: %s", dlerror());
        return functions;
    }();
    return loaded;
}

WhisperThreadPool& pool() {
    // Initialized once; OpenBLAS is told to use one thread before any pool work runs, so a product
    // called from a pool thread does not start threads of its own.
    static WhisperThreadPool& instance = [] () -> WhisperThreadPool& {
        blas().setThreadCount(1);  // the pool's threads split the work instead
        WhisperThreadPool& p = WhisperThreadPool::shared();
        p.setThreadCount(WhisperCompute::physicalCoreCount());
        return p;
    }();
    return instance;
}
}  // namespace

// Zero or a negative count means one thread per physical core.
void WhisperCompute::setThreadCount(int threads) { pool().setThreadCount(threads > 0 ? threads : physicalCoreCount()); }

int WhisperCompute::threadCount() { return pool().threadCount(); }

// Counts distinct (package, core) pairs from sysfs, so hardware threads sharing a core count once:
// 4 cores with 2 threads each give 8 cpu directories but 4 pairs. The result never exceeds the
// logical count, itself at least 1, and falls back to it when no topology can be read.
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
    pool().parallelFor(count, body);
}

void WhisperCompute::runPhases(const std::vector<int>& chunks, const std::function<void(int, int)>& run,
                               const std::function<void(int)>& finish) {
    pool().runPhases(chunks, run, finish);
}

namespace {
// c[rows][cols] (leading dimension ldc) = a[rows][k] * w[cols][k]^T + bias on one thread.
void linearBlock(const float* a, int rows, int k, const float* w, int cols, const float* bias, float* c, int ldc) {
    // With a bias each output row starts as the bias and the product is added on top (beta 1);
    // without one, beta 0 overwrites c, so c need not hold anything beforehand.
    if (bias) {
        for (int row = 0; row < rows; ++row) std::copy(bias, bias + cols, c + long(row) * ldc);
    }
    const float beta = bias ? 1.0f : 0.0f;
    // W, cols rows of k values, times a gives cols outputs written with stride 1, so ldc plays no
    // part here.
    if (rows == 1) {  // one decoder step: a matrix-vector product
        blas().sgemv(CblasRowMajor, CblasNoTrans, cols, k, 1.0f, w, k, a, 1, beta, c, 1);
    } else {
        // w is stored one output per row, so it enters transposed.
        blas().sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, cols, k, 1.0f, a, k, w, k, beta, c, ldc);
    }
}
}  // namespace

void WhisperCompute::linear(const float* a, int m, int k, const float* w, int n, const float* bias, float* c) {
    const int threads = threadCount();
    // A single decoder row with n = k = 512 is 262144 multiply-adds, below the 2097152 threshold,
    // so it stays on one thread.
    if (threads <= 1 || double(m) * n * k < kParallelWork) {
        linearBlock(a, m, k, w, n, bias, c, n);
    } else if (m >= 32 * threads) {  // many rows: each thread takes a band of them
        parallelFor(m, [=](int begin, int end) {
            linearBlock(a + long(begin) * k, end - begin, k, w, n, bias, c + long(begin) * n, n);
        });
    } else {  // few rows (decoding): each thread takes a band of the outputs
        // Each band uses its own weight rows, bias entries and output columns, keeping the full
        // row stride n.
        parallelFor(n, [=](int begin, int end) {
            linearBlock(a, m, k, w + long(begin) * k, end - begin, bias ? bias + begin : nullptr, c + begin, n);
        });
    }
}

namespace {
// From this many rows on, a band of f16 weights is widened once into a scratch buffer and
// multiplied by the BLAS library; fewer rows (decoding) stream the f16 weights directly.
constexpr int kWidenRows = 16;
constexpr int kWidenBlock = 64;  // weight rows widened at a time (stays in cache)
// Smaller f16 products run on the calling thread alone (one step's matrices are all larger).
constexpr double kParallelHalfWork = 1 << 15;

// Computes output columns begin to end of c, stride ldc, from f16 weight rows begin to end.
void halfLinearBand(const float* a, int m, int k, const uint16_t* w, int begin, int end, const float* bias, float* c,
                    int ldc) {
    if (m < kWidenRows) {
        WhisperHalfKernels::multiply(a, m, k, w, begin, end, bias, c, ldc);
        return;
    }
    // One scratch buffer per thread, reused across calls, so pool threads never write each
    // other's; it holds kWidenBlock × k floats.
    thread_local std::vector<float> widened;
    widened.resize(size_t(kWidenBlock) * size_t(k));
    for (int first = begin; first < end; first += kWidenBlock) {
        const int rows = std::min(kWidenBlock, end - first);
        WhisperHalfKernels::toFloat(w + long(first) * k, widened.data(), long(rows) * k);
        // The widened rows act as f32 weights for outputs first onward, with bias and output
        // offset to match.
        linearBlock(a, m, k, widened.data(), rows, bias ? bias + first : nullptr, c + first, ldc);
    }
}
}  // namespace

void WhisperCompute::linear(const float* a, int m, const WhisperLinear& layer, float* c) {
    const float* bias = layer.bias.empty() ? nullptr : layer.bias.data();
    // Layers without f16 weights take the f32 path.
    if (layer.halfWeight.empty()) {
        linear(a, m, layer.in, layer.weight.data(), layer.out, bias, c);
        return;
    }
    const int k = layer.in;
    const int n = layer.out;
    const uint16_t* w = layer.halfWeight.data();
    // With m = 1 and 384 × 384 weights the product is 147456 multiply-adds, above 32768, so even
    // one decoding step is split.
    if (threadCount() <= 1 || double(m) * n * k < kParallelHalfWork) {
        halfLinearBand(a, m, k, w, 0, n, bias, c, n);
    } else {  // one band of weight rows (output columns) per thread: each weight is read once
        parallelFor(n, [=](int begin, int end) { halfLinearBand(a, m, k, w, begin, end, bias, c, n); });
    }
}

// Computes only output columns begin to end, into c with stride ldc, on the calling thread without
// splitting over the pool; an empty range writes nothing.
void WhisperCompute::linearBand(const float* a, int m, const WhisperLinear& layer, int begin, int end, float* c, int ldc) {
    if (begin >= end) return;
    const float* bias = layer.bias.empty() ? nullptr : layer.bias.data();
    if (!layer.halfWeight.empty()) {
        halfLinearBand(a, m, layer.in, layer.halfWeight.data(), begin, end, bias, c, ldc);
    } else {
        linearBlock(a, m, layer.in, layer.weight.data() + long(begin) * layer.in, end - begin,
                           bias ? bias + begin : nullptr, c + begin, ldc);
    }
}

// c = alpha · a · B, with B read transposed when transposeB is set, added to c's old values when
// accumulate is set; one BLAS call on the calling thread.
void WhisperCompute::matmul(const float* a, int lda, const float* b, int ldb, float* c, int ldc, int m, int n, int k,
                            bool transposeB, float alpha, bool accumulate) {
    if (m == 1) {  // a decoder step's single query: a matrix-vector product, without packing B
        // Here b holds n rows of k values, so b · a gives the n outputs; otherwise b holds k rows
        // of n values and enters transposed. lda is not needed for a single row.
        if (transposeB) {
            blas().sgemv(CblasRowMajor, CblasNoTrans, n, k, alpha, b, ldb, a, 1, accumulate ? 1.0f : 0.0f, c, 1);
        } else {
            blas().sgemv(CblasRowMajor, CblasTrans, k, n, alpha, b, ldb, a, 1, accumulate ? 1.0f : 0.0f, c, 1);
        }
        return;
    }
    blas().sgemm(CblasRowMajor, CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans, m, n, k, alpha, a, lda, b, ldb,
                accumulate ? 1.0f : 0.0f, c, ldc);
}

// Normalizes each row to zero mean and unit variance, summing in double, with the variance divided
// by n and 1e-5 added before the square root, then applies weight and bias per column.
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
    // Rows are independent, so 64 or more are split over the pool.
    if (rows >= 64) {
        parallelFor(rows, body);
    } else {
        body(0, rows);
    }
}

// The exact form 0.5 x (1 + erf(x / √2)), in place.
void WhisperCompute::gelu(float* x, long count) {
    auto body = [=](long begin, long end) {
        for (long i = begin; i < end; ++i) x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * float(M_SQRT1_2)));
    };
    if (count < 65536) {
        body(0, count);
        return;
    }
    // The pool spreads 256 chunk indices of step elements each; for count = 100000, step is 391
    // and the last chunk, 99705 to 100096, is cut back to 100000.
    const int chunks = 256;
    const long step = (count + chunks - 1) / chunks;
    parallelFor(chunks, [&](int begin, int end) { body(begin * step, std::min(count, end * step)); });
}

namespace {
#ifdef WHISPER_HAVE_X86
// Compiles only the marked functions for AVX2 and FMA, so the rest of the file still runs on CPUs
// without them; softmax() checks at run time before calling them.
#define WHISPER_AVX2 __attribute__((target("avx2,fma")))

// e^x for x <= 0 (softmax arguments), to a few units of f32 rounding: e^x = 2^n e^r with
// |r| <= ln 2 / 2 and a degree-6 polynomial for e^r. Below -87 it gives about 1e-38 for 0.
WHISPER_AVX2 inline __m256 expNonPositive(__m256 x) {
    // The clamp keeps n at -126 or above, so n + 127 stays a valid exponent field: -87 × log2 e
    // rounds to -126, giving 2^-126.
    x = _mm256_max_ps(x, _mm256_set1_ps(-87.0f));
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // r = x − n ln 2, with ln 2 split into a main part and a small correction so r stays accurate
    // for large n.
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 p = _mm256_set1_ps(1.9875691500e-4f);
    for (const float c : {1.3981999507e-3f, 8.3334519073e-3f, 4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f}) {
        p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(c));
    }
    // Horner's rule gives the higher terms; p r² + r + 1 completes the series for e^r.
    p = _mm256_fmadd_ps(p, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
    // Writing n + 127 into the exponent bits gives the float 2^n.
    const __m256i exponent = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(p, _mm256_castsi256_ps(exponent));
}

// Eight lanes at a time, with scalar code for the last count % 8 entries; with fewer than 8
// entries the vector maximum stays at -infinity and the scalar loop finds it. Subtracting the
// maximum keeps every argument of expNonPositive at or below zero.
WHISPER_AVX2 void softmaxAvx2(float* row, int count) {
    __m256 maxima = _mm256_set1_ps(-INFINITY);
    int i = 0;
    for (; i + 8 <= count; i += 8) maxima = _mm256_max_ps(maxima, _mm256_loadu_ps(row + i));
    float lanes[8];
    _mm256_storeu_ps(lanes, maxima);
    float maximum = *std::max_element(lanes, lanes + 8);
    for (; i < count; ++i) maximum = std::max(maximum, row[i]);
    const __m256 shift = _mm256_set1_ps(maximum);
    __m256 sums = _mm256_setzero_ps();
    for (i = 0; i + 8 <= count; i += 8) {
        const __m256 e = expNonPositive(_mm256_sub_ps(_mm256_loadu_ps(row + i), shift));
        _mm256_storeu_ps(row + i, e);
        sums = _mm256_add_ps(sums, e);
    }
    _mm256_storeu_ps(lanes, sums);
    float sum = 0;
    for (float lane : lanes) sum += lane;
    for (; i < count; ++i) {
        row[i] = std::exp(row[i] - maximum);
        sum += row[i];
    }
    const __m256 inverse = _mm256_set1_ps(1.0f / sum);
    for (i = 0; i + 8 <= count; i += 8) _mm256_storeu_ps(row + i, _mm256_mul_ps(_mm256_loadu_ps(row + i), inverse));
    for (; i < count; ++i) row[i] *= 1.0f / sum;
}
#endif
}  // namespace

// Each entry becomes e^(x − max) divided by the sum of all of them; subtracting the maximum keeps
// exp from overflowing.
void WhisperCompute::softmax(float* row, int count) {
#ifdef WHISPER_HAVE_X86
    if (WhisperHalfKernels::isSupported(WhisperHalfKernels::Path::avx2)) {  // the same CPUs have AVX2 and FMA
        softmaxAvx2(row, count);
        return;
    }
#endif
    float maximum = -INFINITY;
    for (int i = 0; i < count; ++i) maximum = std::max(maximum, row[i]);
    float sum = 0;
    for (int i = 0; i < count; ++i) {
        row[i] = std::exp(row[i] - maximum);
        sum += row[i];
    }
    const float inverse = 1.0f / sum;
    for (int i = 0; i < count; ++i) row[i] *= inverse;
}

// Rows lie ld floats apart; with valid, row r is normalized over its first valid[r] entries and
// the rest set to 0, so a row with n = 6 and valid 4 ends with two zero probabilities.
void WhisperCompute::softmaxRows(float* x, int rows, int n, int ld, const int* valid) {
    auto body = [=](int begin, int end) {
        for (int r = begin; r < end; ++r) {
            float* row = x + long(r) * ld;
            const int count = valid ? valid[r] : n;
            softmax(row, count);
            for (int i = count; i < n; ++i) row[i] = 0;
        }
    };
    // Below 65536 entries in all, the rows stay on the calling thread.
    if (long(rows) * n >= 65536) {
        parallelFor(rows, body);
    } else {
        body(0, rows);
    }
}

// x += y element by element, in place.
void WhisperCompute::add(float* x, const float* y, long count) {
    auto body = [=](long begin, long end) {
        for (long i = begin; i < end; ++i) x[i] += y[i];
    };
    if (count < (1 << 18)) {  // a decoder step's rows
        body(0, count);
        return;
    }
    // 64 chunks spread by the pool, the last cut back to count as in gelu().
    const int chunks = 64;
    const long step = (count + chunks - 1) / chunks;
    parallelFor(chunks, [&](int begin, int end) { body(begin * step, std::min(count, end * step)); });
}
