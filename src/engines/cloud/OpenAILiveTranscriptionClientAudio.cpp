// The audio path of the live client: conversion on the tap thread, and the queue that holds
// converted audio until the service is ready.
#include "engines/cloud/OpenAILiveTranscriptionClient.h"

#include "engines/cloud/RealtimeAudioConverter.h"

#include <QJsonObject>

namespace {
QJsonObject appendMessage(const QByteArray& chunk) {
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("input_audio_buffer.append")},
                       {QStringLiteral("audio"), QString::fromLatin1(chunk.toBase64())}};
}
}  // namespace

void OpenAILiveTranscriptionClient::appendAudio(const AudioBuffer& buffer) {
    std::optional<QByteArray> bytes = convertForRealtime(buffer);
    if (!bytes || bytes->isEmpty()) return;
    post([this, chunk = std::move(*bytes)] { sendAudioChunk(chunk); });
}

std::optional<QByteArray> OpenAILiveTranscriptionClient::convertForRealtime(const AudioBuffer& buffer) {
    QMutexLocker locker(&m_converterLock);
    // The key is a function of the format alone, so it is only formed when the format changes.
    if (!m_converter || !(buffer.format == m_converterSourceFormat)) {
        // A converter that cannot be made is remembered as none; the next buffer tries again.
        m_converter = RealtimeAudioConverter::make(buffer.format);
        m_converterSourceFormat = buffer.format;
        m_converterSourceDescription = RealtimeAudioConverter::sourceDescription(buffer.format);
    }
    if (!m_converter) return std::nullopt;
    QByteArray bytes = m_converter->convert(buffer);
    if (bytes.isEmpty()) return std::nullopt;
    return bytes;
}

void OpenAILiveTranscriptionClient::sendAudioChunk(const QByteArray& bytes) {
    if (m_isCancelled || m_isFinishing) return;
    if (m_isReady) {
        sendJSON(appendMessage(bytes));
        return;
    }
    m_pendingAudio.push_back(bytes);
    m_pendingAudioBytes += bytes.size();
    // Keep the newest audio: the oldest chunks go first, the one just added last.
    while (m_pendingAudioBytes > kMaximumPendingAudioBytes && !m_pendingAudio.empty()) {
        m_pendingAudioBytes -= m_pendingAudio.front().size();
        m_pendingAudio.pop_front();
    }
}

void OpenAILiveTranscriptionClient::flushPendingAudio() {
    const std::deque<QByteArray> chunks = std::exchange(m_pendingAudio, {});
    m_pendingAudioBytes = 0;
    for (const QByteArray& chunk : chunks) sendJSON(appendMessage(chunk));
}
