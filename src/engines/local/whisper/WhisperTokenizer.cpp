#include "engines/local/whisper/WhisperTokenizer.h"

#include "engines/local/whisper/WhisperLanguages.h"

#include <QRegularExpression>
#include <algorithm>
#include <climits>

namespace {
const std::string kEmpty;
// U+FFFD as UTF-8. The converter of the published files wrote every token that is not valid
// UTF-8 on its own (the high single bytes, pieces of multi-byte characters) as this.
const std::string kReplacement = "\xef\xbf\xbd";

// The pre-tokenizer of the byte-level BPE: contractions, letters, numbers, other symbols
// each with one optional leading space, and runs of white space.
const QRegularExpression& pieces() {
    static const QRegularExpression pattern(
        QStringLiteral(R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)"),
        QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}
}  // namespace

WhisperTokenizer::WhisperTokenizer(std::vector<std::string> vocabulary, int vocabularySize)
    : m_vocabulary(std::move(vocabulary)), m_vocabularySize(std::max(vocabularySize, 0)) {
    m_multilingual = vocabularySize >= 51865;
    m_eot = m_multilingual ? 50257 : 50256;
    // Text tokens are words of the file that the model can also score.
    m_eot = std::min<int>({m_eot, int(m_vocabulary.size()), m_vocabularySize});
    const int languageSlots = 99 + std::max(0, vocabularySize - 51865);
    m_translate = m_eot + 2 + languageSlots;
    if (m_multilingual) {
        const QStringList& all = WhisperLanguages::codes();
        m_languageCodes = all.mid(0, std::min<int>(languageSlots, int(all.size())));
    }
    restoreByteTokens();
    for (int& t : m_byteToken) t = -1;
    for (int id = 0; id < m_eot; ++id) {
        const std::string& word = m_vocabulary[size_t(id)];
        if (word.find(kReplacement) != std::string::npos && word != kReplacement) continue;
        m_ids.emplace(word, id);  // the first (lowest) id wins for duplicates
        if (word.size() == 1 && m_byteToken[uint8_t(word[0])] < 0) m_byteToken[uint8_t(word[0])] = id;
    }
}

void WhisperTokenizer::restoreByteTokens() {
    // The first 256 tokens are the single bytes in the byte-level BPE order: the printable
    // ranges first, then the remaining bytes ascending. Put back the ones the file lost.
    std::vector<int> order;
    for (int b = 33; b <= 126; ++b) order.push_back(b);
    for (int b = 161; b <= 172; ++b) order.push_back(b);
    for (int b = 174; b <= 255; ++b) order.push_back(b);
    for (int b = 0; b < 256; ++b) {
        if (std::find(order.begin(), order.end(), b) == order.end()) order.push_back(b);
    }
    if (m_vocabulary.size() < 256 || m_vocabulary[0] != "!" || m_vocabulary[188] != std::string(1, '\0')) return;
    for (size_t id = 0; id < 256; ++id) {
        if (m_vocabulary[id] == kReplacement) m_vocabulary[id] = std::string(1, char(order[id]));
    }
}

std::vector<int> WhisperTokenizer::encode(const QString& text) const {
    std::vector<int> tokens;
    auto it = pieces().globalMatch(text);
    while (it.hasNext()) {
        const QByteArray utf8 = it.next().captured(0).toUtf8();
        encodePiece(std::string(utf8.constData(), size_t(utf8.size())), tokens);
    }
    return tokens;
}

void WhisperTokenizer::encodePiece(const std::string& piece, std::vector<int>& out) const {
    if (auto whole = m_ids.find(piece); whole != m_ids.end()) {
        out.push_back(whole->second);
        return;
    }
    // Parts of the piece as byte ranges; merge the best-ranked adjacent pair until none is a token.
    std::vector<std::pair<size_t, size_t>> parts;  // (start, length)
    for (size_t i = 0; i < piece.size(); ++i) parts.emplace_back(i, 1);
    while (parts.size() > 1) {
        int bestRank = INT_MAX;
        size_t bestIndex = 0;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            const auto found = m_ids.find(piece.substr(parts[i].first, parts[i].second + parts[i + 1].second));
            if (found != m_ids.end() && found->second < bestRank) {
                bestRank = found->second;
                bestIndex = i;
            }
        }
        if (bestRank == INT_MAX) break;
        parts[bestIndex].second += parts[bestIndex + 1].second;
        parts.erase(parts.begin() + std::ptrdiff_t(bestIndex) + 1);
    }
    for (const auto& [start, length] : parts) {
        const auto found = m_ids.find(piece.substr(start, length));
        if (found != m_ids.end()) {
            out.push_back(found->second);
        } else {
            for (size_t i = start; i < start + length; ++i) {  // a byte the vocabulary lacks is dropped
                if (const int t = m_byteToken[uint8_t(piece[i])]; t >= 0) out.push_back(t);
            }
        }
    }
}

QString WhisperTokenizer::decode(const std::vector<int>& tokens) const {
    std::string bytes;
    for (int token : tokens) {
        if (isText(token)) bytes += m_vocabulary[size_t(token)];
    }
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

const std::string& WhisperTokenizer::bytes(int token) const {
    return isText(token) ? m_vocabulary[size_t(token)] : kEmpty;
}

QString WhisperTokenizer::tokenName(int token) const {
    if (!isInVocabulary(token)) return {};
    if (isText(token)) return QString::fromUtf8(bytes(token).data(), qsizetype(bytes(token).size()));
    if (isTimestamp(token)) return QStringLiteral("<|%1|>").arg((token - timestampBegin()) * 0.02, 0, 'f', 2);
    if (token == m_eot) return QStringLiteral("<|endoftext|>");
    if (token == startOfTranscript()) return QStringLiteral("<|startoftranscript|>");
    if (token == translate()) return QStringLiteral("<|translate|>");
    if (token == transcribe()) return QStringLiteral("<|transcribe|>");
    if (token == startOfLm()) return QStringLiteral("<|startoflm|>");
    if (token == startOfPrevious()) return QStringLiteral("<|startofprev|>");
    if (token == noSpeech()) return QStringLiteral("<|nospeech|>");
    if (token == noTimestamps()) return QStringLiteral("<|notimestamps|>");
    const QString language = languageCode(token);
    return language.isEmpty() ? QStringLiteral("<|%1|>").arg(token) : QStringLiteral("<|%1|>").arg(language);
}

int WhisperTokenizer::languageToken(const QString& code) const {
    const int index = int(m_languageCodes.indexOf(code));
    return index < 0 ? -1 : startOfTranscript() + 1 + index;
}

QString WhisperTokenizer::languageCode(int token) const {
    // In 64 bits: an id near the lowest int would wrap around.
    const qint64 index = qint64(token) - startOfTranscript() - 1;
    return index >= 0 && index < m_languageCodes.size() ? m_languageCodes[qsizetype(index)] : QString();
}
