/*
 * Reads JSON reply bodies and local files for the cloud clients, turning each failure into an
 * AppError with the namespace's domain and a message for the user. parse() and readAll() return a
 * variant, so callers branch with std::get_if instead of catching exceptions.
 */
#include "engines/cloud/CloudJson.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

std::variant<QJsonDocument, AppError> CloudJson::parse(const QByteArray& body) {
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // The parser's own error code becomes the AppError code, and its description and byte offset
    // go into the message.
    if (error.error != QJsonParseError::NoError) {
        return AppError{QString::fromLatin1(kErrorDomain), int(error.error),
                        QStringLiteral("The data couldn't be read because it isn't in the correct format (%1 at "
                                       "offset %2).")
                            .arg(error.errorString())
                            .arg(error.offset)};
    }
    return document;
}

std::optional<QString> CloudJson::utf8Text(const QByteArray& body) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(body);
    // On any invalid UTF-8 sequence the decoded text is dropped instead of being returned with
    // replacement characters.
    if (decoder.hasError()) return std::nullopt;
    return text;
}

AppError CloudFiles::unreadable(const QString& path) {
    return AppError{QString::fromLatin1(kErrorDomain), 260,
                    QStringLiteral("The file \u201C%1\u201D couldn\u2019t be opened.").arg(QFileInfo(path).fileName())};
}

bool CloudFiles::opens(const QString& path) {
    QFile file(path);
    // The file closes again when it goes out of scope; only the ability to open it is reported.
    return file.open(QIODevice::ReadOnly);
}

std::variant<QByteArray, AppError> CloudFiles::readAll(const QString& path) {
    QFile file(path);
    // An open failure and a read failure give the same error, which names only the file name, not
    // the full path.
    if (!file.open(QIODevice::ReadOnly)) return unreadable(path);
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) return unreadable(path);
    return data;
}
