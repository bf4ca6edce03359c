#pragma once

#include "platform/HttpTransport.h"

#include <QMutex>
#include <QPointer>
#include <atomic>
#include <memory>

class GzipReplyDecoder;
class PacedUploadBody;
struct QtHttpLane;
class QtHttpEngine;
class QNetworkReply;
class QTimer;

// One request of QtHttpTransport. resume() and cancel() may be called from any thread;
// the work happens on the engine's thread, and the completion runs there exactly once.
class QtHttpTask : public HttpTask, public std::enable_shared_from_this<QtHttpTask> {
public:
    QtHttpTask(QtHttpEngine* engine, HttpRequest request, HttpTransport::Completion completion);
    ~QtHttpTask() override;

    void resume() override;
    void cancel() override;

    const HttpRequest& request() const { return m_request; }
    bool isCancelRequested() const { return m_cancelRequested.load(); }
    // Delivers the outcome unless one was delivered already.
    void complete(const HttpResponse& response);

    // Engine-thread state.
    QPointer<QNetworkReply> reply;
    QPointer<QTimer> timer;
    QPointer<PacedUploadBody> upload;  // the request's body, while the reply holds it
    bool timedOut = false;
    bool tooLarge = false;
    bool unreadable = false;  // a compressed body that does not inflate
    std::unique_ptr<GzipReplyDecoder> decoder;  // set when the body arrives compressed
    std::shared_ptr<QtHttpLane> lane;  // held from the start until the request is over
    QByteArray body;  // the reply body as far as it has arrived (inflated)

private:
    QtHttpEngine* m_engine;
    HttpRequest m_request;
    HttpTransport::Completion m_completion;
    std::atomic<bool> m_resumed{false};
    std::atomic<bool> m_cancelRequested{false};
    std::atomic<bool> m_completed{false};
};
