#include "platform/linux/PacedUploadBody.h"

#include <algorithm>
#include <cstring>

std::unique_ptr<PacedUploadBody> PacedUploadBody::aroundFile(QByteArray before, const QString& path, QByteArray after) {
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) return nullptr;
    return std::unique_ptr<PacedUploadBody>(new PacedUploadBody(std::move(before), std::move(file), std::move(after)));
}

PacedUploadBody::PacedUploadBody(QByteArray bytes) : m_before(std::move(bytes)), m_size(m_before.size()) {
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

PacedUploadBody::PacedUploadBody(QByteArray before, std::unique_ptr<QFile> file, QByteArray after)
    : m_before(std::move(before)), m_file(std::move(file)), m_fileSize(m_file->size()), m_after(std::move(after)),
      m_size(m_before.size() + m_fileSize + m_after.size()) {
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void PacedUploadBody::passedOn(qint64 bytes) {
    if (bytes <= 0 || m_allowance >= kWindowBytes) return;
    m_allowance = std::min(kWindowBytes, m_allowance + bytes);
    // The network layer, finding nothing to read, waits for this before it asks again.
    if (pos() < m_size) emit readyRead();
}

bool PacedUploadBody::seek(qint64 position) {
    if (!QIODevice::seek(position)) return false;
    // A rewind sends the body again, on a connection of its own. (The file follows at the
    // next read.)
    m_allowance = kWindowBytes;
    return true;
}

qint64 PacedUploadBody::readFile(char* data, qint64 offset, qint64 length) {
    if (m_file->pos() != offset && !m_file->seek(offset)) return -1;
    const qint64 read = m_file->read(data, length);
    if (read < 0) return -1;
    // A plain file gives all that is asked, short of its end: less means it ended early. With
    // its last bytes read, it must be no longer than it was either.
    if (read == length && (offset + read < m_fileSize || m_file->size() == m_fileSize)) return read;
    m_fileChanged = true;
    return -1;
}

qint64 PacedUploadBody::readData(char* data, qint64 maxSize) {
    const qint64 length = std::min({maxSize, m_allowance, m_size - pos()});
    if (length <= 0) return 0;
    const qint64 fileStart = m_before.size();
    const qint64 fileEnd = fileStart + m_fileSize;
    qint64 done = 0;
    while (done < length) {
        const qint64 at = pos() + done;
        qint64 step = 0;
        if (at < fileStart) {
            step = std::min(length - done, fileStart - at);
            std::memcpy(data + done, m_before.constData() + at, size_t(step));
        } else if (at < fileEnd) {
            step = readFile(data + done, at - fileStart, std::min(length - done, fileEnd - at));
            if (step < 0) return -1;
        } else {
            step = std::min(length - done, m_size - at);
            std::memcpy(data + done, m_after.constData() + (at - fileEnd), size_t(step));
        }
        done += step;
    }
    m_allowance -= done;
    return done;
}
