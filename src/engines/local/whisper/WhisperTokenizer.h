#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <unordered_map>
#include <vector>

// Byte-level BPE over the vocabulary stored in the model file, plus the special tokens
// that follow the ordinary ones. The file holds no merge list: a token's id is its merge
// rank (ids after the 256 single bytes were assigned in merge order), so encoding merges,
// at every step, the adjacent pair whose concatenation is the token with the lowest id.
// Tokens the file stores as U+FFFD (pieces of characters) decode as U+FFFD; the single
// bytes among them are restored, so any text still encodes and decodes losslessly.
class WhisperTokenizer {
public:
    WhisperTokenizer(std::vector<std::string> vocabulary, int vocabularySize);

    std::vector<int> encode(const QString& text) const;
    // Text of the ordinary tokens among `tokens`; special and timestamp tokens are skipped.
    QString decode(const std::vector<int>& tokens) const;
    // Raw bytes of one token ("" for special tokens).
    const std::string& bytes(int token) const;
    // "<|en|>", "<|0.40|>", "<|endoftext|>" and so on for special tokens; the text otherwise;
    // "" for an id outside the vocabulary.
    QString tokenName(int token) const;

    int vocabularySize() const { return m_vocabularySize; }
    bool isMultilingual() const { return m_multilingual; }
    int endOfText() const { return m_eot; }
    int firstSpecialToken() const { return m_eot; }
    int startOfTranscript() const { return m_eot + 1; }
    int translate() const { return m_translate; }
    int transcribe() const { return m_translate + 1; }
    int startOfLm() const { return m_translate + 2; }
    int startOfPrevious() const { return m_translate + 3; }
    int noSpeech() const { return m_translate + 4; }
    int noTimestamps() const { return m_translate + 5; }
    int timestampBegin() const { return m_translate + 6; }
    bool isTimestamp(int token) const { return token >= timestampBegin() && token < m_vocabularySize; }
    bool isText(int token) const { return token >= 0 && token < m_eot; }
    bool isInVocabulary(int token) const { return token >= 0 && token < m_vocabularySize; }

    // Language tokens: codes in token order; a model may have fewer codes than the table.
    const QStringList& languageCodes() const { return m_languageCodes; }
    int languageToken(const QString& code) const;  // -1 when unsupported
    QString languageCode(int token) const;         // empty when `token` is no language token

private:
    void restoreByteTokens();
    void encodePiece(const std::string& piece, std::vector<int>& out) const;

    std::vector<std::string> m_vocabulary;
    std::unordered_map<std::string, int> m_ids;
    int m_byteToken[256] = {};
    int m_vocabularySize = 0;
    bool m_multilingual = false;
    int m_eot = 0;
    int m_translate = 0;
    QStringList m_languageCodes;
};
