#pragma once

#include "platform/SpeechRecognizer.h"
#include "platform/linux/PocketSphinxModel.h"

#include <QStringList>
#include <memory>
#include <vector>

struct ps_decoder_s;

// One PocketSphinx decoder fed with a stream of 16 kHz mono samples. It splits the stream
// into utterances at the pauses its voice-activity detector finds (and after a minute of
// unbroken speech, so memory stays bounded on long files), and reports everything
// recognised so far as one result with a segment per word. Not thread-safe: one thread
// uses a decoder at a time.
class PocketSphinxDecoder {
public:
    static constexpr double kSampleRate = 16000;

    // Loads the model; nullptr with `error` set when it cannot be loaded.
    static std::unique_ptr<PocketSphinxDecoder> create(const PocketSphinxModel& model, QString* error = nullptr);
    ~PocketSphinxDecoder();
    PocketSphinxDecoder(const PocketSphinxDecoder&) = delete;
    PocketSphinxDecoder& operator=(const PocketSphinxDecoder&) = delete;

    // Favours the words of `terms` and writes them as the terms spell them. Words that the
    // pronunciation dictionary knows but the language model lacks are added to the search;
    // words the dictionary lacks cannot be recognised. Returns the words added to the search.
    QStringList useVocabulary(const QStringList& terms);
    // True once the search was changed by useVocabulary() (such a decoder is not reused).
    bool searchWasExtended() const { return m_searchWasExtended; }
    // Each utterance starts with a capital letter and ends with a full stop; "i" becomes "I".
    void setAddsPunctuation(bool adds) { m_addsPunctuation = adds; }

    // Starts a new stream at time 0, forgetting earlier results and vocabulary spellings.
    void begin();
    void process(const float* samples, size_t count);
    // Closes the open utterance; result() is then final.
    void end();
    // Everything recognised so far.
    SpeechRecognitionResult result(bool isFinal);
    double processedSeconds() const { return double(m_samplesFed) / kSampleRate; }

private:
    struct Word {
        QString text;
        double start = 0;
        double duration = 0;
    };
    using Utterance = std::vector<Word>;

    explicit PocketSphinxDecoder(ps_decoder_s* decoder, bool usesLanguageModel);
    void startUtterance();
    void endUtterance();
    Utterance hypothesisWords();
    QStringList spelled(const Utterance& utterance) const;

    ps_decoder_s* m_decoder;
    bool m_usesLanguageModel;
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
