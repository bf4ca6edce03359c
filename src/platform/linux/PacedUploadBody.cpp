#include "platform/linux/PacedUploadBody.h"

#include <algorithm>
#include <cstring>

std::unique_ptr<PacedUploadBody> PacedUploadBody::fromFile(const QString& path) {
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) return nullptr;
    const qint64 size = file->size();
    return std::unique_ptr<PacedUploadBody>(new PacedUploadBody(std::move(file), size));
}

PacedUploadBody::PacedUploadBody(QByteArray bytes) : m_bytes(std::move(bytes)), m_size(m_bytes.size()) {
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

PacedUploadBody::PacedUploadBody(std::unique_ptr<QFile> file, qint64 size) : m_file(std::move(file)), m_size(size) {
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
    // A rewind sends the body again, on a connection of its own.
    m_allowance = kWindowBytes;
    return !m_file || m_file->seek(position);
}

qint64 PacedUploadBody::readData(char* data, qint64 maxSize) {
    const qint64 length = std::min({maxSize, m_allowance, m_size - pos()});
    if (length <= 0) return 0;
    qint64 read = length;
    if (m_file) {
        if (m_file->pos() != pos() && !m_file->seek(pos())) return -1;
        read = m_file->read(data, length);
        if (read <= 0) return -1;  // the file ended or failed before its size
    } else {
        std::memcpy(data, m_bytes.constData() + pos(), size_t(length));
    }
    m_allowance -= read;
    return read;
}
