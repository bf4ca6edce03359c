/*
 * Idle decoders are handed out under the mutex; a new one is created outside it, so a slow model
 * load never blocks other callers.
 */
#include "platform/linux/PocketSphinxDecoderPool.h"

std::unique_ptr<PocketSphinxDecoder> PocketSphinxDecoderPool::acquire(QString* error) {
    {
        QMutexLocker locker(&m_mutex);
        if (!m_idle.empty()) {
            std::unique_ptr<PocketSphinxDecoder> decoder = std::move(m_idle.back());
            m_idle.pop_back();
            return decoder;
        }
    }
    return PocketSphinxDecoder::create(m_model, error);
}

void PocketSphinxDecoderPool::release(std::unique_ptr<PocketSphinxDecoder> decoder) {
    if (!decoder || decoder->searchWasExtended()) return;
    // Resets the decoder to time 0 before anyone else can take it.
    decoder->begin();
    QMutexLocker locker(&m_mutex);
    if (m_idle.size() < kKeptDecoders) m_idle.push_back(std::move(decoder));
}
