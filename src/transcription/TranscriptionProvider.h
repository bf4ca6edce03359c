#pragma once

#include "transcription/UsageQuantities.h"

#include <QString>
#include <QStringView>
#include <array>
#include <optional>

// The provider a finished transcription is billed to, for history, usage and cost.
// Its order is the order of every per-provider list; it is not the engine id of the
// settings. Usage maps are keyed by the raw value.
class TranscriptionProvider {
public:
    enum Value { gemini, metaMuse, openAI, openAILive, onDeviceSpeech, localWhisper };

    constexpr TranscriptionProvider(Value value) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    // Every provider in declaration order.
    static const std::array<TranscriptionProvider, 6>& allCases();

    // The provider of the engine a job with `engineId` is sent to (0 Gemini, 1 Apple Speech,
    // 2 Meta, 3 OpenAI file, 4 Local Whisper, 5 OpenAI live; any other id goes to Gemini).
    static TranscriptionProvider forEngine(int engineId);
    // Exactly one of the six raw values; anything else gives none.
    static std::optional<TranscriptionProvider> fromRawValue(QStringView raw);
    // "OpenAI API (GPT Live fallback)" is openAI; otherwise an exact engine name.
    // Any other name ("Local Whisper → English" among them) gives none.
    static std::optional<TranscriptionProvider> fromEngineName(QStringView engineName);

    QString rawValue() const;
    // The engine name the history stores for this provider ("Apple Speech").
    QString engineName() const;
    // What the user reads for it: the engine that really runs here.
    QString displayName() const;
    double costPerAudioMinute() const;  // US dollars
    // duration / 60 × rate, unrounded; the word count takes no part.
    double estimatedCost(AudioSeconds duration, WordCount words) const;

    // The engine name the pipeline writes for a live transcription that fell back to
    // OpenAI file transcription.
    static constexpr const char* kLiveFallbackEngineName = "OpenAI API (GPT Live fallback)";

private:
    Value m_value;
};
