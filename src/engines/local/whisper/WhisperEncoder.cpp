#include "engines/local/whisper/WhisperEncoder.h"

#include "engines/local/whisper/WhisperCompute.h"
#include "engines/local/whisper/WhisperLayers.h"

#include <algorithm>
#include <cmath>

namespace C = WhisperCompute;

const std::vector<float>& WhisperEncoder::encode(const std::vector<float>& mel) {
    const auto& h = m_model.hparams();
    const int n = h.nAudioState;
    const int frames = h.nAudioCtx;

    WhisperLayers::convolve(m_model.conv1, mel.data(), 2 * frames, 1, m_first, m_columns);
    WhisperLayers::convolve(m_model.conv2, m_first.data(), 2 * frames, 2, m_x, m_columns);
    float* x = m_x.data();
    C::add(x, m_model.encoderPositions.data(), long(m_x.size()));

    const size_t size = size_t(frames) * size_t(n);
    for (auto* buffer : {&m_normed, &m_q, &m_k, &m_v, &m_attended}) buffer->resize(size);
    m_hidden.resize(size * 4);
    float* normed = m_normed.data();
    float* hidden = m_hidden.data();
    for (const auto& block : m_model.encoderBlocks) {
        C::layerNorm(x, frames, n, block.attnLn.weight.data(), block.attnLn.bias.data(), normed);
        C::linear(normed, frames, n, block.attn.query.weight.data(), n, block.attn.query.bias.data(), m_q.data());
        C::linear(normed, frames, n, block.attn.key.weight.data(), n, nullptr, m_k.data());
        C::linear(normed, frames, n, block.attn.value.weight.data(), n, block.attn.value.bias.data(), m_v.data());
        WhisperLayers::attention(m_q.data(), frames, m_k.data(), m_v.data(), frames, n, h.nAudioHead, -1, m_attended.data());
        C::linear(m_attended.data(), frames, n, block.attn.out.weight.data(), n, block.attn.out.bias.data(), normed);
        C::add(x, normed, long(size));

        C::layerNorm(x, frames, n, block.mlpLn.weight.data(), block.mlpLn.bias.data(), normed);
        C::linear(normed, frames, n, block.mlp0.weight.data(), 4 * n, block.mlp0.bias.data(), hidden);
        C::gelu(hidden, long(m_hidden.size()));
        C::linear(hidden, frames, 4 * n, block.mlp2.weight.data(), n, block.mlp2.bias.data(), normed);
        C::add(x, normed, long(size));
    }
    C::layerNorm(x, frames, n, m_model.encoderLnPost.weight.data(), m_model.encoderLnPost.bias.data(), x);
    return m_x;
}
