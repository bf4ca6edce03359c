#pragma once

#include <QByteArray>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <vector>

// Comparing converted audio with its source in tests.
namespace AudioSimilarity {

inline std::vector<float> fromPcm16(const QByteArray& bytes) {
    std::vector<float> samples(size_t(bytes.size() / 2));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(qFromLittleEndian<qint16>(bytes.constData() + i * 2)) / 32768.0f;
    return samples;
}

// The highest normalised correlation of `b` shifted by -maxLag..maxLag samples against `a`,
// over the part where both overlap.
inline double bestCorrelation(const std::vector<float>& a, const std::vector<float>& b, int maxLag, int* bestLag = nullptr) {
    double best = -1;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double ab = 0, aa = 0, bb = 0;
        for (long i = 0; i < long(a.size()); ++i) {
            const long j = i + lag;
            if (j < 0 || j >= long(b.size())) continue;
            ab += double(a[size_t(i)]) * b[size_t(j)];
            aa += double(a[size_t(i)]) * a[size_t(i)];
            bb += double(b[size_t(j)]) * b[size_t(j)];
        }
        if (aa <= 0 || bb <= 0) continue;
        const double r = ab / std::sqrt(aa * bb);
        if (r > best) {
            best = r;
            if (bestLag) *bestLag = lag;
        }
    }
    return best;
}

}  // namespace AudioSimilarity
