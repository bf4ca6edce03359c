#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <optional>

// What an engine's result handler hands to the finishing step of its job.
struct FinishedTranscription {
    QString text;  // trimmed (and cleaned for OpenAI); never empty
    std::optional<QString> translation;
    QStringList targetLanguages;  // empty when no translation was asked for
    QString engineName;
    std::optional<QString> rawText;
    bool complete = true;  // false only for an unconfirmed on-device result
    double duration = 0;   // seconds of recorded audio
};

// The way back from one engine answer into the delegate: the job it belongs to and what
// the handlers pass on.
struct EngineHandoff {
    QUuid jobID;
    QStringList targetLanguages;
    QString geminiKey;
    double recordedDuration = 0;
    std::function<void(const FinishedTranscription&)> finish;
};
