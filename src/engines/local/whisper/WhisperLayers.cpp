/*
 * Provides the convolution and attention steps shared by encoder and decoder. The convolution
 * copies frames into a column matrix and runs it as one linear layer with GELU. Attention computes
 * scaled query-key scores, a row softmax and a product with the values for each head. It splits
 * heads across threads once the work is large enough. The half-precision variant scores one query
 * at a time against per-head f16 keys and values. Scratch buffers are thread_local, so concurrent
 * calls on different threads do not share them.
 */
#include "engines/local/whisper/WhisperLayers.h"

#include "engines/local/whisper/WhisperCompute.h"
#include "engines/local/whisper/WhisperHalfKernels.h"

#include <algorithm>
#include <cmath>

namespace C = WhisperCompute;

void WhisperLayers::convolve(const WhisperConv& conv, const float* x, int inputFrames, int stride,
                             std::vector<float>& out, std::vector<float>& columns) {
    // Each output frame starts stride input frames after the previous one. For example, 3000
    // frames with stride 2 give 1500.
    const int outputFrames = inputFrames / stride;
    const int width = conv.in * 3;
    columns.resize(size_t(outputFrames) * size_t(width));
    C::parallelFor(outputFrames, [&](int begin, int end) {
        for (int t = begin; t < end; ++t) {
            float* row = columns.data() + long(t) * width;
            for (int k = 0; k < 3; ++k) {
                // Output frame t reads input frames t * stride - 1, t * stride and t * stride + 1.
                // Positions before the start or past the end are filled with zeros, which is the
                // padding of 1.
                const int source = t * stride + k - 1;
                const bool inside = source >= 0 && source < inputFrames;
                const float* in = x + long(source) * conv.in;
                // The column layout c * 3 + k matches the [out][in][3] weight order, so the weight
                // serves directly as an out x (in * 3) matrix.
                for (int c = 0; c < conv.in; ++c) row[c * 3 + k] = inside ? in[c] : 0.0f;
            }
        }
    });
    out.resize(size_t(outputFrames) * size_t(conv.out));
    C::linear(columns.data(), outputFrames, width, conv.weight.data(), conv.out, conv.bias.data(), out.data());
    C::gelu(out.data(), long(out.size()));
}

void WhisperLayers::attentionHeads(const float* q, int queries, const float* k, const float* v, int keys, int ld,
                                   int heads, int causalOffset, float* out, int headBegin, int headEnd) {
    const int headSize = ld / heads;
    const float scale = 1.0f / std::sqrt(float(headSize));
    thread_local std::vector<int> valid;  // each thread keeps its own between calls
    valid.clear();
    if (causalOffset >= 0) {
        valid.resize(size_t(queries));
        // valid[i] is the number of keys query i may see. For example, with causalOffset 5, query
        // 0 sees 6 keys, capped at keys.
        for (int i = 0; i < queries; ++i) valid[size_t(i)] = std::min(keys, causalOffset + i + 1);
    }
    // A score matrix for a block of queries at a time (bounded memory, and it stays in cache).
    constexpr int kQueryBlock = 256;
    thread_local std::vector<float> scores;
    // The buffer is sized for at most 256 query rows, so memory does not grow with the query
    // count.
    scores.resize(size_t(std::min(queries, kQueryBlock)) * size_t(keys));
    for (int h = headBegin; h < headEnd; ++h) {
        const int column = h * headSize;
        for (int first = 0; first < queries; first += kQueryBlock) {
            const int rows = std::min(kQueryBlock, queries - first);
            C::matmul(q + long(first) * ld + column, ld, k + column, ld, scores.data(), keys, rows, keys, headSize, true,
                      scale);
            // A null limit pointer means every row may use all keys.
            C::softmaxRows(scores.data(), rows, keys, keys, valid.empty() ? nullptr : valid.data() + first);
            C::matmul(scores.data(), keys, v + column, ld, out + long(first) * ld + column, ld, rows, headSize, keys,
                      false);
        }
    }
}

void WhisperLayers::attention(const float* q, int queries, const float* k, const float* v, int keys, int ld, int heads,
                              int causalOffset, float* out) {
    // Heads are independent: each thread takes whole heads. A decoder step's single query
    // against a whole window of audio keys is worth splitting too.
    auto body = [&](int begin, int end) { attentionHeads(q, queries, k, v, keys, ld, heads, causalOffset, out, begin, end); };
    // The product of queries, keys and ld estimates the work. For example, one decoder query
    // against 1500 audio keys with ld 512 gives 768000, which is split across threads. One query
    // against 10 text keys gives 5120, which runs on the calling thread.
    if (double(queries) * keys * ld < double(1 << 18)) {
        body(0, heads);
    } else {
        C::parallelFor(heads, body);
    }
}

void WhisperLayers::halfAttentionHeads(const float* q, int queries, int ld, const uint16_t* k, const uint16_t* v,
                                       int keys, int headSize, float* out, int headBegin, int headEnd) {
    const float scale = 1.0f / std::sqrt(float(headSize));
    thread_local std::vector<float> scores;
    scores.resize(size_t(keys));
    for (int h = headBegin; h < headEnd; ++h) {
        // Keys and values are stored per head, so head h starts h * keys * headSize values in.
        const long offset = long(h) * keys * headSize;
        for (int i = 0; i < queries; ++i) {
            // For each query, dotRows gives the scaled scores of this head. softmax turns them
            // into weights, and weightedSum writes the mixed values into the head's columns of
            // output row i.
            WhisperHalfKernels::dotRows(q + long(i) * ld + long(h) * headSize, k + offset, keys, headSize, scale,
                                        scores.data());
            C::softmax(scores.data(), keys);
            WhisperHalfKernels::weightedSum(scores.data(), v + offset, keys, headSize, out + long(i) * ld + long(h) * headSize);
        }
    }
}
