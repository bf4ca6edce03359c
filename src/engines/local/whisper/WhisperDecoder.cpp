#include "engines/local/whisper/WhisperDecoder.h"

#include "engines/local/whisper/WhisperCompute.h"
#include "engines/local/whisper/WhisperLayers.h"

#include <algorithm>

namespace C = WhisperCompute;

WhisperDecoder::WhisperDecoder(const WhisperModel& model) : m_model(model) {
    const auto& h = model.hparams();
    const size_t cache = size_t(h.nTextCtx) * size_t(h.nTextState);
    m_selfKeys.assign(size_t(h.nTextLayer), std::vector<float>(cache));
    m_selfValues.assign(size_t(h.nTextLayer), std::vector<float>(cache));
    m_crossKeys.resize(size_t(h.nTextLayer));
    m_crossValues.resize(size_t(h.nTextLayer));
}

void WhisperDecoder::setAudio(const std::vector<float>& encoded) {
    const int n = m_model.hparams().nTextState;
    m_audioFrames = int(encoded.size() / size_t(n));
    for (size_t l = 0; l < m_model.decoderBlocks.size(); ++l) {
        const auto& cross = m_model.decoderBlocks[l].crossAttn;
        m_crossKeys[l].resize(encoded.size());
        m_crossValues[l].resize(encoded.size());
        C::linear(encoded.data(), m_audioFrames, n, cross.key.weight.data(), n, nullptr, m_crossKeys[l].data());
        C::linear(encoded.data(), m_audioFrames, n, cross.value.weight.data(), n, cross.value.bias.data(),
                  m_crossValues[l].data());
    }
    m_length = 0;
}

std::vector<float> WhisperDecoder::append(const std::vector<int>& tokens) {
    const auto& h = m_model.hparams();
    const int n = h.nTextState;
    const int count = int(tokens.size());
    const int past = m_length;
    const size_t size = size_t(count) * size_t(n);
    if (count == 0 || past + count > h.nTextCtx) return {};

    std::vector<float> x(size);
    for (int i = 0; i < count; ++i) {
        const float* embedding = m_model.tokenEmbedding.data() + long(tokens[size_t(i)]) * n;
        const float* position = m_model.decoderPositions.data() + long(past + i) * n;
        for (int j = 0; j < n; ++j) x[size_t(i) * size_t(n) + size_t(j)] = embedding[j] + position[j];
    }

    std::vector<float> normed(size), q(size), attended(size), hidden(size * 4);
    for (size_t l = 0; l < m_model.decoderBlocks.size(); ++l) {
        const auto& block = m_model.decoderBlocks[l];
        float* keys = m_selfKeys[l].data();
        float* values = m_selfValues[l].data();

        C::layerNorm(x.data(), count, n, block.attnLn.weight.data(), block.attnLn.bias.data(), normed.data());
        C::linear(normed.data(), count, n, block.attn.query.weight.data(), n, block.attn.query.bias.data(), q.data());
        C::linear(normed.data(), count, n, block.attn.key.weight.data(), n, nullptr, keys + long(past) * n);
        C::linear(normed.data(), count, n, block.attn.value.weight.data(), n, block.attn.value.bias.data(),
                  values + long(past) * n);
        WhisperLayers::attention(q.data(), count, keys, values, past + count, n, h.nTextHead, past, attended.data());
        C::linear(attended.data(), count, n, block.attn.out.weight.data(), n, block.attn.out.bias.data(), normed.data());
        C::add(x.data(), normed.data(), long(size));

        C::layerNorm(x.data(), count, n, block.crossAttnLn.weight.data(), block.crossAttnLn.bias.data(), normed.data());
        C::linear(normed.data(), count, n, block.crossAttn.query.weight.data(), n, block.crossAttn.query.bias.data(),
                  q.data());
        WhisperLayers::attention(q.data(), count, m_crossKeys[l].data(), m_crossValues[l].data(), m_audioFrames, n,
                                 h.nTextHead, -1, attended.data());
        C::linear(attended.data(), count, n, block.crossAttn.out.weight.data(), n, block.crossAttn.out.bias.data(),
                  normed.data());
        C::add(x.data(), normed.data(), long(size));

        C::layerNorm(x.data(), count, n, block.mlpLn.weight.data(), block.mlpLn.bias.data(), normed.data());
        C::linear(normed.data(), count, n, block.mlp0.weight.data(), 4 * n, block.mlp0.bias.data(), hidden.data());
        C::gelu(hidden.data(), long(count) * 4 * n);
        C::linear(hidden.data(), count, 4 * n, block.mlp2.weight.data(), n, block.mlp2.bias.data(), normed.data());
        C::add(x.data(), normed.data(), long(size));
    }
    C::layerNorm(x.data(), count, n, m_model.decoderLn.weight.data(), m_model.decoderLn.bias.data(), x.data());
    m_length = past + count;
    return x;
}

void WhisperDecoder::logits(const float* hidden, std::vector<float>& out) const {
    const auto& h = m_model.hparams();
    out.resize(size_t(h.nVocab));
    C::linear(hidden, 1, h.nTextState, m_model.tokenEmbedding.data(), h.nVocab, nullptr, out.data());
}
