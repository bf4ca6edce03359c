/*
 * Computes the Whisper forward pass slowly in double precision, straight from a WhisperTestModel's
 * named tensors, as values to compare against. logMel turns raw samples into normalized log-mel
 * frames. encode runs two convolutions, adds the positional embedding, runs pre-norm
 * self-attention and MLP blocks, and applies a final norm. decode embeds tokens, then runs causal
 * self-attention, cross-attention over encode's output and an MLP per layer, and scores each row
 * against the token embedding. Every matrix is a flat row-major vector whose width is passed
 * alongside it.
 */
#include "WhisperReference.h"

#include <algorithm>
#include <cmath>

namespace {
using Matrix = std::vector<double>;  // row-major, width known by the caller

const std::vector<float>& W(const WhisperTestModel& m, const std::string& name) { return m.tensor(name).data; }

// y[t][o] = sum_i x[t][i] * w[o][i] + b[o]
Matrix project(const Matrix& x, int rows, int in, const WhisperTestModel& m, const std::string& name, bool bias = true) {
    const auto& w = W(m, name + ".weight");
    // The weight is stored as [out][in], so the output width is derived from its size. For
    // example, 1024 values with in=16 give out=64.
    const int out = int(w.size()) / in;
    Matrix y(size_t(rows) * size_t(out));
    for (int t = 0; t < rows; ++t) {
        for (int o = 0; o < out; ++o) {
            // The bias is read only when bias is true. Key projections pass false.
            double sum = bias ? W(m, name + ".bias")[size_t(o)] : 0.0;
            for (int i = 0; i < in; ++i) sum += x[size_t(t) * size_t(in) + size_t(i)] * w[size_t(o) * size_t(in) + size_t(i)];
            y[size_t(t) * size_t(out) + size_t(o)] = sum;
        }
    }
    return y;
}

// Normalizes each row of n values with the population variance (divided by n) and 1e-5 inside the
// root. It then scales by name.weight and shifts by name.bias.
Matrix layerNorm(const Matrix& x, int rows, int n, const WhisperTestModel& m, const std::string& name) {
    Matrix y(x.size());
    for (int t = 0; t < rows; ++t) {
        double mean = 0, var = 0;
        for (int i = 0; i < n; ++i) mean += x[size_t(t * n + i)];
        mean /= n;
        for (int i = 0; i < n; ++i) var += std::pow(x[size_t(t * n + i)] - mean, 2);
        var /= n;
        for (int i = 0; i < n; ++i) {
            y[size_t(t * n + i)] = (x[size_t(t * n + i)] - mean) / std::sqrt(var + 1e-5) * W(m, name + ".weight")[size_t(i)] +
                                   W(m, name + ".bias")[size_t(i)];
        }
    }
    return y;
}

// Uses the exact erf form of GELU.
double gelu(double v) { return 0.5 * v * (1.0 + std::erf(v / std::sqrt(2.0))); }

// Scaled dot-product attention per head; causal hides later keys.
Matrix attend(const Matrix& q, int queries, const Matrix& k, const Matrix& v, int keys, int n, int heads, bool causal) {
    // The head width is d = n/heads, for example 16/2 = 8. Head h owns columns h*d to h*d+d-1 of
    // every row.
    const int d = n / heads;
    Matrix out(size_t(queries) * size_t(n), 0.0);
    // The buffer is reused for every query. Only the first visible entries are written and read.
    std::vector<double> weight(static_cast<size_t>(keys));
    for (int h = 0; h < heads; ++h) {
        for (int i = 0; i < queries; ++i) {
            // Query i sees keys 0 to i, so in causal mode keys must be at least queries.
            const int visible = causal ? i + 1 : keys;
            // Subtracting the row maximum before exp keeps the exponentials finite and leaves the
            // softmax unchanged.
            double maximum = -1e300;
            for (int j = 0; j < visible; ++j) {
                double s = 0;
                for (int c = 0; c < d; ++c) s += q[size_t(i * n + h * d + c)] * k[size_t(j * n + h * d + c)];
                weight[size_t(j)] = s / std::sqrt(double(d));
                maximum = std::max(maximum, weight[size_t(j)]);
            }
            double sum = 0;
            // Replaces each score with its exponential and sums them in the same pass.
            for (int j = 0; j < visible; ++j) sum += (weight[size_t(j)] = std::exp(weight[size_t(j)] - maximum));
            for (int j = 0; j < visible; ++j) {
                for (int c = 0; c < d; ++c) out[size_t(i * n + h * d + c)] += weight[size_t(j)] / sum * v[size_t(j * n + h * d + c)];
            }
        }
    }
    return out;
}

Matrix attentionBlock(const WhisperTestModel& m, const std::string& name, const Matrix& x, int rows, const Matrix& source,
                      int sourceRows, int n, int heads, bool causal) {
    // Queries come from x, and keys and values come from source. Self-attention passes the same
    // matrix as both.
    const Matrix q = project(x, rows, n, m, name + ".query");
    const Matrix k = project(source, sourceRows, n, m, name + ".key", false);
    const Matrix v = project(source, sourceRows, n, m, name + ".value");
    return project(attend(q, rows, k, v, sourceRows, n, heads, causal), rows, n, m, name + ".out");
}

// Computes x += mlp.2(gelu(mlp.0(mlp_ln(x)))) in place. The hidden width is derived by project
// from the mlp.0 weight.
void mlp(const WhisperTestModel& m, const std::string& p, Matrix& x, int rows, int n) {
    Matrix h = project(layerNorm(x, rows, n, m, p + ".mlp_ln"), rows, n, m, p + ".mlp.0");
    for (double& v : h) v = gelu(v);
    // in = 4n relies on mlp.0 having 4n outputs.
    const Matrix y = project(h, rows, 4 * n, m, p + ".mlp.2");
    for (size_t i = 0; i < x.size(); ++i) x[i] += y[i];
}

// Kernel-3 convolution with padding 1: y[t][o] = b[o] + sum_{c,k} w[o][c][k] * x[t*stride + k - 1][c]
Matrix conv(const WhisperTestModel& m, const std::string& name, const Matrix& x, int frames, int in, int stride) {
    const auto& w = m.tensor(name + ".weight");
    const int out = w.shape[0];
    // With stride 2 the frame count halves, so 2*audioCtx frames become audioCtx rows. Taps
    // outside 0 to frames-1 count as zero padding.
    const int outFrames = frames / stride;
    Matrix y(size_t(outFrames) * size_t(out));
    for (int t = 0; t < outFrames; ++t) {
        for (int o = 0; o < out; ++o) {
            double sum = W(m, name + ".bias")[size_t(o)];
            for (int c = 0; c < in; ++c) {
                for (int k = 0; k < 3; ++k) {
                    const int s = t * stride + k - 1;
                    if (s >= 0 && s < frames) sum += w.data[w.index({o, c, k})] * x[size_t(s * in + c)];
                }
            }
            // GELU is applied inside conv, so both encoder convolutions end with it.
            y[size_t(t * out + o)] = gelu(sum);
        }
    }
    return y;
}
}  // namespace

// Each frame is a 400-sample Hann-windowed DFT at hop 160 giving 201 power bins. These go through
// the 80 filters (row-major, 201 wide), then log10 clamped at 1e-10. Negative indices mirror, so
// -i reads i, and anything past the end reads 0.
std::vector<double> WhisperReference::logMel(const std::vector<float>& samples, const std::vector<float>& filters,
                                              int first, int count) {
    const int n = 400, bins = 201, mels = 80;
    std::vector<double> out(size_t(count) * mels);
    auto sample = [&](long i) -> double {
        if (i < 0) i = -i;
        return i < long(samples.size()) ? samples[size_t(i)] : 0.0;
    };
    double peak = -1e300;
    for (int f = 0; f < count; ++f) {
        std::vector<double> power(bins);
        // Frames are centred, so frame 0 starts at -200 and frame 1 at -40.
        const long start = long(first + f) * 160 - n / 2;
        for (int k = 0; k < bins; ++k) {
            double re = 0, im = 0;
            for (int i = 0; i < n; ++i) {
                const double x = sample(start + i) * (0.5 - 0.5 * std::cos(2 * M_PI * i / n));
                re += x * std::cos(2 * M_PI * k * i / n);
                im -= x * std::sin(2 * M_PI * k * i / n);
            }
            power[size_t(k)] = re * re + im * im;
        }
        for (int m = 0; m < mels; ++m) {
            double e = 0;
            for (int k = 0; k < bins; ++k) e += filters[size_t(m * bins + k)] * power[size_t(k)];
            out[size_t(f * mels + m)] = std::log10(std::max(e, 1e-10));
            peak = std::max(peak, out[size_t(f * mels + m)]);
        }
    }
    // The range is clamped to 8 below the peak, then mapped by (v+4)/4. The peak covers only the
    // computed frames, so results depend on first and count.
    for (double& v : out) v = (std::max(v, peak - 8.0) + 4.0) / 4.0;
    return out;
}

std::vector<double> WhisperReference::encode(const WhisperTestModel& m, const std::vector<float>& mel) {
    const auto& s = m.spec();
    const int n = s.audioState;
    // The mel input is frame-major, with 80 values per frame for 2*audioCtx frames.
    const Matrix input(mel.begin(), mel.end());
    const Matrix first = conv(m, "encoder.conv1", input, 2 * s.audioCtx, 80, 1);
    Matrix x = conv(m, "encoder.conv2", first, 2 * s.audioCtx, n, 2);
    // The positional embedding is added elementwise and needs at least audioCtx*n values.
    for (size_t i = 0; i < x.size(); ++i) x[i] += W(m, "encoder.positional_embedding")[i];
    for (int l = 0; l < s.audioLayers; ++l) {
        const std::string p = "encoder.blocks." + std::to_string(l);
        const Matrix h = layerNorm(x, s.audioCtx, n, m, p + ".attn_ln");
        const Matrix a = attentionBlock(m, p + ".attn", h, s.audioCtx, h, s.audioCtx, n, s.audioHeads, false);
        for (size_t i = 0; i < x.size(); ++i) x[i] += a[i];
        mlp(m, p, x, s.audioCtx, n);
    }
    return layerNorm(x, s.audioCtx, n, m, "encoder.ln_post");
}

std::vector<double> WhisperReference::decode(const WhisperTestModel& m, const std::vector<double>& audio,
                                             const std::vector<int>& tokens) {
    const auto& s = m.spec();
    const int n = s.textState;
    const int rows = int(tokens.size());
    const auto& embedding = m.tensor("decoder.token_embedding.weight");
    Matrix x(size_t(rows) * size_t(n));
    for (int t = 0; t < rows; ++t) {
        for (int i = 0; i < n; ++i) {
            // The embedding row is chosen by token id and the positional row by position t. The
            // positional embedding must therefore have at least tokens.size() rows.
            x[size_t(t * n + i)] = embedding.data[embedding.index({tokens[size_t(t)], i})] +
                                   W(m, "decoder.positional_embedding")[size_t(t * n + i)];
        }
    }
    for (int l = 0; l < s.textLayers; ++l) {
        const std::string p = "decoder.blocks." + std::to_string(l);
        Matrix h = layerNorm(x, rows, n, m, p + ".attn_ln");
        Matrix a = attentionBlock(m, p + ".attn", h, rows, h, rows, n, s.textHeads, true);
        for (size_t i = 0; i < x.size(); ++i) x[i] += a[i];
        h = layerNorm(x, rows, n, m, p + ".cross_attn_ln");
        // Keys and values come from the audioCtx rows of the encoder output, and every text row
        // sees all of them.
        a = attentionBlock(m, p + ".cross_attn", h, rows, audio, s.audioCtx, n, s.textHeads, false);
        for (size_t i = 0; i < x.size(); ++i) x[i] += a[i];
        mlp(m, p, x, rows, n);
    }
    x = layerNorm(x, rows, n, m, "decoder.ln");
    // Logits reuse the token embedding as the output matrix: row v of the embedding scores token
    // v.
    std::vector<double> logits(size_t(rows) * size_t(s.vocabularySize));
    for (int t = 0; t < rows; ++t) {
        for (int v = 0; v < s.vocabularySize; ++v) {
            double sum = 0;
            for (int i = 0; i < n; ++i) sum += x[size_t(t * n + i)] * embedding.data[size_t(v) * size_t(n) + size_t(i)];
            logits[size_t(t) * size_t(s.vocabularySize) + size_t(v)] = sum;
        }
    }
    return logits;
}
