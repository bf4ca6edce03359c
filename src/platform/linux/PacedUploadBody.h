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
// A body is bytes in memory, or a file's bytes between bytes in memory before and after them
// (a form's head and tail around its file): the file is read as its bytes are needed, so a
// large one is never held whole.
//
// Random access, so the network layer can rewind it to send it again on a new connection.
class PacedUploadBody : public QIODevice {
public:
    // How far reading may run ahead of the bytes that left.
    static constexpr qint64 kWindowBytes = 512 * 1024;

    // `before`, the file's bytes and `after`; null when the file cannot be read.
    static std::unique_ptr<PacedUploadBody> aroundFile(QByteArray before, const QString& path, QByteArray after);
    explicit PacedUploadBody(QByteArray bytes);

    // `bytes` more left for the server: as many more may be read.
    void passedOn(qint64 bytes);
    // The file was not the size it had when the body was made, once its bytes were read: its
    // end came early, or it had grown.
    bool fileChanged() const { return m_fileChanged; }

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }
    bool seek(qint64 position) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    PacedUploadBody(QByteArray before, std::unique_ptr<QFile> file, QByteArray after);
    // Up to `length` bytes of the file from its byte `offset` on; -1 once it proves changed.
    qint64 readFile(char* data, qint64 offset, qint64 length);

    QByteArray m_before;
    std::unique_ptr<QFile> m_file;  // none for a body in memory
    qint64 m_fileSize = 0;           // as it was when the body was made
    QByteArray m_after;
    qint64 m_size = 0;
    qint64 m_allowance = kWindowBytes;  // what may be read before more leaves
    bool m_fileChanged = false;
};
