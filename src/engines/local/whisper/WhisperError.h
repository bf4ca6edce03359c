#pragma once

#include "platform/AppError.h"

#include <QString>
#include <optional>
#include <utility>

// What went wrong in the Whisper engine, with a description fit to show the user.
struct WhisperError {
    enum class Code {
        invalidModel = 1,      // not a Whisper model file, truncated, or wrong tensor shapes
        unsupportedModel = 2,  // a valid file in a variant the engine does not run (quantized)
        unknownModelId = 3,
        downloadFailed = 4,
        checksumMismatch = 5,
        cancelled = 6,
        audioUnreadable = 7,
        invalidOptions = 8,
        fileSystem = 9,
    };
    static constexpr const char* kDomain = "WhisperEngine";

    Code code = Code::invalidModel;
    QString description;

    AppError toAppError() const { return AppError{QString::fromLatin1(kDomain), int(code), description}; }
};

// A value or the error that prevented it.
template <typename T>
class WhisperExpected {
public:
    WhisperExpected(T value) : m_value(std::move(value)) {}
    WhisperExpected(WhisperError error) : m_error(std::move(error)) {}

    bool hasValue() const { return m_value.has_value(); }
    explicit operator bool() const { return hasValue(); }
    T& value() { return *m_value; }
    const T& value() const { return *m_value; }
    T& operator*() { return *m_value; }
    const T& operator*() const { return *m_value; }
    T* operator->() { return &*m_value; }
    const T* operator->() const { return &*m_value; }
    const WhisperError& error() const { return m_error; }

private:
    std::optional<T> m_value;
    WhisperError m_error;
};
