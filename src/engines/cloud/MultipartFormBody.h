#pragma once

#include <QByteArray>
#include <QString>

struct HttpRequest;

// A multipart/form-data body, parts in the order they are appended. Each part is "--boundary"
// CRLF, its headers, a blank line, its data and CRLF; the body closes with "--boundary--" CRLF.
// One part may take its data from a file: that part's data is never held, the request sends the
// file's bytes between the form's bytes before and after it as they leave.
class MultipartFormBody {
public:
    explicit MultipartFormBody(QByteArray boundary);

    QByteArray contentType() const;
    void appendField(const QByteArray& name, const QByteArray& value);
    void appendPart(const QByteArray& name, const QByteArray& contentType, const QByteArray& data);
    // The part's data is the file at `path` as it is when the request is sent.
    void appendFile(const QByteArray& name, const QString& fileName, const QByteArray& contentType, const QString& path);
    // Closes the body and makes it `request`'s.
    void finishInto(HttpRequest& request);

    // A value for a quoted header parameter: line breaks and quotation marks are
    // percent-encoded (as browsers do), so a file name cannot end the header early.
    static QByteArray quotedParameter(const QString& value);

private:
    void openPart(const QByteArray& disposition, const QByteArray& contentType);
    // Where the next bytes go: before the file's part data, or after it once it is appended.
    QByteArray& end() { return m_filePath.isEmpty() ? m_beforeFile : m_afterFile; }

    QByteArray m_boundary;
    QByteArray m_beforeFile;
    QString m_filePath;
    QByteArray m_afterFile;
};
