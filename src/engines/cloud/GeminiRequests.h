#pragma once

#include "platform/HttpTransport.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QString>
#include <QStringList>
#include <optional>

// The requests the Gemini client sends and the reading of their replies: paths, headers,
// prompts and JSON bodies in one place, so that the client itself is only the flow.
namespace GeminiRequests {
inline constexpr int kTimeoutMilliseconds = 60000;
inline constexpr const char* kAudioMimeType = "audio/wav";

// The transcription chain; attempt n uses entry min(n, 2).
QString transcriptionModel(int attempt);
inline constexpr int kTranscriptionModelCount = 3;
// The translation chain; attempt 0 uses the first, any other the second.
QString translationModel(int attempt);
inline constexpr int kTranslationModelCount = 2;

// The settings a transcription prompt depends on, read afresh for every request.
struct PromptSettings {
    qint64 phoneticMode = 0;  // as read; values outside 1...3 add nothing
    QStringList vocabulary;
};
PromptSettings readPromptSettings();

QString inlinePrompt(bool isSmart, const PromptSettings& settings);
QString filePrompt(bool isSmart, const PromptSettings& settings);
QString translationPrompt(const QString& text, const QStringList& targetLanguages);

// POST …/models/<model>:generateContent with the key and a JSON body.
HttpRequest generateContent(const QString& model, const QString& apiKey, QByteArray body);
// {"contents":[{"parts":[{"inlineData":{"mimeType":"audio/wav","data":<base64>}},{"text":<prompt>}]}]}.
// The base64 text is spliced in as it is (its alphabet needs no JSON escaping), so the
// audio is copied once.
QByteArray inlineBody(const QByteArray& base64Audio, const QString& prompt);
QByteArray fileBody(const QString& fileURI, const QString& prompt);
QByteArray textBody(const QString& prompt);

HttpRequest uploadStart(qint64 byteCount, const QString& apiKey);
// The finalize request streams the body from the file rather than holding it in memory.
HttpRequest uploadFinalize(const QUrl& uploadURL, const QString& filePath, qint64 byteCount);
HttpRequest deleteFile(const QUrl& fileURL, const QString& apiKey);
HttpRequest listModels(const QString& apiKey);
}  // namespace GeminiRequests
