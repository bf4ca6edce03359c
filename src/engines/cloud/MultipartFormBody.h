#pragma once

#include <QByteArray>
#include <QString>

// A multipart/form-data body built in memory, parts in the order they are appended.
// Each part is "--boundary" CRLF, its headers, a blank line, its data and CRLF; finish()
// closes the body with "--boundary--" CRLF.
class MultipartFormBody {
public:
    // Reserves room for `expectedSize` bytes so that large audio is copied only once.
    explicit MultipartFormBody(QByteArray boundary, qsizetype expectedSize = 0);

    QByteArray contentType() const;
    void appendField(const QByteArray& name, const QByteArray& value);
    void appendPart(const QByteArray& name, const QByteArray& contentType, const QByteArray& data);
    void appendFile(const QByteArray& name, const QString& fileName, const QByteArray& contentType,
                    const QByteArray& data);
    QByteArray finish();

    // A value for a quoted header parameter: line breaks and quotation marks are
    // percent-encoded (as browsers do), so a file name cannot end the header early.
    static QByteArray quotedParameter(const QString& value);

private:
    void openPart(const QByteArray& disposition, const QByteArray& contentType);

    QByteArray m_boundary;
    QByteArray m_body;
};
