/*
 * These are test doubles for the local Whisper engine: the engine answers `transcribe` from a
 * queue of scripted results and records each call's sample count and options, and the factory
 * builds engines through `make` while counting requests and recording their model ids. Both hold
 * every call at a ModelThreadGate, so a test can close the gate, see calls blocked through
 * `waiting()`, and then open the gate or cancel the call. The engine records a call before it
 * reaches the gate, so a cancelled call still appears in `calls`.
 */
#pragma once

#include "engines/local/LocalWhisperClient.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

// A gate that a model-thread call waits at until the test opens it or the call is cancelled.
class ModelThreadGate {
public:
    // The gate is open by default, so calls pass straight through unless a test closes it.
    explicit ModelThreadGate(bool open = true) : m_open(open) {}
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // Closing sends no notification, since waiters only ever wait for the gate to open.
    void close() {
        std::lock_guard lock(m_mutex);
        m_open = false;
    }
    // False when `isCancelled` answered true first.
    bool pass(const std::function<bool()>& isCancelled) {
        // The count goes up before the mutex is taken, so `waiting()` also counts a caller still
        // blocked on the lock; both exits decrement it.
        ++m_waiting;
        std::unique_lock lock(m_mutex);
        while (!m_open) {
            if (isCancelled && isCancelled()) {
                --m_waiting;
                return false;
            }
            // The bounded 2 ms wait lets cancellation be noticed: `isCancelled` cannot signal the
            // condition variable, so it is polled on each round.
            m_changed.wait_for(lock, std::chrono::milliseconds(2));
        }
        --m_waiting;
        return true;
    }
    int waiting() const { return m_waiting; }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open;
    std::atomic<int> m_waiting{0};
};

// An engine whose decodes answer from a script, recording what they were given.
class ScriptedWhisperEngine : public LocalWhisperEngine {
public:
    struct Call {
        size_t sampleCount = 0;
        WhisperDecodingOptions options;
    };

    std::optional<int> firstSpecialToken() const override { return hasTokenizer ? std::optional<int>(special) : std::nullopt; }
    // One token per character: its code point.
    std::vector<int> encode(const QString& text) const override {
        std::vector<int> tokens;
        // QChar iterates UTF-16 units, so a character outside the Basic Multilingual Plane becomes
        // two tokens.
        for (QChar c : text) tokens.push_back(c.unicode());
        return tokens;
    }
    QStringList supportedLanguageCodes() const override { return {QStringLiteral("en"), QStringLiteral("de")}; }
    WhisperExpected<std::vector<WhisperResult>> transcribe(const std::vector<float>& samples, const WhisperDecodingOptions& options,
                                                           const std::function<bool()>& isCancelled) const override {
        {
            std::lock_guard lock(mutex);
            // The call is recorded before the gate, so a call that is later cancelled still shows.
            calls.push_back({samples.size(), options});
        }
        if (!gate.pass(isCancelled)) return WhisperError{WhisperError::Code::cancelled, QStringLiteral("cancelled")};
        std::lock_guard lock(mutex);
        // With an empty script, every call yields an empty result list.
        if (answers.empty()) return std::vector<WhisperResult>{};
        auto answer = answers.front();
        // The last answer is never popped, so every later call repeats it.
        if (answers.size() > 1) answers.pop_front();
        return answer;
    }

    static WhisperResult result(const QString& text, float start = 0.0f, float end = 1.0f) {
        WhisperResult result;
        result.text = text;
        WhisperSegment segment;
        segment.text = text;
        segment.start = start;
        segment.end = end;
        result.segments.push_back(segment);
        return result;
    }

    bool hasTokenizer = true;
    int special = 1000;
    // This mutex guards `answers` and `calls`; they are mutable because `transcribe` is const.
    mutable std::mutex mutex;
    mutable std::deque<std::vector<WhisperResult>> answers;  // the last one repeats
    mutable std::vector<Call> calls;
    mutable ModelThreadGate gate;
};

// A factory that hands out engines from `make`, waiting at its gate first; counts calls.
struct ScriptedFactory {
    ModelThreadGate gate;
    std::function<WhisperExpected<std::shared_ptr<LocalWhisperEngine>>(const QString& modelId)> make;
    std::atomic<int> calls{0};
    std::mutex mutex;
    QStringList requested;

    LocalWhisperEngineFactory factory() {
        // The lambda captures `this`, so the ScriptedFactory must outlive the factory it returns.
        return [this](const LocalWhisperEngineRequest& request) -> WhisperExpected<std::shared_ptr<LocalWhisperEngine>> {
            ++calls;
            {
                std::lock_guard lock(mutex);
                requested << request.modelId;
            }
            // Progress is reported before the gate, so a test can see it while the call is held.
            if (request.progress) request.progress(0.5);
            if (!gate.pass(request.isCancelled)) {
                return WhisperError{WhisperError::Code::cancelled, QStringLiteral("The Whisper model download was cancelled.")};
            }
            // `make` is called unchecked, so a test must set it before the gate lets a request
            // through.
            return make(request.modelId);
        };
    }
};
