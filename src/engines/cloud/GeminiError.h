#pragma once

#include "platform/AppError.h"

#include <QString>

// A failure of the Gemini client. `system` carries an error of the network, the file
// system or the JSON parser unchanged.
struct GeminiError {
    enum class Kind { headerMissing, apiError, invalidURL, invalidResponse, noData, invalidJSON, replyTooLarge, system };

    Kind kind = Kind::invalidResponse;
    QString headerName;  // headerMissing
    int status = 0;      // apiError
    QString message;     // apiError
    AppError systemError;

    static GeminiError headerMissing(QString name) { return {Kind::headerMissing, std::move(name), 0, {}, {}}; }
    static GeminiError apiError(int status, QString message) { return {Kind::apiError, {}, status, std::move(message), {}}; }
    static GeminiError invalidURL() { return {Kind::invalidURL, {}, 0, {}, {}}; }
    static GeminiError invalidResponse() { return {Kind::invalidResponse, {}, 0, {}, {}}; }
    static GeminiError noData() { return {Kind::noData, {}, 0, {}, {}}; }
    static GeminiError invalidJSON() { return {Kind::invalidJSON, {}, 0, {}, {}}; }
    static GeminiError replyTooLarge() { return {Kind::replyTooLarge, {}, 0, {}, {}}; }
    static GeminiError system(AppError error) { return {Kind::system, {}, 0, {}, std::move(error)}; }

    QString errorDescription() const;
    // True for the transport's report of a request stopped by cancel().
    bool isCancellation() const;
};
