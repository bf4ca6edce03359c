#pragma once

#include "platform/SpeechRecognizer.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

// A buffer request of the PocketSphinx backend: the audio tap appends captured blocks to a
// bounded queue that one decoding thread empties. append() never waits for the decoder;
// when the decoder falls more than kMaximumPendingSeconds behind, new blocks are dropped.
class PocketSphinxBufferRequest final : public SpeechAudioBufferRequest {
public:
    static constexpr double kMaximumPendingSeconds = 20;

    void append(const AudioBuffer& buffer) override;
    void endAudio() override;

    // For the decoding thread.
    struct Batch {
        std::deque<AudioBuffer> buffers;
        bool ended = false;
    };
    // Waits until audio arrived, the audio ended or `stop` holds; takes what is queued.
    Batch take(const std::function<bool()>& stop);
    void wakeUp();
    // True for the first caller only: a request is recognized once.
    bool claim() { return !m_claimed.exchange(true); }
    qint64 droppedBuffers() const { return m_dropped.load(); }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::deque<AudioBuffer> m_pending;
    double m_pendingSeconds = 0;
    bool m_ended = false;
    std::atomic<bool> m_claimed{false};
    std::atomic<qint64> m_dropped{0};
};
