// The tokenizer over the real vocabulary of the base models.
#include "engines/local/whisper/WhisperModelFile.h"
#include "engines/local/whisper/WhisperTokenizer.h"
#include "support/TestEnvironment.h"

#include <climits>
#include <gtest/gtest.h>

namespace {
// Reads only the fixture's header and vocabulary. The tokenizer's token count comes from the
// header's nVocab, not from the length of the word list.
WhisperTokenizer tokenizerFor(const char* file) {
    auto header = WhisperModelFile::readHeader(TestEnvironment::fixtures() + QStringLiteral("/whisper/") +
                                               QLatin1String(file));
    EXPECT_TRUE(header);
    return WhisperTokenizer(header->vocabulary, header->hparams.nVocab);
}
}  // namespace

TEST(WhisperTokenizerTest, TextRoundTripsThroughTheRealVocabulary) {
    // Covers both the multilingual and the English-only vocabulary.
    for (const char* file : {"ggml-base.header-vocab.bin", "ggml-base.en.header-vocab.bin"}) {
        const WhisperTokenizer tokenizer = tokenizerFor(file);
        // The texts include multibyte letters, CJK, emoji, whitespace only and the empty string.
        // Exact round trips require that token bytes which split a UTF-8 character are joined
        // again before conversion.
        for (const QString& text : {QStringLiteral(" Hello, world!"), QStringLiteral("It's 3:45 p.m. - we'll see.\n  Next line"),
                                    QStringLiteral(" Grüße aus Köln, ça va? ¿Qué tal?"), QStringLiteral(" 東京は晴れです。"),
                                    QStringLiteral(" Привет мир 🎉 done"), QStringLiteral("   "), QStringLiteral(""),
                                    QStringLiteral(" Antidisestablishmentarianism")}) {
            const std::vector<int> tokens = tokenizer.encode(text);
            // Encoding must produce only text ids, never special or timestamp tokens.
            for (int t : tokens) ASSERT_TRUE(tokenizer.isText(t)) << t;
            EXPECT_EQ(tokenizer.decode(tokens), text) << file;
        }
    }
}

TEST(WhisperTokenizerTest, EncodesWithTheMergesOfTheVocabulary) {
    const WhisperTokenizer tokenizer = tokenizerFor("ggml-base.header-vocab.bin");
    // A leading space belongs to the token: " Hello" is 2425, which differs from the first token
    // of "Hello world".
    EXPECT_EQ(tokenizer.encode(QStringLiteral("Hello world")), (std::vector<int>{15947, 1002}));
    EXPECT_EQ(tokenizer.encode(QStringLiteral(" Hello, world!")), (std::vector<int>{2425, 11, 1002, 0}));
    EXPECT_EQ(tokenizer.encode(QStringLiteral(" Guten Tag")), (std::vector<int>{42833, 11204}));
    // A word that is no single token is split into fewer tokens than it has bytes.
    const auto long_word = tokenizer.encode(QStringLiteral(" Antidisestablishmentarianism"));
    // Only bounds are checked here, since the exact split depends on the merges.
    EXPECT_GT(long_word.size(), 1u);
    EXPECT_LT(long_word.size(), 10u);
}

TEST(WhisperTokenizerTest, SpecialTokensOfMultilingualAndEnglishModels) {
    const WhisperTokenizer multilingual = tokenizerFor("ggml-base.header-vocab.bin");
    EXPECT_TRUE(multilingual.isMultilingual());
    // Special ids sit one higher in the multilingual vocabulary than in the English one: end of
    // text is 50257 there and 50256 here, and start of transcript 50258 versus 50257.
    EXPECT_EQ(multilingual.endOfText(), 50257);
    EXPECT_EQ(multilingual.firstSpecialToken(), 50257);
    EXPECT_EQ(multilingual.startOfTranscript(), 50258);
    EXPECT_EQ(multilingual.languageToken(QStringLiteral("en")), 50259);
    EXPECT_EQ(multilingual.languageToken(QStringLiteral("de")), 50261);
    EXPECT_EQ(multilingual.languageToken(QStringLiteral("su")), 50357);
    EXPECT_EQ(multilingual.languageToken(QStringLiteral("yue")), -1);  // only in newer models
    EXPECT_EQ(multilingual.languageCodes().size(), 99);
    EXPECT_EQ(multilingual.translate(), 50358);
    EXPECT_EQ(multilingual.transcribe(), 50359);
    EXPECT_EQ(multilingual.startOfPrevious(), 50361);
    EXPECT_EQ(multilingual.noSpeech(), 50362);
    EXPECT_EQ(multilingual.noTimestamps(), 50363);
    EXPECT_EQ(multilingual.timestampBegin(), 50364);
    // Timestamp names count in 0.02 s steps from timestampBegin: 75 steps give 75 * 0.02 = 1.50.
    EXPECT_EQ(multilingual.tokenName(50364 + 75), QStringLiteral("<|1.50|>"));
    EXPECT_EQ(multilingual.tokenName(50261), QStringLiteral("<|de|>"));
    // Start, language, task, timestamp and end tokens all drop out of decoded text, leaving only
    // 2425.
    EXPECT_EQ(multilingual.decode({50258, 50259, 50359, 50364, 2425, 50414, 50257}), QStringLiteral(" Hello"));

    const WhisperTokenizer english = tokenizerFor("ggml-base.en.header-vocab.bin");
    EXPECT_FALSE(english.isMultilingual());
    EXPECT_EQ(english.endOfText(), 50256);
    EXPECT_EQ(english.startOfTranscript(), 50257);
    EXPECT_EQ(english.timestampBegin(), 50363);
    EXPECT_TRUE(english.languageCodes().isEmpty());
    EXPECT_EQ(english.decode({50256}), QString());  // its "<|endoftext|>" entry is no text
}

// Ids from a damaged model or a bad decode step are rejected, never used as an index.
TEST(WhisperTokenizerTest, IdsOutsideTheVocabularyAreRejected) {
    const WhisperTokenizer multilingual = tokenizerFor("ggml-base.header-vocab.bin");
    // The ids are negatives, 51865 (the first id past the model's token count), a large power of
    // two, and both ends of int.
    for (int id : {-1, -50257, 51865, 1 << 30, INT_MIN, INT_MIN + 1, INT_MAX}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(multilingual.isInVocabulary(id));
        EXPECT_FALSE(multilingual.isText(id));
        EXPECT_EQ(multilingual.tokenName(id), QString());
        EXPECT_EQ(multilingual.bytes(id), std::string());
        EXPECT_TRUE(multilingual.languageCode(id).isEmpty());
    }
    // Out-of-range ids are skipped silently, and the valid token between them still decodes.
    EXPECT_EQ(multilingual.decode({-1, 2425, 51865, -2425}), QStringLiteral(" Hello"));

    // A vocabulary word list longer than the model's token count: only scored ids are text.
    std::vector<std::string> words(400, "x");
    // 400 words but 300 scored tokens: ids from 300 upward are not text, and special ids must fit
    // below 300.
    const WhisperTokenizer small(words, 300);
    EXPECT_FALSE(small.isText(350));
    EXPECT_LE(small.endOfText(), 300);
    // A negative token count leaves no id usable, so even id 0 is neither text nor named.
    const WhisperTokenizer negative(words, -5);
    EXPECT_FALSE(negative.isText(0));
    EXPECT_EQ(negative.tokenName(0), QString());
}
