/*
 * Carries how a live session failed: a kind plus, for connection and server failures, a message
 * appended to a fixed sentence. The other kinds ignore the payload.
 */
#pragma once

#include <QString>

// Errors of the live transcription session, with their fixed descriptions.
struct OpenAILiveTranscriptionError {
    enum class Kind { connectionFailed, serverError, invalidURL, conversionFailed, timedOut, emptyTranscript };
    Kind kind = Kind::connectionFailed;
    QString payload;  // connectionFailed: the system's message; serverError: the service's message

    QString description() const {
        switch (kind) {
        case Kind::connectionFailed: return QStringLiteral("The OpenAI live connection failed: ") + payload;
        case Kind::serverError: return QStringLiteral("OpenAI live transcription failed: ") + payload;
        case Kind::invalidURL: return QStringLiteral("The OpenAI live transcription URL is invalid.");
        case Kind::conversionFailed:
            return QStringLiteral("The microphone audio could not be converted for live transcription.");
        case Kind::timedOut: return QStringLiteral("OpenAI did not return the final live transcript in time.");
        case Kind::emptyTranscript: return QStringLiteral("OpenAI returned an empty live transcript.");
        }
        // Reached only for a value outside the enumerators, e.g. one made by a cast; it gives an
        // empty string.
        return {};
    }
};
