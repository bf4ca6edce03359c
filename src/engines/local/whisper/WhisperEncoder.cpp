#include "engines/local/whisper/WhisperEncoder.h"

#include "engines/local/whisper/WhisperCompute.h"
#include "engines/local/whisper/WhisperLayers.h"

#include <algorithm>
#include <cmath>

namespace C = WhisperCompute;

std::vector<float> WhisperEncoder::encode(const std::vector<float>& mel) const {
    const auto& h = m_model.hparams();
    const int n = h.nAudioState;
    const int frames = h.nAudioCtx;

    std::vector<float> first;
    WhisperLayers::convolve(m_model.conv1, mel.data(), 2 * frames, 1, first);
    std::vector<float> x;
    WhisperLayers::convolve(m_model.conv2, first.data(), 2 * frames, 2, x);
    first = {};
    C::add(x.data(), m_model.encoderPositions.data(), long(x.size()));

    const size_t size = size_t(frames) * size_t(n);
    std::vector<float> normed(size), q(size), k(size), v(size), attended(size);
    std::vector<float> hidden(size * 4);
    for (const auto& block : m_model.encoderBlocks) {
        C::layerNorm(x.data(), frames, n, block.attnLn.weight.data(), block.attnLn.bias.data(), normed.data());
        C::linear(normed.data(), frames, n, block.attn.query.weight.data(), n, block.attn.query.bias.data(), q.data());
        C::linear(normed.data(), frames, n, block.attn.key.weight.data(), n, nullptr, k.data());
        C::linear(normed.data(), frames, n, block.attn.value.weight.data(), n, block.attn.value.bias.data(), v.data());
        WhisperLayers::attention(q.data(), frames, k.data(), v.data(), frames, n, h.nAudioHead, -1, attended.data());
        // out projection accumulated straight into the residual stream
        C::matmul(attended.data(), n, block.attn.out.weight.data(), n, x.data(), n, frames, n, n, true, 1.0f, true);
        for (int r = 0; r < frames; ++r) C::add(x.data() + long(r) * n, block.attn.out.bias.data(), n);

        C::layerNorm(x.data(), frames, n, block.mlpLn.weight.data(), block.mlpLn.bias.data(), normed.data());
        C::linear(normed.data(), frames, n, block.mlp0.weight.data(), 4 * n, block.mlp0.bias.data(), hidden.data());
        C::gelu(hidden.data(), long(hidden.size()));
        C::matmul(hidden.data(), 4 * n, block.mlp2.weight.data(), 4 * n, x.data(), n, frames, n, 4 * n, true, 1.0f, true);
        for (int r = 0; r < frames; ++r) C::add(x.data() + long(r) * n, block.mlp2.bias.data(), n);
    }
    C::layerNorm(x.data(), frames, n, m_model.encoderLnPost.weight.data(), m_model.encoderLnPost.bias.data(), x.data());
    return x;
}
