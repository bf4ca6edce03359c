// Reading model files: the real headers of the fixtures, and every kind of broken file.
#include "WhisperTestModel.h"

#include "engines/local/whisper/WhisperHalf.h"
#include "engines/local/whisper/WhisperModelFile.h"
#include "support/MemoryLimit.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <functional>

namespace {
// The fixture root comes from the test environment, with a whisper subdirectory added; the file
// name is taken as Latin-1.
QString fixture(const char* name) { return TestEnvironment::fixtures() + QStringLiteral("/whisper/") + QLatin1String(name); }

// Both stacks get state 16, 2 heads and 1 layer, so each head is 8 wide and the generated files
// stay small. Every other spec field keeps its default.
WhisperTestModelSpec tinySpec() {
    WhisperTestModelSpec spec;
    spec.audioState = spec.textState = 16;
    spec.audioHeads = spec.textHeads = 2;
    spec.audioLayers = spec.textLayers = 1;
    return spec;
}

// Offset of the extents of the tensor `name` (they sit just before the name).
qsizetype extentsOf(const QByteArray& file, const char* name, int dimensions) {
    // The name must occur in the file, and indexOf takes its first occurrence. For a 2-dimension
    // tensor the result is 8 bytes before the name.
    return file.indexOf(QByteArray(name)) - 4 * dimensions;
}

// Overwrites the 4 bytes at offset at with value in host byte order. At least 4 bytes must follow
// at.
void putInt(QByteArray& file, qsizetype at, int32_t value) { std::memcpy(file.data() + at, &value, 4); }
}  // namespace

// The fixtures hold only a header and a vocabulary. Their hparams differ only in nVocab.
TEST(WhisperModelFileTest, ReadsTheRealHeadersOfBothBaseModels) {
    struct Case {
        const char* file;
        int vocabularySize;
    } cases[] = {{"ggml-base.header-vocab.bin", 51865}, {"ggml-base.en.header-vocab.bin", 51864}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto header = WhisperModelFile::readHeader(fixture(c.file));
        ASSERT_TRUE(header) << header.error().description.toStdString();
        const auto& h = header->hparams;
        EXPECT_EQ(h.nVocab, c.vocabularySize);
        EXPECT_EQ(h.nAudioCtx, 1500);
        EXPECT_EQ(h.nAudioState, 512);
        EXPECT_EQ(h.nAudioHead, 8);
        EXPECT_EQ(h.nAudioLayer, 6);
        EXPECT_EQ(h.nTextCtx, 448);
        EXPECT_EQ(h.nTextState, 512);
        EXPECT_EQ(h.nTextLayer, 6);
        EXPECT_EQ(h.nMels, 80);
        EXPECT_EQ(h.ftype, 1);
        EXPECT_EQ(header->melFilterCount, 80);
        EXPECT_EQ(header->melFftBins, 201);
        // The stored word list has 50257 entries in both files, fewer than nVocab. Entry 220 is a
        // single space.
        EXPECT_EQ(header->vocabulary.size(), 50257u);
        EXPECT_EQ(header->vocabulary[220], " ");
        // Each filter is a triangle: non-negative, and its peak moves up with the bin.
        int previousPeak = -1;
        for (int m = 0; m < 80; ++m) {
            // The filters are row-major, with 80 rows of 201 FFT bins each, so row m starts at
            // m*201.
            const float* row = header->melFilters.data() + m * 201;
            EXPECT_TRUE(std::all_of(row, row + 201, [](float v) { return v >= 0; }));
            const int peak = int(std::max_element(row, row + 201) - row);
            EXPECT_GE(peak, previousPeak);
            previousPeak = peak;
        }
        // A header without weights is no model.
        const auto model = WhisperModelFile::read(fixture(c.file));
        ASSERT_FALSE(model);
        EXPECT_EQ(model.error().code, WhisperError::Code::invalidModel);
        EXPECT_TRUE(model.error().description.contains(QStringLiteral("missing")));
    }
}

TEST(WhisperModelFileTest, ReadsF32AndF16ModelsWithTheirValues) {
    QTemporaryDir dir;
    for (bool f16 : {false, true}) {
        WhisperTestModel testModel(tinySpec());
        const QString path = dir.filePath(f16 ? QStringLiteral("f16.bin") : QStringLiteral("f32.bin"));
        testModel.write(path, f16);
        const auto model = WhisperModelFile::read(path);
        ASSERT_TRUE(model) << model.error().description.toStdString();
        EXPECT_EQ(model->hparams().ftype, f16 ? 1 : 0);
        // The conv weights are compared as floats in both runs, so conv1 is held in float even
        // when it comes from an f16 file.
        EXPECT_EQ(model->conv1.weight, testModel.tensor("encoder.conv1.weight").data);
        EXPECT_EQ(model->conv1.bias, testModel.tensor("encoder.conv1.bias").data);
        // The matrices of an f16 file stay f16, with the same values.
        auto values = [](const WhisperLinear& layer) {
            std::vector<float> widened(layer.halfWeight.size());
            WhisperHalf::toFloat(layer.halfWeight.data(), widened.data(), widened.size());
            return layer.halfWeight.empty() ? layer.weight : widened;
        };
        // Each of these three matrices must hold exactly one storage, f16 or f32, and it must
        // match the file.
        for (const WhisperLinear* layer :
             {&model->decoderBlocks[0].crossAttn.value, &model->tokenEmbedding, &model->encoderBlocks[0].attn.query}) {
            EXPECT_EQ(layer->halfWeight.empty(), !f16);
            EXPECT_EQ(layer->weight.empty(), f16);
        }
        EXPECT_EQ(values(model->decoderBlocks[0].crossAttn.value),
                  testModel.tensor("decoder.blocks.0.cross_attn.value.weight").data);
        EXPECT_EQ(values(model->tokenEmbedding), testModel.tensor("decoder.token_embedding.weight").data);
        EXPECT_EQ(values(model->encoderBlocks[0].mlp2), testModel.tensor("encoder.blocks.0.mlp.2.weight").data);
        // Keys carry no bias, matching the reference, which projects keys with bias false.
        EXPECT_TRUE(model->encoderBlocks[0].attn.key.bias.empty());
    }
}

// Each pair is checked in both directions, so every value must be exactly representable in half.
// The cases include the largest finite half (0x7bff), the smallest subnormal (2^-24, 0x0001) and
// infinity.
TEST(WhisperModelFileTest, HalfPrecisionConversionIsExact) {
    const struct {
        float value;
        uint16_t half;
    } cases[] = {{0.0f, 0x0000}, {1.0f, 0x3c00}, {-2.0f, 0xc000}, {65504.0f, 0x7bff},
                 {5.960464477539063e-08f, 0x0001}, {0.333251953125f, 0x3555}, {INFINITY, 0x7c00}};
    for (const auto& c : cases) {
        EXPECT_EQ(WhisperHalf::fromFloat(c.value), c.half) << c.value;
        EXPECT_EQ(WhisperHalf::toFloat(c.half), c.value) << c.value;
    }
    // At 1.0 the half step is 1/1024, and 1/4096 is a quarter of it. Rounding must drop it and
    // give the bits of 1.0.
    EXPECT_EQ(WhisperHalf::fromFloat(1.0f + 1.0f / 4096), 0x3c00);  // rounds to nearest even
}

// Each case writes a truncated or mutated copy of a valid f16 file. It expects a specific error
// code and a phrase in the description.
TEST(WhisperModelFileTest, RejectsBrokenAndForeignFilesWithAClearError) {
    WhisperTestModel testModel(tinySpec());
    const QByteArray good = testModel.serialize(true);
    // The vocabulary follows a 4-byte magic, 11 four-byte header fields, 8 more bytes and 80×201
    // four-byte filter values: 4+44+8+64320 = 64376.
    const qsizetype vocabularyStart = 4 + 11 * 4 + 8 + 80 * 201 * 4;
    using Code = WhisperError::Code;
    struct Case {
        const char* name;
        std::function<QByteArray()> make;
        Code code;
        const char* says;
    } cases[] = {
        {"empty", [] { return QByteArray(); }, Code::invalidModel, "too short"},
        {"foreign", [] { return QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16) + QByteArray(200, '\0'); }, Code::invalidModel, "magic"},
        {"cut in the header", [&] { return good.left(30); }, Code::invalidModel, "header is truncated"},
        {"cut in the filters", [&] { return good.left(4000); }, Code::invalidModel, "filter bank is truncated"},
        {"cut in the vocabulary", [&] { return good.left(vocabularyStart + 20000); }, Code::invalidModel, "vocabulary is truncated"},
        {"cut in a tensor", [&] { return good.left(good.size() - 100); }, Code::invalidModel, "truncated"},
        {"cut between tensors", [&] { return good.left(good.indexOf("decoder.ln.bias") - 16); }, Code::invalidModel, "missing"},
        {"wrong tensor shape",
         [&] {
             QByteArray f = good;
             // decoder.ln.weight is 1-D with extent 16, the text state. Setting 17 breaks the
             // shape.
             putInt(f, extentsOf(f, "decoder.ln.weight", 1), 17);
             return f;
         },
         Code::invalidModel, "shape"},
        {"transposed matrix",
         [&] {
             QByteArray f = good;
             // Writing 64 and then 16 keeps the element count at 1024 but swaps the extents, so
             // only the shape check can catch it.
             const qsizetype at = extentsOf(f, "encoder.blocks.0.mlp.0.weight", 2);
             putInt(f, at, 64);
             putInt(f, at + 4, 16);
             return f;
         },
         Code::invalidModel, "shape"},
        {"unknown tensor",
         [&] {
             QByteArray f = good;
             // Offset 9 is the n of "ln". The name becomes decoder.lX.weight with the same length,
             // so parsing continues and only the name check fails.
             f[f.indexOf("decoder.ln.weight") + 9] = 'X';
             return f;
         },
         Code::invalidModel, "unexpected tensor"},
        {"absurd vocabulary word",
         [&] {
             QByteArray f = good;
             // The int32 just after the vocabulary start is set to the largest int32. The reader
             // must refuse it rather than read that many bytes.
             putInt(f, vocabularyStart + 4, 0x7fffffff);
             return f;
         },
         Code::invalidModel, "vocabulary"},
        {"quantized",
         [&] {
             QByteArray f = good;
             // Header field 10 is ftype, and 8 is neither 0 (f32) nor 1 (f16).
             putInt(f, 4 + 10 * 4, 8);
             return f;
         },
         Code::unsupportedModel, "quantized"},
        {"head count that does not divide the state",
         [&] {
             QByteArray f = good;
             // Header field 3 is the audio head count. A state of 16 is not divisible by 3.
             putInt(f, 4 + 3 * 4, 3);
             return f;
         },
         Code::invalidModel, "head count"},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case reuses one path, and Truncate discards the bytes of the previous case.
        const QString path = dir.filePath(QStringLiteral("broken.bin"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.make());
        file.close();
        const auto model = WhisperModelFile::read(path);
        ASSERT_FALSE(model);
        EXPECT_EQ(model.error().code, c.code);
        EXPECT_TRUE(model.error().description.contains(QLatin1String(c.says))) << model.error().description.toStdString();
    }
    // A path that was never created must give a file-system error, not invalidModel.
    const auto missing = WhisperModelFile::read(dir.filePath(QStringLiteral("nothing-here.bin")));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, WhisperError::Code::fileSystem);
}

// A small file whose header claims a huge model is refused before anything the size of
// that model is allocated, whatever the claim: far too many layers, the largest counts the
// reader allows, or a tensor whose extents multiply past 64 bits.
TEST(WhisperModelFileTest, HugeClaimsAreRefusedWithinBoundedMemory) {
    WhisperTestModel testModel(tinySpec());
    const QByteArray good = testModel.serialize(true);
    const struct {
        const char* name;
        // The offsets index the 11 header fields as 4 + 4×field. Fields 1, 2, 5, 6, 4 and 8 are
        // audio ctx, audio state, text ctx, text state, audio layers and text layers.
        std::vector<std::pair<qsizetype, int32_t>> edits;  // (offset, value)
        const char* says;
    } cases[] = {
        {"a million layers", {{4 + 4 * 4, 1 << 20}, {4 + 8 * 4, 1 << 20}}, "out of range"},
        {"the most layers allowed", {{4 + 4 * 4, 128}, {4 + 8 * 4, 128}}, "too small"},
        {"the widest model allowed",
         {{4 + 2 * 4, 8192}, {4 + 6 * 4, 8192}, {4 + 1 * 4, 8192}, {4 + 5 * 4, 8192}},
         "too small"},
        {"overflowing extents",
         {{extentsOf(good, "encoder.blocks.0.mlp.0.weight", 2), 0x7fffffff}},
         "impossible size"},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = good;
        for (const auto& [at, value] : c.edits) putInt(bytes, at, value);
        const QString path = dir.filePath(QStringLiteral("claims.bin"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        // The limit is 128 << 20 = 134217728 bytes. The status is 0 only for an invalidModel error
        // with the expected phrase, 1 if the model loads and 2 for any other error.
        const int status = runWithMemoryLimit(std::size_t(128) << 20, [&] {
            const auto model = WhisperModelFile::read(path);
            if (model) return 1;
            return model.error().code == WhisperError::Code::invalidModel &&
                           model.error().description.contains(QLatin1String(c.says))
                       ? 0
                       : 2;
        });
        EXPECT_EQ(status, 0);
    }
}
