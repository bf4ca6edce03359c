/*
 * Reads transcripts, uploaded file addresses and error messages out of Gemini, Meta and OpenAI
 * reply bodies, apart from any network code. Each reader returns an optional, a variant or a
 * fallback text, so the calling client decides between success, retry and failure. Members that
 * are missing or of the wrong JSON type lead to none or a general message rather than an
 * exception, and raw bodies reach the user only through openAIErrorMessage's fallback.
 */
#include "engines/cloud/CloudTranscriptionReplies.h"

#include "engines/cloud/CloudJson.h"

#include <QJsonObject>
#include <QStringList>

namespace CloudTranscriptionReplies {

std::optional<QString> geminiCandidateText(const QJsonDocument& document) {
    if (!document.isObject()) return std::nullopt;
    const QJsonArray candidates = document.object().value(QStringLiteral("candidates")).toArray();
    if (candidates.isEmpty()) return std::nullopt;
    // Only the first candidate is read. Its parts are joined with no separator and parts without a
    // string "text" are skipped: " Hi", an inlineData part and "there " give "Hithere" after
    // trimming.
    const QJsonValue parts =
        candidates.first().toObject().value(QStringLiteral("content")).toObject().value(QStringLiteral("parts"));
    if (!parts.isArray()) return std::nullopt;
    QString text;
    for (const QJsonValue& part : parts.toArray()) {
        const QJsonValue partText = part.toObject().value(QStringLiteral("text"));
        if (partText.isString()) text += partText.toString();
    }
    text = text.trimmed();
    // Text that is only whitespace counts as no transcript, which the Gemini client treats as a
    // parse failure.
    if (text.isEmpty()) return std::nullopt;
    return text;
}

QString geminiErrorMessage(const QByteArray& body) {
    // A body that is not JSON, or has no string error.message, gets the general text; the body
    // itself is never returned.
    const QJsonValue message = QJsonDocument::fromJson(body)
                                   .object()
                                   .value(QStringLiteral("error"))
                                   .toObject()
                                   .value(QStringLiteral("message"));
    if (message.isString()) return message.toString();
    return QStringLiteral("Gemini returned an error response.");
}

std::optional<GeminiReplyError> geminiReplyError(const QJsonDocument& document) {
    const QJsonObject error = document.object().value(QStringLiteral("error")).toObject();
    const QJsonValue message = error.value(QStringLiteral("message"));
    if (!message.isString()) return std::nullopt;
    const QJsonValue code = error.value(QStringLiteral("code"));
    // The message must be a string or no error is reported at all. The code must be a JSON number,
    // so a string or missing code becomes 500.
    return GeminiReplyError{message.toString(), code.isDouble() ? code.toInt() : 500};
}

std::optional<QString> geminiUploadedFileURI(const QJsonDocument& document) {
    const QJsonValue uri = document.object().value(QStringLiteral("file")).toObject().value(QStringLiteral("uri"));
    if (!uri.isString()) return std::nullopt;
    return uri.toString();
}

std::variant<MetaTranscript, QString> metaTranscript(const QByteArray& body, bool diarize) {
    // Wrapped in an array so that a bare string or number at the top level parses too.
    const auto parsed = CloudJson::parse("[" + body + "]");
    if (const AppError* error = std::get_if<AppError>(&parsed))
        return QStringLiteral("JSON parsing failed: ") + error->description;
    const QJsonValue top = std::get<QJsonDocument>(parsed).array().first();
    // Members are tried in order: a non-blank "text", then a non-blank "transcript", then "turns".
    // A blank "text" falls through to the others.
    if (top.isObject()) {
        const QJsonObject root = top.toObject();
        const QString text = root.value(QStringLiteral("text")).toString().trimmed();
        if (!text.isEmpty()) return MetaTranscript{text, MetaTranscript::Source::textField, 0};
        const QString transcript = root.value(QStringLiteral("transcript")).toString().trimmed();
        if (!transcript.isEmpty()) return MetaTranscript{transcript, MetaTranscript::Source::transcriptField, 0};
        const QJsonValue turns = root.value(QStringLiteral("turns"));
        if (turns.isArray()) {
            const QString joined = metaJoinTurns(turns.toArray(), diarize);
            // turnCount is the full array size, turns skipped for blank text included. If every
            // turn is blank the joined text is empty and the reply falls through to the checks
            // below.
            if (!joined.isEmpty()) return MetaTranscript{joined, MetaTranscript::Source::turns, turns.toArray().size()};
        }
    }
    // A bare JSON string is a transcript. Any other shape (an empty "text" after silence,
    // an object of unknown members) is not, and its JSON must never be pasted as text.
    if (top.isString() && !top.toString().trimmed().isEmpty())
        return MetaTranscript{top.toString().trimmed(), MetaTranscript::Source::rawText, 0};
    return QStringLiteral("Unable to extract transcript from Meta API response.");
}

QString metaJoinTurns(const QJsonArray& turns, bool diarize) {
    QStringList lines;
    std::optional<QString> lastSpeaker;
    for (const QJsonValue& turn : turns) {
        const QJsonObject object = turn.toObject();
        const QString text = object.value(QStringLiteral("text")).toString().trimmed();
        if (text.isEmpty()) continue;
        // Without diarization speakers are ignored, and texts are joined by single spaces.
        if (!diarize) {
            lines.append(text);
            continue;
        }
        const QString speaker = object.value(QStringLiteral("speaker")).toString();
        if (speaker.isEmpty()) {
            lines.append(text);
        } else if (lastSpeaker == speaker && !lines.isEmpty()) {
            // Consecutive turns of one speaker share a line: A "hi", A "there", B "yo" give "[A]:
            // hi there\n\n[B]: yo".
            lines.last() += QLatin1Char(' ') + text;
        } else {
            lines.append(QStringLiteral("[") + speaker + QStringLiteral("]: ") + text);
            lastSpeaker = speaker;
        }
    }
    return lines.join(diarize ? QStringLiteral("\n\n") : QStringLiteral(" "));
}

std::optional<QString> metaErrorMessage(const QByteArray& body) {
    const QJsonValue error = QJsonDocument::fromJson(body).object().value(QStringLiteral("error"));
    // The result is none only when "error" is not an object. An error object with neither member
    // as a non-blank string gives an empty string, and a numeric code is left out, so
    // {"code":"bad","message":"No key"} gives "bad: No key".
    if (!error.isObject()) return std::nullopt;
    QStringList pieces;
    for (const char* member : {"code", "message"}) {
        const QJsonValue value = error.toObject().value(QLatin1String(member));
        if (value.isString() && !value.toString().trimmed().isEmpty()) pieces.append(value.toString().trimmed());
    }
    return pieces.join(QStringLiteral(": "));
}

std::optional<QString> openAIText(const QByteArray& body) {
    const QJsonValue text = QJsonDocument::fromJson(body).object().value(QStringLiteral("text"));
    if (!text.isString()) return std::nullopt;
    // A "text" that is a blank string gives an empty string, not none.
    return text.toString().trimmed();
}

QString openAIErrorMessage(const QByteArray& body) {
    const QJsonValue message =
        QJsonDocument::fromJson(body).object().value(QStringLiteral("error")).toObject().value(QStringLiteral("message"));
    // When the body is not JSON with a string error.message, the body itself is shown if it is
    // valid UTF-8; an empty body therefore gives an empty message.
    return message.isString() ? message.toString() : CloudJson::utf8Text(body).value_or(QStringLiteral("Unknown error"));
}

}  // namespace CloudTranscriptionReplies
