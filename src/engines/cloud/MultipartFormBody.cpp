/*
 * Builds a multipart/form-data body in two byte buffers: everything before the one file part's
 * data, and everything after it. end() picks the buffer by whether a file path has been set, so
 * appendFile moves all later writes to the after buffer. finishInto then moves both buffers and
 * the path into the request, which sends the file's bytes between them.
 */
#include "engines/cloud/MultipartFormBody.h"

#include "platform/HttpTransport.h"

MultipartFormBody::MultipartFormBody(QByteArray boundary) : m_boundary(std::move(boundary)) {}

QByteArray MultipartFormBody::contentType() const {
    return QByteArrayLiteral("multipart/form-data; boundary=") + m_boundary;
}

void MultipartFormBody::openPart(const QByteArray& disposition, const QByteArray& contentType) {
    // Each part opens with its boundary line, then its headers, then a blank line.
    end() += "--" + m_boundary + "\r\n";
    end() += "Content-Disposition: form-data; " + disposition + "\r\n";
    if (!contentType.isEmpty()) end() += "Content-Type: " + contentType + "\r\n";
    end() += "\r\n";
}

void MultipartFormBody::appendField(const QByteArray& name, const QByteArray& value) {
    appendPart(name, {}, value);
}

void MultipartFormBody::appendPart(const QByteArray& name, const QByteArray& contentType, const QByteArray& data) {
    openPart("name=\"" + name + "\"", contentType);
    end() += data;
    end() += "\r\n";
}

void MultipartFormBody::appendFile(const QByteArray& name, const QString& fileName, const QByteArray& contentType,
                                   const QString& path) {
    Q_ASSERT(m_filePath.isEmpty());
    openPart("name=\"" + name + "\"; filename=\"" + quotedParameter(fileName) + "\"", contentType);
    m_filePath = path;
    // This CRLF, which ends the file part, is the first byte of the after buffer, so on the wire
    // it follows the file's data.
    end() += "\r\n";
}

void MultipartFormBody::finishInto(HttpRequest& request) {
    // The closing delimiter is the boundary with two trailing hyphens.
    end() += "--" + m_boundary + "--\r\n";
    request.body = std::move(m_beforeFile);
    request.bodyFilePath = std::move(m_filePath);
    request.bodyAfterFile = std::move(m_afterFile);
}

QByteArray MultipartFormBody::quotedParameter(const QString& value) {
    QByteArray escaped;
    // Escaping works on UTF-8 bytes, so multibyte characters pass unchanged; e.g. a"b becomes
    // a%22b.
    for (char c : value.toUtf8()) {
        switch (c) {
        case '\n': escaped += "%0A"; break;
        case '\r': escaped += "%0D"; break;
        case '"': escaped += "%22"; break;
        default: escaped += c; break;
        }
    }
    return escaped;
}
