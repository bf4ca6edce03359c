/*
 * Runs the audio encoder over one window of mel frames: two convolutions, added positions, then
 * each block's self-attention and MLP with residual additions, and a final norm written back into
 * m_x. Every product goes through linear(), which widens f16 weights into the single m_widened
 * buffer just before the product reads them, so a pointer from weights() must be used before the
 * next call. The working buffers are members that are resized, not freed, between windows.
 */
#include "engines/local/whisper/WhisperEncoder.h"

#include "engines/local/whisper/WhisperCompute.h"
#include "engines/local/whisper/WhisperHalfKernels.h"
#include "engines/local/whisper/WhisperLayers.h"

#include <algorithm>
#include <cmath>

namespace C = WhisperCompute;

const float* WhisperEncoder::weights(const WhisperLinear& layer) {
    if (layer.halfWeight.empty()) return layer.weight.data();
    m_widened.resize(layer.halfWeight.size());
    // Split by output rows: each thread widens whole rows of layer.in values, so the ranges never
    // overlap.
    C::parallelFor(layer.out, [&](int begin, int end) {
        WhisperHalfKernels::toFloat(layer.halfWeight.data() + long(begin) * layer.in, m_widened.data() + long(begin) * layer.in,
                                    long(end - begin) * layer.in);
    });
    return m_widened.data();
}

void WhisperEncoder::linear(const float* x, const WhisperLinear& layer, float* out) {
    // Every product has nAudioCtx rows, one per encoded frame; an empty bias is passed as no bias.
    C::linear(x, m_model.hparams().nAudioCtx, layer.in, weights(layer), layer.out,
              layer.bias.empty() ? nullptr : layer.bias.data(), out);
}

const std::vector<float>& WhisperEncoder::encode(const std::vector<float>& mel, const std::function<bool()>& isCancelled) {
    const auto& h = m_model.hparams();
    const int n = h.nAudioState;
    const int frames = h.nAudioCtx;

    WhisperLayers::convolve(m_model.conv1, mel.data(), 2 * frames, 1, m_first, m_columns);
    // Stride 2 halves the 2 * frames input frames to the nAudioCtx rows the blocks work on.
    WhisperLayers::convolve(m_model.conv2, m_first.data(), 2 * frames, 2, m_x, m_columns);
    float* x = m_x.data();
    C::add(x, m_model.encoderPositions.data(), long(m_x.size()));

    const size_t size = size_t(frames) * size_t(n);
    for (auto* buffer : {&m_normed, &m_q, &m_k, &m_v, &m_attended}) buffer->resize(size);
    m_hidden.resize(size * 4);
    float* normed = m_normed.data();
    float* hidden = m_hidden.data();
    // Checked between the larger steps of a block, each a few decoder steps long at most.
    auto stop = [&] { return isCancelled && isCancelled(); };
    for (const auto& block : m_model.encoderBlocks) {
        // A cancelled pass returns m_x as far as it got.
        if (stop()) return m_x;
        C::layerNorm(x, frames, n, block.attnLn.weight.data(), block.attnLn.bias.data(), normed);
        linear(normed, block.attn.query, m_q.data());
        linear(normed, block.attn.key, m_k.data());
        linear(normed, block.attn.value, m_v.data());
        if (stop()) return m_x;
        WhisperLayers::attention(m_q.data(), frames, m_k.data(), m_v.data(), frames, n, h.nAudioHead, -1, m_attended.data());
        // normed is free once the projections are made, so it holds the attention output until the
        // residual addition.
        linear(m_attended.data(), block.attn.out, normed);
        C::add(x, normed, long(size));

        if (stop()) return m_x;
        C::layerNorm(x, frames, n, block.mlpLn.weight.data(), block.mlpLn.bias.data(), normed);
        linear(normed, block.mlp0, hidden);
        C::gelu(hidden, long(m_hidden.size()));
        if (stop()) return m_x;
        linear(hidden, block.mlp2, normed);
        C::add(x, normed, long(size));
    }
    C::layerNorm(x, frames, n, m_model.encoderLnPost.weight.data(), m_model.encoderLnPost.bias.data(), x);
    return m_x;
}
