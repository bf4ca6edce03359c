#pragma once

#include <QString>
#include <utility>
#include <variant>

// What a cloud client hands to its completion: the transcript, or the client's error.
template <typename Error>
class TranscriptionResult {
public:
    static TranscriptionResult success(QString text) { return TranscriptionResult(std::move(text)); }
    static TranscriptionResult failure(Error error) { return TranscriptionResult(std::move(error)); }

    bool isSuccess() const { return std::holds_alternative<QString>(m_value); }
    // The transcript; empty for a failure.
    QString text() const { return isSuccess() ? std::get<QString>(m_value) : QString(); }
    // The error; only valid for a failure.
    const Error& error() const { return std::get<Error>(m_value); }

private:
    explicit TranscriptionResult(QString text) : m_value(std::move(text)) {}
    explicit TranscriptionResult(Error error) : m_value(std::move(error)) {}
    std::variant<QString, Error> m_value;
};
