#pragma once

#include "platform/AppError.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QString>
#include <optional>
#include <variant>

// Small helpers the cloud clients share for reply bodies and local files.
namespace CloudJson {
inline constexpr const char* kErrorDomain = "JSON";
// The parsed document, or the parser's error (its description names what went wrong).
std::variant<QJsonDocument, AppError> parse(const QByteArray& body);
// The body as UTF-8 text; none when it is not valid UTF-8.
std::optional<QString> utf8Text(const QByteArray& body);
}  // namespace CloudJson

namespace CloudFiles {
inline constexpr const char* kErrorDomain = "File";
// The whole file, or why it could not be read.
std::variant<QByteArray, AppError> readAll(const QString& path);
AppError unreadable(const QString& path);
// Whether the file opens for reading (for a file whose bytes are read later, as they are sent).
bool opens(const QString& path);
}  // namespace CloudFiles
