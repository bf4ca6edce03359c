#include "engines/local/whisper/WhisperDecoder.h"

#include "engines/local/whisper/WhisperCompute.h"
#include "engines/local/whisper/WhisperHalf.h"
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
        C::linear(encoded.data(), m_audioFrames, cross.key, m_crossKeys[l].data());
        C::linear(encoded.data(), m_audioFrames, cross.value, m_crossValues[l].data());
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
    const WhisperLinear& embeddings = m_model.tokenEmbedding;
    for (int i = 0; i < count; ++i) {
        float* row = x.data() + long(i) * n;
        const long offset = long(tokens[size_t(i)]) * n;
        if (embeddings.halfWeight.empty()) {
            std::copy_n(embeddings.weight.data() + offset, n, row);
        } else {
            WhisperHalf::toFloat(embeddings.halfWeight.data() + offset, row, size_t(n));
        }
        const float* position = m_model.decoderPositions.data() + long(past + i) * n;
        for (int j = 0; j < n; ++j) row[j] += position[j];
    }

    std::vector<float> normed(size), q(size), attended(size), hidden(size * 4);
    for (size_t l = 0; l < m_model.decoderBlocks.size(); ++l) {
        const auto& block = m_model.decoderBlocks[l];
        float* keys = m_selfKeys[l].data();
        float* values = m_selfValues[l].data();

        C::layerNorm(x.data(), count, n, block.attnLn.weight.data(), block.attnLn.bias.data(), normed.data());
        C::linear(normed.data(), count, block.attn.query, q.data());
        C::linear(normed.data(), count, block.attn.key, keys + long(past) * n);
        C::linear(normed.data(), count, block.attn.value, values + long(past) * n);
        WhisperLayers::attention(q.data(), count, keys, values, past + count, n, h.nTextHead, past, attended.data());
        C::linear(attended.data(), count, block.attn.out, normed.data());
        C::add(x.data(), normed.data(), long(size));

        C::layerNorm(x.data(), count, n, block.crossAttnLn.weight.data(), block.crossAttnLn.bias.data(), normed.data());
        C::linear(normed.data(), count, block.crossAttn.query, q.data());
        WhisperLayers::attention(q.data(), count, m_crossKeys[l].data(), m_crossValues[l].data(), m_audioFrames, n,
                                 h.nTextHead, -1, attended.data());
        C::linear(attended.data(), count, block.crossAttn.out, normed.data());
        C::add(x.data(), normed.data(), long(size));

        C::layerNorm(x.data(), count, n, block.mlpLn.weight.data(), block.mlpLn.bias.data(), normed.data());
        C::linear(normed.data(), count, block.mlp0, hidden.data());
        C::gelu(hidden.data(), long(count) * 4 * n);
        C::linear(hidden.data(), count, block.mlp2, normed.data());
        C::add(x.data(), normed.data(), long(size));
    }
    C::layerNorm(x.data(), count, n, m_model.decoderLn.weight.data(), m_model.decoderLn.bias.data(), x.data());
    m_length = past + count;
    return x;
}

void WhisperDecoder::logits(const float* hidden, std::vector<float>& out) const {
    const auto& h = m_model.hparams();
    out.resize(size_t(h.nVocab));
    C::linear(hidden, 1, m_model.tokenEmbedding, out.data());
}
