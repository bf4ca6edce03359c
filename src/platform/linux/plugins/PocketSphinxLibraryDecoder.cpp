// PocketSphinxDecoder over libpocketsphinx: the decoder plugin's one file.
#include "platform/linux/PocketSphinxDecoder.h"

#include <pocketsphinx.h>
#include <err.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

constexpr size_t kChunkSamples = 2048;
// Unbroken speech longer than this is cut into a new utterance: the search's tables grow
// with the utterance, and a long recording must not make them grow without bound.
constexpr qint64 kLongestUtteranceSamples = qint64(60 * PocketSphinxDecoder::kSampleRate);
// Unigram weight of a vocabulary word the language model lacks, relative to the uniform
// distribution over its words: strong enough to be chosen when the sound matches.
constexpr float kVocabularyWordWeight = 1000.0f;
const char* const kGrammarSearch = "grammar";
const char* const kVocabularySearch = "vocabulary";

void silenceLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
}

// "the(2)" names the second pronunciation of "the"; fillers such as "<sil>" and "[NOISE]",
// and the "(NULL)" steps of a grammar, are not words.
QString spokenWord(const char* word) {
    if (!word || word[0] == '<' || word[0] == '[' || word[0] == '(') return {};
    QString text = QString::fromUtf8(word);
    const qsizetype variant = text.indexOf(QLatin1Char('('));
    if (variant > 0 && text.endsWith(QLatin1Char(')'))) text.truncate(variant);
    return text;
}

QString capitalizedFirst(QString text) {
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text;
}


class PocketSphinxLibraryDecoder final : public PocketSphinxDecoder {
public:
    // `languageModelSearch`: the name of the decoder's language-model search; empty with a grammar.
    PocketSphinxLibraryDecoder(ps_decoder_t* decoder, QByteArray languageModelSearch)
        : m_decoder(decoder), m_searchName(std::move(languageModelSearch)) {}
    ~PocketSphinxLibraryDecoder() override;
    PocketSphinxLibraryDecoder(const PocketSphinxLibraryDecoder&) = delete;
    PocketSphinxLibraryDecoder& operator=(const PocketSphinxLibraryDecoder&) = delete;

    QStringList useVocabulary(const QStringList& terms) override;
    bool searchWasExtended() const override { return m_searchWasExtended; }
    void setAddsPunctuation(bool adds) override { m_addsPunctuation = adds; }
    void begin() override;
    void process(const float* samples, size_t count) override;
    void end() override;
    SpeechRecognitionResult result(bool isFinal) override;
    double processedSeconds() const override { return double(m_samplesFed) / kSampleRate; }

private:
    struct Word {
        QString text;
        double start = 0;
        double duration = 0;
    };
    using Utterance = std::vector<Word>;

    void startUtterance();
    void endUtterance();
    Utterance hypothesisWords();
    QStringList spelled(const Utterance& utterance) const;

    ps_decoder_t* m_decoder;
    // The active language-model search, known here: the library's ps_get_search leaks the
    // hash-table iterator it leaves early (24 bytes a call).
    QByteArray m_searchName;
    bool m_searchWasExtended = false;
    bool m_addsPunctuation = false;
    std::vector<QStringList> m_termSpellings;  // each term's words as the user wrote them
    std::vector<Utterance> m_closed;
    bool m_inUtterance = false;
    bool m_heardSpeech = false;
    qint64 m_samplesFed = 0;
    qint64 m_speechStartSample = 0;  // where the open utterance's speech began
    std::vector<short> m_pcm;
};

}  // namespace

// The plugin's entry point (see PocketSphinxDecoder::create in the core library).
extern "C" Q_DECL_EXPORT PocketSphinxDecoder* vellicorCreatePocketSphinxDecoder(const PocketSphinxModel& model,
                                                                                QString* error) {
    silenceLibraryLog();
    const QByteArray hmm = model.acousticModel.toLocal8Bit();
    const QByteArray dict = model.dictionary.toLocal8Bit();
    const QByteArray lm = model.languageModel.toLocal8Bit();
    const bool usesGrammar = !model.grammar.isEmpty();

    cmd_ln_t* config = usesGrammar
                           ? cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-dict", dict.constData(),
                                         nullptr)
                           : cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-dict", dict.constData(),
                                         "-lm", lm.constData(), nullptr);
    ps_decoder_t* decoder = config ? ps_init(config) : nullptr;
    if (config) cmd_ln_free_r(config);  // the decoder keeps its own reference
    if (!decoder) {
        if (error) *error = QStringLiteral("The speech model could not be loaded.");
        return nullptr;
    }
    if (usesGrammar) {
        const QByteArray grammar = model.grammar.toUtf8();
        if (ps_set_jsgf_string(decoder, kGrammarSearch, grammar.constData()) < 0 ||
            ps_set_search(decoder, kGrammarSearch) < 0) {
            ps_free(decoder);
            if (error) *error = QStringLiteral("The speech grammar could not be loaded.");
            return nullptr;
        }
    }
    // The one search ps_init made from "-lm", named by the library.
    QByteArray languageModelSearch;
    if (!usesGrammar) {
        if (ps_search_iter_t* searches = ps_search_iter(decoder)) {
            languageModelSearch = ps_search_iter_val(searches);
            ps_search_iter_free(searches);
        }
    }
    return new PocketSphinxLibraryDecoder(decoder, languageModelSearch);
}


PocketSphinxLibraryDecoder::~PocketSphinxLibraryDecoder() {
    if (m_inUtterance) ps_end_utt(m_decoder);
    ps_free(m_decoder);
}

QStringList PocketSphinxLibraryDecoder::useVocabulary(const QStringList& terms) {
    m_termSpellings.clear();
    QStringList added;
    ngram_model_t* lm = m_searchName.isEmpty() ? nullptr : ps_get_lm(m_decoder, m_searchName.constData());
    const int32 missing = lm ? logmath_get_zero(ps_get_logmath(m_decoder)) : 0;

    for (const QString& term : terms) {
        const QStringList spelling = term.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        bool known = !spelling.isEmpty();
        for (const QString& word : spelling) {
            const QByteArray key = word.toLower().toUtf8();
            char* pronunciation = ps_lookup_word(m_decoder, key.constData());
            if (!pronunciation) {
                known = false;  // no letter-to-sound rules here: an unknown word cannot be heard
                continue;
            }
            ckd_free(pronunciation);
            if (lm && ngram_score(lm, key.constData(), nullptr) <= missing && !added.contains(word.toLower())) {
                if (ngram_model_add_word(lm, key.constData(), kVocabularyWordWeight) != NGRAM_INVALID_WID)
                    added.append(word.toLower());
            }
        }
        if (known) m_termSpellings.push_back(spelling);
    }
    // Longer terms first, so "New York City" wins over "New York".
    std::stable_sort(m_termSpellings.begin(), m_termSpellings.end(),
                     [](const QStringList& a, const QStringList& b) { return a.size() > b.size(); });
    if (!added.isEmpty()) {
        // A new search over the extended model rebuilds the lexicon tree with the new words.
        if (ps_set_lm(m_decoder, kVocabularySearch, lm) == 0 && ps_set_search(m_decoder, kVocabularySearch) == 0)
            m_searchName = kVocabularySearch;
        m_searchWasExtended = true;
    }
    return added;
}

void PocketSphinxLibraryDecoder::begin() {
    if (m_inUtterance) ps_end_utt(m_decoder);
    m_inUtterance = false;
    m_heardSpeech = false;
    m_closed.clear();
    m_samplesFed = 0;
    // Resets the noise estimate and the frame counter: word times count from here.
    ps_start_stream(m_decoder);
}

void PocketSphinxLibraryDecoder::startUtterance() {
    ps_start_utt(m_decoder);
    m_inUtterance = true;
    m_heardSpeech = false;
}

void PocketSphinxLibraryDecoder::endUtterance() {
    ps_end_utt(m_decoder);
    m_inUtterance = false;
    Utterance words = hypothesisWords();
    if (!words.empty()) m_closed.push_back(std::move(words));
}

void PocketSphinxLibraryDecoder::process(const float* samples, size_t count) {
    for (size_t offset = 0; offset < count; offset += kChunkSamples) {
        const size_t n = std::min(kChunkSamples, count - offset);
        m_pcm.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const float clamped = std::clamp(samples[offset + i], -1.0f, 1.0f);
            m_pcm[i] = short(std::lrint(clamped * 32767.0f));
        }
        if (!m_inUtterance) startUtterance();
        ps_process_raw(m_decoder, m_pcm.data(), n, FALSE, FALSE);
        m_samplesFed += qint64(n);

        const bool inSpeech = ps_get_in_speech(m_decoder) != 0;
        if (inSpeech && !m_heardSpeech) {
            m_heardSpeech = true;
            m_speechStartSample = m_samplesFed;
        }
        const bool tooLong = m_samplesFed - m_speechStartSample > kLongestUtteranceSamples;
        if (m_heardSpeech && (!inSpeech || tooLong)) endUtterance();
    }
}

void PocketSphinxLibraryDecoder::end() {
    if (m_inUtterance) endUtterance();
}

PocketSphinxLibraryDecoder::Utterance PocketSphinxLibraryDecoder::hypothesisWords() {
    Utterance words;
    const double frameRate = double(cmd_ln_int32_r(ps_get_config(m_decoder), "-frate"));
    for (ps_seg_t* segment = ps_seg_iter(m_decoder); segment; segment = ps_seg_next(segment)) {
        const QString text = spokenWord(ps_seg_word(segment));
        if (text.isEmpty()) continue;
        int startFrame = 0, endFrame = 0;
        ps_seg_frames(segment, &startFrame, &endFrame);
        words.push_back({text, startFrame / frameRate, std::max(0, endFrame - startFrame + 1) / frameRate});
    }
    return words;
}

QStringList PocketSphinxLibraryDecoder::spelled(const Utterance& utterance) const {
    QStringList words;
    for (const Word& word : utterance) words.append(word.text);
    // Vocabulary terms keep the user's spelling ("Bluetooth", "New York").
    for (qsizetype i = 0; i < words.size(); ++i) {
        for (const QStringList& term : m_termSpellings) {
            if (i + term.size() > words.size()) continue;
            bool matches = true;
            for (qsizetype k = 0; k < term.size() && matches; ++k)
                matches = words[i + k].compare(term[k], Qt::CaseInsensitive) == 0;
            if (!matches) continue;
            for (qsizetype k = 0; k < term.size(); ++k) words[i + k] = term[k];
            i += term.size() - 1;
            break;
        }
    }
    return words;
}

SpeechRecognitionResult PocketSphinxLibraryDecoder::result(bool isFinal) {
    std::vector<Utterance> utterances = m_closed;
    bool lastIsOpen = false;
    if (m_inUtterance) {
        Utterance open = hypothesisWords();
        if (!open.empty()) {
            utterances.push_back(std::move(open));
            lastIsOpen = !isFinal;
        }
    }

    SpeechRecognitionResult result;
    result.isFinal = isFinal;
    QStringList sentences;
    for (size_t u = 0; u < utterances.size(); ++u) {
        QStringList words = spelled(utterances[u]);
        for (size_t w = 0; w < utterances[u].size(); ++w)
            result.segments.push_back({words[qsizetype(w)], utterances[u][w].start, utterances[u][w].duration, 0});
        if (m_addsPunctuation) {
            for (QString& word : words) {
                if (word == QLatin1String("i") || word.startsWith(QLatin1String("i'"))) word[0] = QLatin1Char('I');
            }
            QString sentence = capitalizedFirst(words.join(QLatin1Char(' ')));
            const bool closed = !(lastIsOpen && u + 1 == utterances.size());
            if (closed) sentence += QLatin1Char('.');
            sentences.append(sentence);
        } else {
            sentences.append(words.join(QLatin1Char(' ')));
        }
    }
    result.formattedString = sentences.join(QLatin1Char(' '));
    return result;
}
