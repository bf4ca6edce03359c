// The f16 matrix kernels against a double-precision product of the same (f16-rounded)
// weights, on both the vector path and the portable one.
#include "engines/local/whisper/WhisperCompute.h"
#include "engines/local/whisper/WhisperHalf.h"
#include "engines/local/whisper/WhisperHalfKernels.h"

#include <gtest/gtest.h>
#include <cmath>
#include <random>

namespace {
using Path = WhisperHalfKernels::Path;

struct Problem {
    int m, k, n;
    std::vector<float> a, bias;
    std::vector<uint16_t> w;
    std::vector<double> expected;  // exact product of the f16 values
    std::vector<double> magnitude;  // sum of |a * w|: the scale of the f32 rounding error
};

Problem randomProblem(int m, int k, int n, uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> value(0.0f, 1.0f);
    Problem p{m, k, n, {}, {}, {}, {}, {}};
    p.a.resize(size_t(m) * size_t(k));
    for (float& v : p.a) v = value(random);
    p.w.resize(size_t(n) * size_t(k));
    for (uint16_t& v : p.w) v = WhisperHalf::fromFloat(0.05f * value(random));
    p.bias.resize(size_t(n));
    for (float& v : p.bias) v = value(random);
    p.expected.resize(size_t(m) * size_t(n));
    p.magnitude.resize(p.expected.size());
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) {
            double sum = p.bias[size_t(j)], magnitude = std::abs(p.bias[size_t(j)]);
            for (int q = 0; q < k; ++q) {
                const double term = double(p.a[size_t(i) * k + q]) * WhisperHalf::toFloat(p.w[size_t(j) * k + q]);
                sum += term;
                magnitude += std::abs(term);
            }
            p.expected[size_t(i) * n + j] = sum;
            p.magnitude[size_t(i) * n + j] = magnitude;
        }
    }
    return p;
}

// The weights are exact f16 values, so the only error is f32 accumulation: a few units of
// f32 rounding on the sum of the magnitudes.
void expectClose(const std::vector<float>& actual, const Problem& p, const char* what) {
    ASSERT_EQ(actual.size(), p.expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        const double tolerance = 1e-6 * p.magnitude[i] * std::sqrt(double(p.k)) + 1e-6;
        ASSERT_NEAR(actual[i], p.expected[i], tolerance) << what << " at " << i << " (" << p.m << "x" << p.k << "x" << p.n << ")";
    }
}

std::vector<Path> supportedPaths() {
    std::vector<Path> paths{Path::portable};
    if (WhisperHalfKernels::isSupported(Path::avx2)) paths.push_back(Path::avx2);
    return paths;
}
}  // namespace

TEST(WhisperHalfKernelsTest, EveryPathMatchesTheExactProductOnAnyShape) {
    // Rows 1-7 cover the 4-, 2- and 1-row groups; widths cover whole vectors, unrolled turns and tails.
    const struct {
        int m, k, n;
    } shapes[] = {{1, 512, 97}, {2, 384, 33}, {3, 64, 16}, {4, 40, 9}, {5, 13, 7}, {7, 2048, 21}, {1, 7, 3}, {6, 8, 5}};
    for (const auto& shape : shapes) {
        const Problem p = randomProblem(shape.m, shape.k, shape.n, uint32_t(shape.m * 1000 + shape.k));
        std::vector<std::vector<float>> results;
        for (Path path : supportedPaths()) {
            std::vector<float> c(size_t(p.m) * p.n, NAN);
            // Two column bands, as two threads would take them.
            const int split = p.n / 2;
            WhisperHalfKernels::multiply(path, p.a.data(), p.m, p.k, p.w.data(), 0, split, p.bias.data(), c.data(), p.n);
            WhisperHalfKernels::multiply(path, p.a.data(), p.m, p.k, p.w.data(), split, p.n, p.bias.data(), c.data(), p.n);
            expectClose(c, p, path == Path::avx2 ? "avx2" : "portable");
            results.push_back(std::move(c));
        }
        // The vector and portable paths agree to f32 rounding of their different summation orders.
        for (size_t i = 1; i < results.size(); ++i) {
            for (size_t e = 0; e < results[0].size(); ++e) {
                EXPECT_NEAR(results[i][e], results[0][e], 2e-6 * p.magnitude[e] * std::sqrt(double(p.k)) + 1e-6);
            }
        }
    }
}

TEST(WhisperHalfKernelsTest, LinearLayersInF16MatchTheirF32Widening) {
    // Through the threaded entry point: decoding rows stream the f16 weights, many rows widen
    // bands for the BLAS library; both must equal the same layer held in f32.
    WhisperCompute::setThreadCount(3);
    for (const int m : {1, 3, 15, 16, 200}) {
        const Problem p = randomProblem(m, 256, 300, uint32_t(m));
        WhisperLinear half;
        half.in = p.k;
        half.out = p.n;
        half.halfWeight = p.w;
        half.bias = p.bias;
        WhisperLinear full = half;
        full.halfWeight.clear();
        full.weight.resize(p.w.size());
        WhisperHalf::toFloat(p.w.data(), full.weight.data(), p.w.size());

        std::vector<float> fromHalf(size_t(m) * p.n), fromFull(size_t(m) * p.n);
        WhisperCompute::linear(p.a.data(), m, half, fromHalf.data());
        WhisperCompute::linear(p.a.data(), m, full, fromFull.data());
        expectClose(fromHalf, p, "f16 layer");
        expectClose(fromFull, p, "f32 layer");
    }
}

TEST(WhisperHalfKernelsTest, AttentionKernelsMatchExactSumsOnEveryPath) {
    // Scores of a query against f16 key rows, and the weighted sum of f16 value rows, as the
    // cross-attention uses them: whole groups of eight rows and tails, widths with and
    // without a vector path (the odd ones take the portable path everywhere).
    const struct {
        int rows, width;
    } shapes[] = {{1500, 64}, {37, 16}, {8, 8}, {5, 24}, {19, 6}, {3, 80}};
    for (const auto& shape : shapes) {
        std::mt19937 random(uint32_t(shape.rows * 100 + shape.width));
        std::normal_distribution<float> value(0.0f, 1.0f);
        std::vector<float> x(size_t(shape.width)), weights(size_t(shape.rows));
        for (float& v : x) v = value(random);
        for (float& v : weights) v = std::abs(value(random)) / float(shape.rows);
        std::vector<uint16_t> rows(size_t(shape.rows) * shape.width);
        for (uint16_t& v : rows) v = WhisperHalf::fromFloat(value(random));
        const float scale = 0.125f;
        for (Path path : supportedPaths()) {
            std::vector<float> scores(size_t(shape.rows), NAN), sum(size_t(shape.width), NAN);
            WhisperHalfKernels::dotRows(path, x.data(), rows.data(), shape.rows, shape.width, scale, scores.data());
            WhisperHalfKernels::weightedSum(path, weights.data(), rows.data(), shape.rows, shape.width, sum.data());
            for (int j = 0; j < shape.rows; ++j) {
                double exact = 0, magnitude = 0;
                for (int q = 0; q < shape.width; ++q) {
                    const double term = double(x[size_t(q)]) * WhisperHalf::toFloat(rows[size_t(j) * shape.width + q]);
                    exact += term;
                    magnitude += std::abs(term);
                }
                ASSERT_NEAR(scores[size_t(j)], scale * exact, scale * 1e-6 * magnitude * std::sqrt(double(shape.width)) + 1e-7)
                    << "score " << j << " of " << shape.rows << "x" << shape.width;
            }
            for (int q = 0; q < shape.width; ++q) {
                double exact = 0, magnitude = 0;
                for (int j = 0; j < shape.rows; ++j) {
                    const double term = double(weights[size_t(j)]) * WhisperHalf::toFloat(rows[size_t(j) * shape.width + q]);
                    exact += term;
                    magnitude += std::abs(term);
                }
                ASSERT_NEAR(sum[size_t(q)], exact, 1e-6 * magnitude * std::sqrt(double(shape.rows)) + 1e-7)
                    << "column " << q << " of " << shape.rows << "x" << shape.width;
            }
        }
    }
}

TEST(WhisperHalfKernelsTest, BulkConversionsAgreeWithTheScalarOnes) {
    // Every f16 value widens exactly; rounding to f16 ties to even like the scalar conversion,
    // including subnormals, overflow and the lengths that leave a tail.
    std::vector<uint16_t> all(65536);
    for (size_t i = 0; i < all.size(); ++i) all[i] = uint16_t(i);
    std::vector<float> widened(all.size());
    WhisperHalfKernels::toFloat(all.data(), widened.data(), long(all.size()));
    for (size_t i = 0; i < all.size(); ++i) {
        const float expected = WhisperHalf::toFloat(all[i]);
        if (std::isnan(expected)) {
            ASSERT_TRUE(std::isnan(widened[i])) << i;
        } else {
            ASSERT_EQ(widened[i], expected) << i;
        }
    }
    std::mt19937 random(17);
    std::vector<float> values = {0.0f, -0.0f, 1.0f, 65504.0f, 65520.0f, 1e6f, -1e6f, 6.0e-8f, 2.9e-8f, 1e-5f, 1.0009765625f,
                                 1.00048828125f, 1.00146484375f};
    std::uniform_real_distribution<float> exponent(-26.0f, 17.0f);
    for (int i = 0; i < 10000; ++i) values.push_back((i % 2 ? -1.0f : 1.0f) * std::exp2(exponent(random)));
    for (const long count : {long(values.size()), 7L, 8L, 13L}) {
        std::vector<uint16_t> halves(static_cast<size_t>(count));
        WhisperHalfKernels::toHalf(values.data(), halves.data(), count);
        for (long i = 0; i < count; ++i) ASSERT_EQ(halves[size_t(i)], WhisperHalf::fromFloat(values[size_t(i)])) << values[size_t(i)];
    }
}
