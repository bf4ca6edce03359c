#include "engines/cloud/MultipartFormBody.h"

MultipartFormBody::MultipartFormBody(QByteArray boundary, qsizetype expectedSize) : m_boundary(std::move(boundary)) {
    m_body.reserve(expectedSize + 1024);
}

QByteArray MultipartFormBody::contentType() const {
    return QByteArrayLiteral("multipart/form-data; boundary=") + m_boundary;
}

void MultipartFormBody::openPart(const QByteArray& disposition, const QByteArray& contentType) {
    m_body += "--" + m_boundary + "\r\n";
    m_body += "Content-Disposition: form-data; " + disposition + "\r\n";
    if (!contentType.isEmpty()) m_body += "Content-Type: " + contentType + "\r\n";
    m_body += "\r\n";
}

void MultipartFormBody::appendField(const QByteArray& name, const QByteArray& value) {
    appendPart(name, {}, value);
}

void MultipartFormBody::appendPart(const QByteArray& name, const QByteArray& contentType, const QByteArray& data) {
    openPart("name=\"" + name + "\"", contentType);
    m_body += data;
    m_body += "\r\n";
}

void MultipartFormBody::appendFile(const QByteArray& name, const QString& fileName, const QByteArray& contentType,
                                   const QByteArray& data) {
    openPart("name=\"" + name + "\"; filename=\"" + quotedParameter(fileName) + "\"", contentType);
    m_body += data;
    m_body += "\r\n";
}

QByteArray MultipartFormBody::finish() {
    m_body += "--" + m_boundary + "--\r\n";
    return std::move(m_body);
}

QByteArray MultipartFormBody::quotedParameter(const QString& value) {
    QByteArray escaped;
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
