#pragma once

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <memory>

// A request body that the network layer may read only a little ahead of what has left for the
// server. Given a whole file or buffer, Qt (6.4) writes all of it into the relay's tunnel at
// once, whose write buffer has no bound: the body would sit in memory, and count as sent long
// before it went out. Paced, at most kWindowBytes of it are on their way inside the process.
//
// Random access, so the network layer can rewind it to send it again on a new connection.
class PacedUploadBody : public QIODevice {
public:
    // How far reading may run ahead of the bytes that left.
    static constexpr qint64 kWindowBytes = 512 * 1024;

    // The file's bytes, read as they are needed; null when the file cannot be read.
    static std::unique_ptr<PacedUploadBody> fromFile(const QString& path);
    explicit PacedUploadBody(QByteArray bytes);

    // `bytes` more left for the server: as many more may be read.
    void passedOn(qint64 bytes);

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }
    bool seek(qint64 position) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    PacedUploadBody(std::unique_ptr<QFile> file, qint64 size);

    std::unique_ptr<QFile> m_file;  // or
    QByteArray m_bytes;
    qint64 m_size = 0;
    qint64 m_allowance = kWindowBytes;  // what may be read before more leaves
};
