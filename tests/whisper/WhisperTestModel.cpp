/*
 * Builds a Whisper-shaped model with seeded random weights and writes it in the layout the engine
 * loads. The constructor copies the mel filters and vocabulary from an existing model file. It
 * then creates every encoder and decoder tensor through add, which draws each tensor from its own
 * seed and records its name in m_order, so serialize emits tensors in creation order. With f16,
 * serialize also rounds the weights in memory, so a reference computed after serialize sees the
 * stored values. scriptDecoder rewrites decoder weights so chosen tokens win at chosen positions,
 * and must run before write to reach the file.
 */
#include "WhisperTestModel.h"

#include "engines/local/whisper/WhisperHalf.h"
#include "support/TestEnvironment.h"

#include <QDataStream>
#include <QFile>
#include <cmath>
#include <random>
#include <stdexcept>


namespace {
// Reads a host-order 32-bit integer at `at` and advances `at` by 4; memcpy avoids an unaligned
// read from the byte buffer.
int32_t readInt(const QByteArray& bytes, qsizetype& at) {
    int32_t v;
    std::memcpy(&v, bytes.constData() + at, 4);
    at += 4;
    return v;
}
}  // namespace

// Row-major flat index: each coordinate is folded into the running value. For shape {3, 4}, index
// {2, 1} gives 0 * 3 + 2 = 2, then 2 * 4 + 1 = 9. Coordinates must lie within their extents.
size_t WhisperTestTensor::index(std::initializer_list<int> at) const {
    size_t i = 0;
    size_t d = 0;
    for (int a : at) i = i * size_t(shape[d++]) + size_t(a);
    return i;
}

// m_state starts at the seed and add consumes one value per tensor in a fixed order, so two models
// built from equal specs have identical weights.
WhisperTestModel::WhisperTestModel(const WhisperTestModelSpec& spec) : m_spec(spec), m_state(spec.seed) {
    const QString source = spec.vocabularyFile.isEmpty()
                               ? TestEnvironment::fixtures() + QStringLiteral("/whisper/ggml-base.header-vocab.bin")
                               : spec.vocabularyFile;
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("missing vocabulary fixture");
    const QByteArray bytes = file.readAll();
    // Skips the magic word and the 11 header integers that serialize writes, landing on the filter
    // dimensions.
    qsizetype at = 4 + 11 * 4;
    const int mels = readInt(bytes, at);
    const int bins = readInt(bytes, at);
    m_filters.resize(size_t(mels) * size_t(bins));
    // Filters are raw 4-byte floats, mels x bins, copied as they lie in the file.
    std::memcpy(m_filters.data(), bytes.constData() + at, m_filters.size() * 4);
    at += qsizetype(m_filters.size() * 4);
    const int words = readInt(bytes, at);
    for (int i = 0; i < words; ++i) {
        const int length = readInt(bytes, at);
        // Each vocabulary entry is a length-prefixed byte string, kept as raw bytes without text
        // decoding.
        m_vocabulary.emplace_back(bytes.constData() + at, size_t(length));
        at += length;
    }

    const int na = spec.audioState;
    const int nt = spec.textState;
    // Weights are shaped {out, in} and scaled by 1/sqrt(in), which keeps output magnitudes near
    // those of the input. Biases get a small spread of 0.1.
    auto linear = [&](const std::string& name, int in, int out, bool bias = true) {
        add(name + ".weight", {out, in}, 1.0f / std::sqrt(float(in)));
        if (bias) add(name + ".bias", {out}, 0.1f);
    };
    // Norm weights are centred on 1 with a spread of 0.2, so each norm starts close to a plain
    // rescale.
    auto norm = [&](const std::string& name, int n) {
        add(name + ".weight", {n}, 0.2f, 1.0f);
        add(name + ".bias", {n}, 0.1f);
    };
    auto attention = [&](const std::string& name, int n) {
        linear(name + ".query", n, n);
        // The key projection is created without a bias.
        linear(name + ".key", n, n, false);
        linear(name + ".value", n, n);
        linear(name + ".out", n, n);
    };
    // 240 is the fan-in of the first convolution: 80 mel channels times a kernel of 3.
    add("encoder.conv1.weight", {na, 80, 3}, 1.0f / std::sqrt(240.0f));
    add("encoder.conv1.bias", {na}, 0.1f);
    add("encoder.conv2.weight", {na, na, 3}, 1.0f / std::sqrt(float(3 * na)));
    add("encoder.conv2.bias", {na}, 0.1f);
    // Sinusoidal positions as the architecture defines them.
    add("encoder.positional_embedding", {spec.audioCtx, na}, 0.0f);
    auto& positions = m_tensors.at("encoder.positional_embedding");
    const int half = na / 2;
    for (int p = 0; p < spec.audioCtx; ++p) {
        for (int i = 0; i < half; ++i) {
            // Rates fall geometrically from 1 at i = 0 to 1/10000 at i = half - 1. With audioState
            // 64, half is 32, so i = 31 gives 1/10000. The first half of each row holds sines and
            // the second half cosines.
            const double rate = std::exp(-std::log(10000.0) / (half - 1) * i);
            positions.data[positions.index({p, i})] = float(std::sin(p * rate));
            positions.data[positions.index({p, half + i})] = float(std::cos(p * rate));
        }
    }
    for (int l = 0; l < spec.audioLayers; ++l) {
        const std::string p = "encoder.blocks." + std::to_string(l);
        norm(p + ".attn_ln", na);
        attention(p + ".attn", na);
        norm(p + ".mlp_ln", na);
        linear(p + ".mlp.0", na, 4 * na);
        linear(p + ".mlp.2", 4 * na, na);
    }
    norm("encoder.ln_post", na);
    add("decoder.token_embedding.weight", {spec.vocabularySize, nt}, 1.0f);
    add("decoder.positional_embedding", {spec.textCtx, nt}, 0.1f);
    for (int l = 0; l < spec.textLayers; ++l) {
        const std::string p = "decoder.blocks." + std::to_string(l);
        norm(p + ".attn_ln", nt);
        attention(p + ".attn", nt);
        norm(p + ".cross_attn_ln", nt);
        attention(p + ".cross_attn", nt);
        norm(p + ".mlp_ln", nt);
        linear(p + ".mlp.0", nt, 4 * nt);
        linear(p + ".mlp.2", 4 * nt, nt);
    }
    norm("decoder.ln", nt);
}

// Each tensor gets a fresh mt19937 seeded with the next m_state. Its values therefore depend only
// on the seed and its creation rank, not on the sizes of earlier tensors.
void WhisperTestModel::add(const std::string& name, std::vector<int> shape, float scale, float offset) {
    WhisperTestTensor t;
    size_t count = 1;
    for (int s : shape) count *= size_t(s);
    t.shape = std::move(shape);
    t.data.resize(count);
    std::mt19937 random(m_state++);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (float& v : t.data) v = offset + scale * normal(random);
    m_tensors[name] = std::move(t);
    m_order.push_back(name);
}

// Not const: with f16 it overwrites the stored weights with their rounded values.
QByteArray WhisperTestModel::serialize(bool f16) {
    QByteArray out;
    auto put = [&](int32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    put(0x67676d6c);
    const auto& s = m_spec;
    // The mel count is written as the constant 80, and the f16 flag comes last. This order is the
    // one the constructor's offset of 4 + 11 * 4 skips.
    for (int v : {s.vocabularySize, s.audioCtx, s.audioState, s.audioHeads, s.audioLayers, s.textCtx, s.textState,
                  s.textHeads, s.textLayers, 80, f16 ? 1 : 0}) {
        put(v);
    }
    put(80);
    // The bin count is derived by dividing the filter count by 80.
    put(int32_t(m_filters.size() / 80));
    out.append(reinterpret_cast<const char*>(m_filters.data()), qsizetype(m_filters.size() * 4));
    put(int32_t(m_vocabulary.size()));
    for (const auto& word : m_vocabulary) {
        put(int32_t(word.size()));
        out.append(word.data(), qsizetype(word.size()));
    }
    for (const std::string& name : m_order) {
        auto& t = m_tensors.at(name);
        // The converter keeps vectors, convolution biases and positions in f32.
        const bool half = f16 && t.shape.size() >= 2 && name.find("positional_embedding") == std::string::npos;
        // Extents are written innermost first, so a {out, in} weight is recorded as in, out.
        std::vector<int> extents(t.shape.rbegin(), t.shape.rend());
        if (name == "encoder.conv1.bias" || name == "encoder.conv2.bias") extents = {1, t.shape[0]};
        // Each tensor record holds the dimension count, the name length, the type flag, the
        // extents, the name bytes, and then the data.
        put(int32_t(extents.size()));
        put(int32_t(name.size()));
        put(half ? 1 : 0);
        for (int e : extents) put(e);
        out.append(name.data(), qsizetype(name.size()));
        if (half) {
            for (float& v : t.data) {
                const uint16_t h = WhisperHalf::fromFloat(v);
                // The value in memory is replaced by its f16 round trip, so it equals exactly what
                // the engine will read back.
                v = WhisperHalf::toFloat(h);
                out.append(reinterpret_cast<const char*>(&h), 2);
            }
        } else {
            out.append(reinterpret_cast<const char*>(t.data.data()), qsizetype(t.data.size() * 4));
        }
    }
    return out;
}

void WhisperTestModel::write(const QString& path, bool f16) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write test model");
    file.write(serialize(f16));
}

// Zeroing every decoder block tensor makes each residual block add nothing, and the final norm is
// reset to scale 1 and shift 0. The hidden state reaching the output is then the normalized sum of
// the token embedding and the positional embedding.
void WhisperTestModel::scriptDecoder(const std::map<int, int>& tokenAtPosition) {
    const int n = m_spec.textState;
    for (auto& [name, t] : m_tensors) {
        if (name.rfind("decoder.blocks.", 0) == 0) std::fill(t.data.begin(), t.data.end(), 0.0f);
    }
    std::fill(tensor("decoder.ln.weight").data.begin(), tensor("decoder.ln.weight").data.end(), 1.0f);
    std::fill(tensor("decoder.ln.bias").data.begin(), tensor("decoder.ln.bias").data.end(), 0.0f);
    // Direction of position p: +1 at 2p, -1 at 2p + 1 (zero mean, so layer norm keeps it).
    auto direction = [&](int p, float scale, float* out) {
        out[2 * p] += scale;
        out[2 * p + 1] -= scale;
    };
    auto& positions = tensor("decoder.positional_embedding");
    std::fill(positions.data.begin(), positions.data.end(), 0.0f);
    // The bound p < n / 2 keeps 2p + 1 inside the row. With textState 64, positions 0 to 31 get a
    // direction of strength 50; later positions stay zero.
    for (int p = 0; p < n / 2 && p < m_spec.textCtx; ++p) direction(p, 50.0f, positions.data.data() + size_t(p) * size_t(n));
    auto& embedding = tensor("decoder.token_embedding.weight");
    // Shrinks the random embeddings to a hundredth, so the scripted components of strength 5
    // dominate them.
    for (float& v : embedding.data) v *= 0.01f;
    for (const auto& [position, token] : tokenAtPosition) {
        // A token listed at several positions gains each position's direction in its one row. For
        // example, a token scripted at positions 4 and 5 gets +5 at 8 and 10 and -5 at 9 and 11.
        // Positions must be below textState / 2 and tokens below vocabularySize.
        direction(position, 5.0f, embedding.data.data() + size_t(token) * size_t(n));
    }
}
