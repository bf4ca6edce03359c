#include "engines/local/whisper/WhisperDecoder.h"

#include "engines/local/whisper/WhisperCompute.h"
#include "engines/local/whisper/WhisperHalf.h"
#include "engines/local/whisper/WhisperHalfKernels.h"
#include "engines/local/whisper/WhisperLayers.h"

#include <algorithm>

namespace C = WhisperCompute;

WhisperDecoder::WhisperDecoder(const WhisperModel& model) : m_model(model) {
    const auto& h = model.hparams();
    const size_t cache = size_t(h.nTextCtx) * size_t(h.nTextState);
    for (int l = 0; l < h.nTextLayer; ++l) {
        m_selfKeys.emplace_back(new float[cache]);
        m_selfValues.emplace_back(new float[cache]);
    }
    m_crossKeys.resize(size_t(h.nTextLayer));
    m_crossValues.resize(size_t(h.nTextLayer));
}

bool WhisperDecoder::setAudio(const std::vector<float>& encoded, const std::function<bool()>& isCancelled) {
    const auto& h = m_model.hparams();
    const int n = h.nTextState;
    const int headSize = n / h.nTextHead;
    const int frames = int(encoded.size() / size_t(n));
    m_audioFrames = frames;
    m_length = 0;
    std::vector<float>& projected = m_projected;  // free until the first step
    projected.resize(encoded.size());
    // From frame-major f32 rows to one f16 block per head.
    auto store = [&](std::vector<uint16_t>& cache) {
        cache.resize(encoded.size());
        C::parallelFor(frames, [&](int begin, int end) {
            for (int f = begin; f < end; ++f) {
                for (int head = 0; head < h.nTextHead; ++head) {
                    WhisperHalfKernels::toHalf(projected.data() + long(f) * n + long(head) * headSize,
                                               cache.data() + (long(head) * frames + f) * headSize, headSize);
                }
            }
        });
    };
    for (size_t l = 0; l < m_model.decoderBlocks.size(); ++l) {
        if (isCancelled && isCancelled()) return false;  // a layer takes about a decoder step
        const auto& cross = m_model.decoderBlocks[l].crossAttn;
        C::linear(encoded.data(), frames, cross.key, projected.data());
        store(m_crossKeys[l]);
        C::linear(encoded.data(), frames, cross.value, projected.data());
        store(m_crossValues[l]);
    }
    return true;
}

namespace {
// The phases of one block, in order; each is split into chunks. The residual additions and
// layer norms between them run as the phases' finishing steps.
enum Stage {
    selfAttention,   // per head: its query, key and value rows, then its attention
    selfOut,         // then the norm before cross-attention
    crossAttention,  // per head: its query rows, then its attention
    crossOut,        // then the norm before the MLP
    mlpUp,           // with GELU
    mlpDown,         // then the next block's first norm, or the final one
    stageCount
};

// Weight rows per chunk of a product: about 64 kB of f16 weights (`scale` times that for the
// vocabulary), small enough that the threads share a product evenly, large enough that taking
// a chunk costs little.
int chunkRows(int in, int scale = 1) { return std::max(8, scale * 32768 / in); }
int chunkCount(int rows, int in, int scale = 1) { return (rows + chunkRows(in, scale) - 1) / chunkRows(in, scale); }
std::pair<int, int> chunkRange(int chunk, int rows, int in, int scale = 1) {
    const int size = chunkRows(in, scale);
    return {chunk * size, std::min(rows, (chunk + 1) * size)};
}
constexpr int kVocabularyChunkScale = 4;  // hundreds of chunks otherwise, each taken by an atomic count
}  // namespace

std::vector<float> WhisperDecoder::append(const std::vector<int>& tokens) {
    const auto& h = m_model.hparams();
    const int n = h.nTextState;
    const int count = int(tokens.size());
    const int past = m_length;
    const size_t size = size_t(count) * size_t(n);
    if (count == 0 || past + count > h.nTextCtx) return {};

    m_x.resize(size);
    const WhisperLinear& embeddings = m_model.tokenEmbedding;
    for (int i = 0; i < count; ++i) {
        float* row = m_x.data() + long(i) * n;
        const long offset = long(tokens[size_t(i)]) * n;
        if (embeddings.halfWeight.empty()) {
            std::copy_n(embeddings.weight.data() + offset, n, row);
        } else {
            WhisperHalf::toFloat(embeddings.halfWeight.data() + offset, row, size_t(n));
        }
        const float* position = m_model.decoderPositions.data() + long(past + i) * n;
        for (int j = 0; j < n; ++j) row[j] += position[j];
    }
    for (auto* buffer : {&m_normed, &m_q, &m_attended, &m_projected}) buffer->resize(size);
    m_hidden.resize(size * 4);
    const auto& first = m_model.decoderBlocks.front().attnLn;
    C::layerNorm(m_x.data(), count, n, first.weight.data(), first.bias.data(), m_normed.data());

    // One dispatch for the whole pass: a step is dozens of short products, each waiting for
    // the one before.
    std::vector<int> chunks;
    for (size_t l = 0; l < m_model.decoderBlocks.size(); ++l) {
        for (int stage = 0; stage < stageCount; ++stage) {
            switch (Stage(stage)) {
            case selfAttention:
            case crossAttention: chunks.push_back(h.nTextHead); break;
            case selfOut:
            case crossOut: chunks.push_back(chunkCount(n, n)); break;
            case mlpUp: chunks.push_back(chunkCount(4 * n, n)); break;
            case mlpDown: chunks.push_back(chunkCount(n, 4 * n)); break;
            case stageCount: break;
            }
        }
    }
    std::vector<float> output(size);
    C::runPhases(
        chunks, [&](int phase, int chunk) { runPhase(phase, chunk, count, past); },
        [&](int phase) { finishPhase(phase, count, output.data()); });
    m_length = past + count;
    return output;
}

void WhisperDecoder::runPhase(int phase, int chunk, int count, int past) {
    const auto& h = m_model.hparams();
    const int n = h.nTextState;
    const size_t layer = size_t(phase / stageCount);
    const auto& block = m_model.decoderBlocks[layer];
    float* keys = m_selfKeys[layer].get();
    float* values = m_selfValues[layer].get();
    auto product = [&](const float* input, const WhisperLinear& layer, float* out) {
        const auto [begin, end] = chunkRange(chunk, layer.out, layer.in);
        C::linearBand(input, count, layer, begin, end, out, layer.out);
    };
    // A head's attention needs only its own columns of the query, key and value products, so
    // a chunk computes those rows of the weights and then attends: one phase, not two.
    const int headSize = n / h.nTextHead;
    const int firstColumn = chunk * headSize;
    auto headRows = [&](const WhisperLinear& layer, float* out) {
        C::linearBand(m_normed.data(), count, layer, firstColumn, firstColumn + headSize, out, n);
    };
    switch (Stage(phase % stageCount)) {
    case selfAttention:
        headRows(block.attn.query, m_q.data());
        headRows(block.attn.key, keys + long(past) * n);
        headRows(block.attn.value, values + long(past) * n);
        WhisperLayers::attentionHeads(m_q.data(), count, keys, values, past + count, n, h.nTextHead, past,
                                      m_attended.data(), chunk, chunk + 1);
        break;
    case selfOut: product(m_attended.data(), block.attn.out, m_projected.data()); break;
    case crossAttention:
        headRows(block.crossAttn.query, m_q.data());
        WhisperLayers::halfAttentionHeads(m_q.data(), count, n, m_crossKeys[layer].data(), m_crossValues[layer].data(),
                                          m_audioFrames, headSize, m_attended.data(), chunk, chunk + 1);
        break;
    case crossOut: product(m_attended.data(), block.crossAttn.out, m_projected.data()); break;
    case mlpUp: {
        product(m_normed.data(), block.mlp0, m_hidden.data());
        const auto [begin, end] = chunkRange(chunk, 4 * n, n);
        for (int i = 0; i < count; ++i) C::gelu(m_hidden.data() + long(i) * 4 * n + begin, end - begin);
        break;
    }
    case mlpDown: product(m_hidden.data(), block.mlp2, m_projected.data()); break;
    case stageCount: break;
    }
}

void WhisperDecoder::finishPhase(int phase, int count, float* output) {
    const int n = m_model.hparams().nTextState;
    const size_t layer = size_t(phase / stageCount);
    const auto& block = m_model.decoderBlocks[layer];
    auto addAndNorm = [&](const WhisperLayerNorm& ln, float* out) {
        C::add(m_x.data(), m_projected.data(), long(count) * n);
        C::layerNorm(m_x.data(), count, n, ln.weight.data(), ln.bias.data(), out);
    };
    switch (Stage(phase % stageCount)) {
    case selfOut: addAndNorm(block.crossAttnLn, m_normed.data()); break;
    case crossOut: addAndNorm(block.mlpLn, m_normed.data()); break;
    case mlpDown:
        if (layer + 1 < m_model.decoderBlocks.size()) {
            addAndNorm(m_model.decoderBlocks[layer + 1].attnLn, m_normed.data());
        } else {
            addAndNorm(m_model.decoderLn, output);
        }
        break;
    default: break;
    }
}

void WhisperDecoder::logits(const float* hidden, std::vector<float>& out) const {
    const auto& h = m_model.hparams();
    out.resize(size_t(h.nVocab));
    // In chunks as the products of a step, so a late thread holds up the others only briefly.
    const WhisperLinear& embeddings = m_model.tokenEmbedding;
    C::runPhases({chunkCount(embeddings.out, embeddings.in, kVocabularyChunkScale)}, [&](int, int chunk) {
        const auto [begin, end] = chunkRange(chunk, embeddings.out, embeddings.in, kVocabularyChunkScale);
        C::linearBand(hidden, 1, embeddings, begin, end, out.data(), embeddings.out);
    });
}
