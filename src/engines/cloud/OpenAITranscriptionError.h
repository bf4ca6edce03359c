/*
 * Holds one error of the file transcription client as a kind, plus fields that only some kinds
 * use. Each factory fills its own kind's fields and leaves the rest zero or empty.
 */
#pragma once

#include "platform/AppError.h"

#include <QString>

// A failure of the OpenAI file transcription client. `system` carries a transport error
// (the cancellation included) unchanged.
struct OpenAITranscriptionError {
    enum class Kind { apiError, invalidURL, unreadableAudio, invalidResponse, noData, invalidJSON, replyTooLarge, system };

    // A default-constructed error is invalidResponse.
    Kind kind = Kind::invalidResponse;
    int status = 0;   // apiError
    QString message;  // apiError
    AppError systemError;

    // Aggregate initialisation follows member order: kind, status, message, system error.
    static OpenAITranscriptionError apiError(int status, QString message) {
        return {Kind::apiError, status, std::move(message), {}};
    }
    static OpenAITranscriptionError invalidURL() { return {Kind::invalidURL, 0, {}, {}}; }
    static OpenAITranscriptionError unreadableAudio() { return {Kind::unreadableAudio, 0, {}, {}}; }
    static OpenAITranscriptionError invalidResponse() { return {Kind::invalidResponse, 0, {}, {}}; }
    static OpenAITranscriptionError noData() { return {Kind::noData, 0, {}, {}}; }
    static OpenAITranscriptionError invalidJSON() { return {Kind::invalidJSON, 0, {}, {}}; }
    static OpenAITranscriptionError replyTooLarge() { return {Kind::replyTooLarge, 0, {}, {}}; }
    // Only this factory sets systemError, which isCancellation inspects.
    static OpenAITranscriptionError system(AppError error) { return {Kind::system, 0, {}, std::move(error)}; }

    QString errorDescription() const;
    bool isCancellation() const;
};
