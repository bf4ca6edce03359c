/*
 * Turns one raw realtime message into an OpenAILiveServerEvent by reading its JSON type field and
 * taking the one value each known type needs; every early return leaves the default ignored event.
 */
#include "engines/cloud/OpenAILiveServerEvent.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

OpenAILiveServerEvent OpenAILiveServerEvent::parse(const QByteArray& message) {
    OpenAILiveServerEvent event;
    // Empty and oversized messages are turned away before JSON parsing: e.g. a message of 1048577
    // bytes, one over the limit, is ignored unparsed.
    if (message.isEmpty() || message.size() > kMaximumMessageBytes) return event;
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(message, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) return event;
    const QJsonObject object = document.object();
    const QJsonValue type = object.value(QLatin1String("type"));
    if (!type.isString()) return event;
    const QString name = type.toString();

    if (name == QLatin1String("session.updated") || name == QLatin1String("transcription_session.updated")) {
        event.type = Type::sessionReady;
    } else if (name == QLatin1String("conversation.item.input_audio_transcription.delta")) {
        const QJsonValue delta = object.value(QLatin1String("delta"));
        // A delta event without a string delta stays ignored rather than producing an empty delta.
        if (!delta.isString()) return event;
        event.type = Type::transcriptDelta;
        event.text = delta.toString();
    } else if (name == QLatin1String("conversation.item.input_audio_transcription.completed")) {
        event.type = Type::transcriptCompleted;
        const QJsonValue transcript = object.value(QLatin1String("transcript"));
        // The event counts as completed even without a transcript; hasTranscript lets the caller
        // tell that case apart from an empty string.
        event.hasTranscript = transcript.isString();
        if (event.hasTranscript) event.text = transcript.toString();
    } else if (name == QLatin1String("error")) {
        event.type = Type::error;
        const QJsonValue error = object.value(QLatin1String("error"));
        const QJsonValue text = error.isObject() ? error.toObject().value(QLatin1String("message")) : QJsonValue();
        // An error event without a string message inside an error object still reports, with a
        // fixed text.
        event.text = text.isString() ? text.toString() : QStringLiteral("Unknown server error");
    }
    return event;
}
