/*
 * Reads a ggml Whisper model file: a magic number, eleven int32 hyper-parameters, a mel filter
 * bank and a vocabulary, then a run of named tensors until the file ends. readHeaderFrom parses
 * that header through Input, which refuses every read that would pass the file's size, and checks
 * each value against fixed bounds before anything is allocated from it. read then has
 * describeArchitecture fill a Layout that maps every expected tensor name to the model vector it
 * fills and the extents it must have. Tensors may arrive in any order; unknown, repeated,
 * misshaped and missing ones are refused.
 */
#include "engines/local/whisper/WhisperModelFile.h"

#include "engines/local/whisper/WhisperHalf.h"

#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

namespace {
// Generous bounds around every published model of this architecture (the largest has 32
// layers of width 1280, a 1500-frame audio context, 448 text positions, 128 mel bands and
// about 52 k tokens), so that a damaged header is refused before anything is allocated.
constexpr int32_t kMaxVocabulary = 1 << 17;
// Shared by the audio and the text context: the limits table below uses it for both.
constexpr int32_t kMaxContext = 1 << 13;
constexpr int32_t kMaxState = 1 << 13;
constexpr int32_t kMaxHeads = 1 << 7;
constexpr int32_t kMaxLayers = 1 << 7;
constexpr int32_t kMaxMels = 1 << 9;
// One extent may reach four times the vocabulary bound, 524288, so that the token embedding's
// nVocab extent always fits.
constexpr int32_t kMaxExtent = kMaxVocabulary * 4;
// Bounds each vocabulary entry, so a damaged length cannot ask for a huge string.
constexpr uint32_t kMaxWordLength = 4096;

// Only the file name goes into the message; `why` finishes its sentence, so callers pass a
// lower-case clause without a full stop.
WhisperError invalid(const QString& path, const QString& why) {
    return {WhisperError::Code::invalidModel,
            QStringLiteral("The file %1 is not a usable Whisper model: %2.").arg(QFileInfo(path).fileName(), why)};
}

// Sequential reader that knows how many bytes remain, so that no size read from the
// file is trusted before the bytes behind it are known to exist.
class Input {
public:
    // The unique_ptr with fclose as its deleter closes the file on every return path. The size is
    // read only when the open succeeded; otherwise it stays 0, so remaining() is 0 and every read
    // fails.
    explicit Input(const QString& path) : m_file(std::fopen(QFile::encodeName(path).constData(), "rb"), &std::fclose) {
        if (m_file) {
            std::setvbuf(m_file.get(), nullptr, _IOFBF, 1 << 20);
            m_size = QFileInfo(path).size();
        }
    }
    bool isOpen() const { return m_file != nullptr; }
    qint64 remaining() const { return m_size - m_position; }
    qint64 position() const { return m_position; }
    qint64 size() const { return m_size; }

    // Remaining bytes are checked before fread, so a count taken from the file can never read past
    // its end; the position advances only on success.
    bool bytes(void* out, size_t count) {
        if (qint64(count) > remaining() || std::fread(out, 1, count, m_file.get()) != count) return false;
        m_position += qint64(count);
        return true;
    }
    // Copies sizeof(T) raw bytes into `out`, so the file's byte order must match the host's.
    template <typename T>
    bool value(T& out) { return bytes(&out, sizeof(T)); }

private:
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> m_file;
    qint64 m_size = 0;
    qint64 m_position = 0;
};

// Checks run in file order, and each later check relies on an earlier one: the magic, the
// hyper-parameter ranges, the head divisibility, the type, then the mel bank and the vocabulary.
std::optional<WhisperError> readHeaderFrom(Input& in, const QString& path, WhisperModelHeader& header) {
    if (!in.isOpen()) {
        return WhisperError{WhisperError::Code::fileSystem,
                            QStringLiteral("The Whisper model file %1 cannot be opened.").arg(path)};
    }
    uint32_t magic = 0;
    if (!in.value(magic)) return invalid(path, QStringLiteral("the file is too short"));
    if (magic != WhisperModelFile::kMagic) return invalid(path, QStringLiteral("it does not start with the ggml magic number"));

    auto& h = header.hparams;
    // Listed in the order the file stores them. Only the first ten have entries in `limits`; ftype
    // is checked separately below.
    int32_t* fields[] = {&h.nVocab, &h.nAudioCtx, &h.nAudioState, &h.nAudioHead, &h.nAudioLayer, &h.nTextCtx,
                         &h.nTextState, &h.nTextHead, &h.nTextLayer, &h.nMels, &h.ftype};
    for (int32_t* field : fields) {
        if (!in.value(*field)) return invalid(path, QStringLiteral("the header is truncated"));
    }
    const int32_t limits[] = {kMaxVocabulary, kMaxContext, kMaxState, kMaxHeads, kMaxLayers,
                              kMaxContext,    kMaxState,   kMaxHeads, kMaxLayers, kMaxMels};
    // A head count of 0 fails here, which keeps the modulo below from dividing by zero.
    for (int i = 0; i < 10; ++i) {
        if (*fields[i] <= 0 || *fields[i] > limits[i]) return invalid(path, QStringLiteral("a hyper-parameter is out of range"));
    }
    if (h.nAudioState % h.nAudioHead != 0 || h.nTextState % h.nTextHead != 0) {
        return invalid(path, QStringLiteral("the state size is not a multiple of the head count"));
    }
    // ftype 0 is f32 and 1 is f16; any other type gets its own unsupportedModel code rather than
    // invalidModel.
    if (h.ftype != 0 && h.ftype != 1) {
        return WhisperError{WhisperError::Code::unsupportedModel,
                            QStringLiteral("The Whisper model %1 is quantized (type %2); only f32 and f16 models are supported.")
                                .arg(QFileInfo(path).fileName())
                                .arg(h.ftype)};
    }

    if (!in.value(header.melFilterCount) || !in.value(header.melFftBins)) {
        return invalid(path, QStringLiteral("the mel filter bank is truncated"));
    }
    // With at most 512 filters of at most 4096 bins each, the bank is at most 8 MiB.
    if (header.melFilterCount != h.nMels || header.melFftBins <= 0 || header.melFftBins > 4096) {
        return invalid(path, QStringLiteral("the mel filter bank has the wrong size"));
    }
    // For example, 80 filters of 201 bins take 80 × 201 × 4 = 64320 bytes, and these must all
    // remain before the vector is resized.
    const qint64 filterBytes = qint64(header.melFilterCount) * header.melFftBins * 4;
    if (filterBytes > in.remaining()) return invalid(path, QStringLiteral("the mel filter bank is truncated"));
    header.melFilters.resize(size_t(header.melFilterCount) * header.melFftBins);
    in.bytes(header.melFilters.data(), size_t(filterBytes));

    int32_t wordCount = 0;
    if (!in.value(wordCount)) return invalid(path, QStringLiteral("the vocabulary is truncated"));
    // A count of 256 or less is refused, as is any count above the header's nVocab.
    if (wordCount <= 256 || wordCount > h.nVocab) return invalid(path, QStringLiteral("the vocabulary size does not match the model"));
    header.vocabulary.resize(size_t(wordCount));
    for (auto& word : header.vocabulary) {
        uint32_t length = 0;
        // The length is bounded both by kMaxWordLength and by the bytes left before the string is
        // resized.
        if (!in.value(length) || length > kMaxWordLength || qint64(length) > in.remaining()) {
            return invalid(path, QStringLiteral("the vocabulary is truncated"));
        }
        word.resize(length);
        in.bytes(word.data(), length);
    }
    return std::nullopt;
}

// Where each named tensor goes and the extents it must have (innermost first, as stored).
struct Slot {
    std::vector<float>* data = nullptr;
    std::vector<uint16_t>* half = nullptr;  // where an f16 tensor is kept as it is stored
    std::vector<int64_t> extents;
    bool loaded = false;
};

// Slots hold raw pointers into the model's vectors, so the vectors that own them must not be moved
// or reallocated while tensors load.
class Layout {
public:
    void add(const std::string& name, std::vector<float>& data, std::vector<int64_t> extents) {
        m_slots[name] = Slot{&data, nullptr, std::move(extents), false};
    }
    // Stored extents are {in, out}, innermost first. The half slot is set only after keepHalf()
    // has been called.
    void linear(const std::string& name, WhisperLinear& layer, int in, int out, bool hasBias = true) {
        layer.in = in;
        layer.out = out;
        add(name + ".weight", layer.weight, {in, out});
        if (m_keepHalf) m_slots[name + ".weight"].half = &layer.halfWeight;
        if (hasBias) add(name + ".bias", layer.bias, {out});
    }
    void norm(const std::string& name, WhisperLayerNorm& norm, int n) {
        add(name + ".weight", norm.weight, {n});
        add(name + ".bias", norm.bias, {n});
    }
    void attention(const std::string& name, WhisperAttentionWeights& attention, int n) {
        linear(name + ".query", attention.query, n, n);
        // Attention keys are described without a bias, so a key bias in the file is refused as an
        // unexpected tensor.
        linear(name + ".key", attention.key, n, n, false);
        linear(name + ".value", attention.value, n, n);
        linear(name + ".out", attention.out, n, n);
    }
    void conv(const std::string& name, WhisperConv& conv, int in, int out) {
        conv.in = in;
        conv.out = out;
        // The weight's innermost extent is the kernel width 3.
        add(name + ".weight", conv.weight, {3, in, out});
        add(name + ".bias", conv.bias, {out});
    }
    std::map<std::string, Slot>& entries() { return m_slots; }
    // Matrices described from now on keep their f16 values.
    void keepHalf() { m_keepHalf = true; }

private:
    std::map<std::string, Slot> m_slots;
    bool m_keepHalf = false;
};

// The convolutions and the encoder positions are described before keepHalf() and therefore always
// load as float. Every linear weight after it, including the token embedding, keeps its f16
// values; norms and biases always load as float.
void describeArchitecture(WhisperModel& model, Layout& layout) {
    const auto& h = model.header.hparams;
    const int na = h.nAudioState;
    const int nt = h.nTextState;
    layout.conv("encoder.conv1", model.conv1, h.nMels, na);
    layout.conv("encoder.conv2", model.conv2, na, na);
    layout.add("encoder.positional_embedding", model.encoderPositions, {na, h.nAudioCtx});
    layout.keepHalf();
    // Resized once, before any reference into it is taken, so the slot pointers into its blocks
    // stay valid.
    model.encoderBlocks.resize(size_t(h.nAudioLayer));
    for (int i = 0; i < h.nAudioLayer; ++i) {
        const std::string p = "encoder.blocks." + std::to_string(i);
        auto& block = model.encoderBlocks[size_t(i)];
        layout.norm(p + ".attn_ln", block.attnLn, na);
        layout.attention(p + ".attn", block.attn, na);
        layout.norm(p + ".mlp_ln", block.mlpLn, na);
        layout.linear(p + ".mlp.0", block.mlp0, na, 4 * na);
        layout.linear(p + ".mlp.2", block.mlp2, 4 * na, na);
    }
    layout.norm("encoder.ln_post", model.encoderLnPost, na);

    layout.linear("decoder.token_embedding", model.tokenEmbedding, nt, h.nVocab, false);
    layout.add("decoder.positional_embedding", model.decoderPositions, {nt, h.nTextCtx});
    model.decoderBlocks.resize(size_t(h.nTextLayer));
    for (int i = 0; i < h.nTextLayer; ++i) {
        const std::string p = "decoder.blocks." + std::to_string(i);
        auto& block = model.decoderBlocks[size_t(i)];
        layout.norm(p + ".attn_ln", block.attnLn, nt);
        layout.attention(p + ".attn", block.attn, nt);
        layout.norm(p + ".cross_attn_ln", block.crossAttnLn, nt);
        layout.attention(p + ".cross_attn", block.crossAttn, nt);
        layout.norm(p + ".mlp_ln", block.mlpLn, nt);
        layout.linear(p + ".mlp.0", block.mlp0, nt, 4 * nt);
        layout.linear(p + ".mlp.2", block.mlp2, 4 * nt, nt);
    }
    layout.norm("decoder.ln", model.decoderLn, nt);
}

// The f16 size of every weight the header implies. The header's limits keep this far
// inside 64 bits.
qint64 minimumWeightBytes(const WhisperHyperParameters& h) {
    // Per encoder block: attention takes 4n² weights and 3n biases, the MLP 8n² and 5n, and the
    // two norms 4n. A decoder block has two attentions and three norms (6n). Every term is
    // multiplied by 2 because f16 is the smallest element type accepted.
    const qint64 na = h.nAudioState, nt = h.nTextState;
    const qint64 encoderBlock = 4 * na * na + 3 * na + 8 * na * na + 5 * na + 4 * na;
    const qint64 decoderBlock = 2 * (4 * nt * nt + 3 * nt) + 8 * nt * nt + 5 * nt + 6 * nt;
    const qint64 elements = 3 * qint64(h.nMels) * na + 3 * na * na + 2 * na + na * h.nAudioCtx + 2 * na +
                            h.nAudioLayer * encoderBlock + nt * h.nVocab + nt * h.nTextCtx + 2 * nt +
                            h.nTextLayer * decoderBlock;
    return elements * 2;
}

// Extents without the size-1 ones: the converter stores the convolution biases as [1, n].
std::vector<int64_t> squeezed(const std::vector<int64_t>& extents) {
    // For example, a stored bias of {1, 384} becomes {384} and then matches the slot's {384}.
    std::vector<int64_t> result;
    for (int64_t e : extents) {
        if (e != 1) result.push_back(e);
    }
    return result;
}

QString describeExtents(const std::vector<int64_t>& extents) {
    QStringList parts;
    for (int64_t e : extents) parts << QString::number(e);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}
}  // namespace

size_t WhisperModel::parameterCount() const {
    // A norm's bias has as many elements as its weight, hence the doubled weight sizes. Linears
    // are counted through weightCount(), so that stays right whichever form holds the weights.
    size_t count = conv1.weight.size() + conv1.bias.size() + conv2.weight.size() + conv2.bias.size() +
                   encoderPositions.size() + encoderLnPost.weight.size() * 2 + tokenEmbedding.weightCount() +
                   decoderPositions.size() + decoderLn.weight.size() * 2;
    auto linear = [](const WhisperLinear& l) { return l.weightCount() + l.bias.size(); };
    auto attention = [&](const WhisperAttentionWeights& a) {
        return linear(a.query) + linear(a.key) + linear(a.value) + linear(a.out);
    };
    for (const auto& b : encoderBlocks) {
        count += attention(b.attn) + linear(b.mlp0) + linear(b.mlp2) + 2 * (b.attnLn.weight.size() + b.mlpLn.weight.size());
    }
    for (const auto& b : decoderBlocks) {
        count += attention(b.attn) + attention(b.crossAttn) + linear(b.mlp0) + linear(b.mlp2) +
                 2 * (b.attnLn.weight.size() + b.crossAttnLn.weight.size() + b.mlpLn.weight.size());
    }
    return count;
}

size_t WhisperModel::decoderWeightBytes() const {
    size_t bytes = tokenEmbedding.weightBytes();
    // Biases count 4 bytes per element because they are always float.
    auto linear = [](const WhisperLinear& l) { return l.weightBytes() + l.bias.size() * 4; };
    auto attention = [&](const WhisperAttentionWeights& a) {
        return linear(a.query) + linear(a.key) + linear(a.value) + linear(a.out);
    };
    // The cross-attention keys and values are computed once per window, not per step.
    for (const auto& b : decoderBlocks) {
        bytes += attention(b.attn) + linear(b.crossAttn.query) + linear(b.crossAttn.out) + linear(b.mlp0) + linear(b.mlp2);
    }
    return bytes;
}

WhisperExpected<WhisperModelHeader> WhisperModelFile::readHeader(const QString& path) {
    // Reads only the header and stops before the tensors.
    Input in(path);
    WhisperModelHeader header;
    if (auto error = readHeaderFrom(in, path, header)) return *error;
    return header;
}

WhisperExpected<WhisperModel> WhisperModelFile::read(const QString& path, const ProgressHandler& progress) {
    Input in(path);
    WhisperModel model;
    if (auto error = readHeaderFrom(in, path, model.header)) return *error;

    // Every tensor takes at least two bytes per element: a file too small to hold the
    // architecture its header describes is refused before the layout is built.
    if (minimumWeightBytes(model.header.hparams) > in.remaining()) {
        return invalid(path, QStringLiteral("weights are missing: the file is too small for the model its header describes"));
    }
    Layout layout;
    describeArchitecture(model, layout);
    std::vector<uint16_t> halfBuffer;
    size_t loadedCount = 0;

    // Each record holds a dimension count, a name length, a type, the extents and then the name,
    // followed by its data.
    while (in.remaining() > 0) {
        int32_t dimensionCount = 0, nameLength = 0, type = 0;
        if (!in.value(dimensionCount) || !in.value(nameLength) || !in.value(type)) {
            return invalid(path, QStringLiteral("a tensor header is truncated"));
        }
        if (dimensionCount < 1 || dimensionCount > 4 || nameLength < 1 || nameLength > 256) {
            return invalid(path, QStringLiteral("a tensor header is malformed"));
        }
        std::vector<int64_t> extents(static_cast<size_t>(dimensionCount));
        int64_t elementCount = 1;
        for (auto& extent : extents) {
            int32_t e = 0;
            if (!in.value(e)) return invalid(path, QStringLiteral("a tensor header is truncated"));
            // Each extent is at most 524288 and there are at most four of them; the overflow
            // builtin still refuses any element product that does not fit in int64.
            if (e <= 0 || e > kMaxExtent || __builtin_mul_overflow(elementCount, int64_t(e), &elementCount)) {
                return invalid(path, QStringLiteral("a tensor has an impossible size"));
            }
            extent = e;
        }
        std::string name(size_t(nameLength), '\0');
        if (!in.bytes(name.data(), name.size())) return invalid(path, QStringLiteral("a tensor name is truncated"));

        auto found = layout.entries().find(name);
        if (found == layout.entries().end()) {
            return invalid(path, QStringLiteral("it holds an unexpected tensor \"%1\"").arg(QString::fromStdString(name)));
        }
        Slot& slot = found->second;
        if (slot.loaded) return invalid(path, QStringLiteral("the tensor \"%1\" appears twice").arg(QString::fromStdString(name)));
        // Both sides are squeezed, so size-1 extents on either side do not matter.
        if (squeezed(extents) != squeezed(slot.extents)) {
            return invalid(path, QStringLiteral("the tensor \"%1\" has the shape %2 instead of %3")
                                     .arg(QString::fromStdString(name), describeExtents(extents), describeExtents(slot.extents)));
        }
        if (type != 0 && type != 1) {
            return WhisperError{WhisperError::Code::unsupportedModel,
                                QStringLiteral("The Whisper model %1 holds a tensor of type %2; only f32 and f16 are supported.")
                                    .arg(QFileInfo(path).fileName())
                                    .arg(type)};
        }
        const qint64 byteCount = elementCount * (type == 0 ? 4 : 2);
        if (byteCount > in.remaining()) {
            return invalid(path, QStringLiteral("the tensor \"%1\" is truncated").arg(QString::fromStdString(name)));
        }
        // Three cases: f16 kept as stored when the slot allows it, f32 read straight into place,
        // or f16 converted into a float slot.
        if (type == 1 && slot.half) {
            slot.half->resize(size_t(elementCount));
            in.bytes(slot.half->data(), size_t(byteCount));
        } else if (type == 0) {
            slot.data->resize(size_t(elementCount));
            in.bytes(slot.data->data(), size_t(byteCount));
        } else {  // converted in slices, so no tensor is ever held twice
            slot.data->resize(size_t(elementCount));
            // Converts through one reused buffer of up to 1M halves (2 MiB). For example, a tensor
            // of 2.5M elements goes through slices of 1M, 1M and 0.5M.
            constexpr int64_t kSlice = 1 << 20;
            halfBuffer.resize(size_t(std::min(elementCount, kSlice)));
            for (int64_t done = 0; done < elementCount; done += kSlice) {
                const int64_t count = std::min(kSlice, elementCount - done);
                in.bytes(halfBuffer.data(), size_t(count) * 2);
                WhisperHalf::toFloat(halfBuffer.data(), slot.data->data() + done, size_t(count));
            }
        }
        slot.loaded = true;
        ++loadedCount;
        // The fraction of the file read so far; a handler that returns false cancels the load.
        if (progress && !progress(double(in.position()) / double(in.size()))) {
            return WhisperError{WhisperError::Code::cancelled, QStringLiteral("Loading the Whisper model was cancelled.")};
        }
    }
    // Duplicates were refused above, so equal counts mean every slot was loaded, and the search
    // for a missing name runs only when they differ.
    if (loadedCount != layout.entries().size()) {
        for (const auto& [name, slot] : layout.entries()) {
            if (!slot.loaded) {
                return invalid(path, QStringLiteral("the tensor \"%1\" is missing (the file may be truncated)")
                                         .arg(QString::fromStdString(name)));
            }
        }
    }
    return model;
}
