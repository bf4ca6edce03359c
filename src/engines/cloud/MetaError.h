#pragma once

#include "platform/AppError.h"

#include <QString>

// A failure of the Meta client, with the text the user is shown.
struct MetaError {
    enum class Kind {
        networkError, apiError, parsingError, audioConversionFailed, invalidURL, missingAPIKey, noData, replyTooLarge
    };

    Kind kind = Kind::noData;
    AppError networkError;  // networkError: the transport's error
    int status = 0;         // apiError
    QString message;        // apiError: the service's message; parsingError, audioConversionFailed: the reason

    static MetaError network(AppError error) { return {Kind::networkError, std::move(error), 0, {}}; }
    static MetaError apiError(int status, QString message) { return {Kind::apiError, {}, status, std::move(message)}; }
    static MetaError parsingError(QString reason) { return {Kind::parsingError, {}, 0, std::move(reason)}; }
    static MetaError audioConversionFailed(QString reason) {
        return {Kind::audioConversionFailed, {}, 0, std::move(reason)};
    }
    static MetaError invalidURL() { return {Kind::invalidURL, {}, 0, {}}; }
    static MetaError missingAPIKey() { return {Kind::missingAPIKey, {}, 0, {}}; }
    static MetaError noData() { return {Kind::noData, {}, 0, {}}; }
    static MetaError replyTooLarge() { return {Kind::replyTooLarge, {}, 0, {}}; }

    QString errorDescription() const;
};
