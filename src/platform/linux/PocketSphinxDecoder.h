#pragma once

#include "platform/SpeechRecognizer.h"
#include "platform/linux/PocketSphinxModel.h"

#include <QStringList>
#include <memory>

// One PocketSphinx decoder fed with a stream of 16 kHz mono samples. It splits the stream
// into utterances at the pauses its voice-activity detector finds (and after a minute of
// unbroken speech, so memory stays bounded on long files), and reports everything
// recognised so far as one result with a segment per word. Not thread-safe: one thread
// uses a decoder at a time.
//
// PocketSphinx (with the BLAS it links) lives in a plugin beside the core library, loaded
// by the first create(): most start-ups never recognise speech on the device.
class PocketSphinxDecoder {
public:
    static constexpr double kSampleRate = 16000;

    // Loads the plugin and the model; nullptr with `error` set when either cannot be loaded.
    static std::unique_ptr<PocketSphinxDecoder> create(const PocketSphinxModel& model, QString* error = nullptr);
    virtual ~PocketSphinxDecoder() = default;

    // Favours the words of `terms` and writes them as the terms spell them. Words that the
    // pronunciation dictionary knows but the language model lacks are added to the search;
    // words the dictionary lacks cannot be recognised. Returns the words added to the search.
    virtual QStringList useVocabulary(const QStringList& terms) = 0;
    // True once the search was changed by useVocabulary() (such a decoder is not reused).
    virtual bool searchWasExtended() const = 0;
    // Each utterance starts with a capital letter and ends with a full stop; "i" becomes "I".
    virtual void setAddsPunctuation(bool adds) = 0;

    // Starts a new stream at time 0, forgetting earlier results.
    virtual void begin() = 0;
    virtual void process(const float* samples, size_t count) = 0;
    // Closes the open utterance; result() is then final.
    virtual void end() = 0;
    // Everything recognised so far.
    virtual SpeechRecognitionResult result(bool isFinal) = 0;
    virtual double processedSeconds() const = 0;
};
