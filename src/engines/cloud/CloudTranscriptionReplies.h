#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QString>
#include <optional>
#include <variant>

// What the cloud transcription services send back, read apart from the clients so that any
// bytes can be fed to the readers alone. Bodies arrive size-capped by the transport.
namespace CloudTranscriptionReplies {

// Gemini generateContent: the first candidate's text parts joined and trimmed; none when
// that leaves no text.
std::optional<QString> geminiCandidateText(const QJsonDocument& document);
// A Gemini error body's message, or a general text.
QString geminiErrorMessage(const QByteArray& body);
// An error carried inside a successful Gemini reply: its message and code (500 when absent).
struct GeminiReplyError {
    QString message;
    int status = 500;
};
std::optional<GeminiReplyError> geminiReplyError(const QJsonDocument& document);
// The address of a file the Gemini upload created.
std::optional<QString> geminiUploadedFileURI(const QJsonDocument& document);

// Meta: a transcript from a "text" or "transcript" member, from "turns", or a bare string.
struct MetaTranscript {
    enum class Source { textField, transcriptField, turns, rawText };
    QString text;
    Source source = Source::textField;
    qsizetype turnCount = 0;
};
// The transcript, or why none could be read (shown to the user; never the body itself).
std::variant<MetaTranscript, QString> metaTranscript(const QByteArray& body, bool diarize);
// Turns as lines; with diarization, "[speaker]: text" and a speaker's turns in a row merged.
QString metaJoinTurns(const QJsonArray& turns, bool diarize);
// A Meta error body's code and message joined; none without an "error" object.
std::optional<QString> metaErrorMessage(const QByteArray& body);

// OpenAI file transcription: the trimmed "text"; none when it is missing or not a string.
std::optional<QString> openAIText(const QByteArray& body);
// An OpenAI error body's message, else the body as UTF-8 text, else a general text.
QString openAIErrorMessage(const QByteArray& body);

}  // namespace CloudTranscriptionReplies
