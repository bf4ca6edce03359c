#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The hyper-parameters at the start of a Whisper model file, in file order.
struct WhisperHyperParameters {
    int32_t nVocab = 0;
    int32_t nAudioCtx = 0;
    int32_t nAudioState = 0;
    int32_t nAudioHead = 0;
    int32_t nAudioLayer = 0;
    int32_t nTextCtx = 0;
    int32_t nTextState = 0;
    int32_t nTextHead = 0;
    int32_t nTextLayer = 0;
    int32_t nMels = 0;
    int32_t ftype = 0;  // 0 all f32, 1 matrices in f16

    bool isMultilingual() const { return nVocab >= 51865; }
};

// Model header: everything before the weight tensors.
struct WhisperModelHeader {
    WhisperHyperParameters hparams;
    int32_t melFilterCount = 0;   // rows of the filter bank (= nMels)
    int32_t melFftBins = 0;       // columns (n_fft / 2 + 1)
    std::vector<float> melFilters;  // melFilterCount x melFftBins, row-major
    std::vector<std::string> vocabulary;  // ordinary tokens as raw bytes; special tokens follow implicitly
};

// y = x W^T + b with W stored row-major as [out][in] (PyTorch's layout, also the file's).
// The matrices stay in half precision when the file stores them so (halfWeight, with weight
// empty): a decoder step streams every one of its matrices, and half the bytes is half the
// time; the encoder widens one matrix at a time as it goes, and the model takes half the memory.
struct WhisperLinear {
    int in = 0;
    int out = 0;
    std::vector<float> weight;
    std::vector<uint16_t> halfWeight;
    std::vector<float> bias;  // empty when the layer has none (attention keys)

    size_t weightCount() const { return weight.size() + halfWeight.size(); }
    size_t weightBytes() const { return weight.size() * 4 + halfWeight.size() * 2; }
};

struct WhisperLayerNorm {
    std::vector<float> weight;
    std::vector<float> bias;
};

// Kernel-3 one-dimensional convolution, weight [out][in][3].
struct WhisperConv {
    int in = 0;
    int out = 0;
    std::vector<float> weight;
    std::vector<float> bias;
};

struct WhisperAttentionWeights {
    WhisperLinear query;
    WhisperLinear key;
    WhisperLinear value;
    WhisperLinear out;
};

struct WhisperEncoderBlock {
    WhisperLayerNorm attnLn;
    WhisperAttentionWeights attn;
    WhisperLayerNorm mlpLn;
    WhisperLinear mlp0;
    WhisperLinear mlp2;
};

struct WhisperDecoderBlock {
    WhisperLayerNorm attnLn;
    WhisperAttentionWeights attn;
    WhisperLayerNorm crossAttnLn;
    WhisperAttentionWeights crossAttn;
    WhisperLayerNorm mlpLn;
    WhisperLinear mlp0;
    WhisperLinear mlp2;
};

// A whole model in memory: f32 except the matrices of an f16 file.
struct WhisperModel {
    WhisperModelHeader header;

    WhisperConv conv1;
    WhisperConv conv2;
    std::vector<float> encoderPositions;  // nAudioCtx x nAudioState
    std::vector<WhisperEncoderBlock> encoderBlocks;
    WhisperLayerNorm encoderLnPost;

    WhisperLinear tokenEmbedding;         // nVocab x nTextState (also the output projection)
    std::vector<float> decoderPositions;  // nTextCtx x nTextState
    std::vector<WhisperDecoderBlock> decoderBlocks;
    WhisperLayerNorm decoderLn;

    const WhisperHyperParameters& hparams() const { return header.hparams; }
    size_t parameterCount() const;
    // Bytes of every weight a decoder step reads (its blocks and the output projection).
    size_t decoderWeightBytes() const;
};
