#pragma once

#include "LoopbackHttpsServer.h"

#include "platform/Defaults.h"
#include "support/TestEnvironment.h"

#include <QMutex>
#include <QPointer>
#include <QThread>
#include <ostream>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>
#include <vector>
#include <optional>

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QByteArray& bytes, std::ostream* out) {
    *out << '"' << (bytes.size() > 300 ? bytes.left(300).toStdString() + "..." : bytes.toStdString()) << '"';
}

// Collects what a completion delivers on whatever thread it runs.
template <typename T>
class Delivered {
public:
    std::function<void(const T&)> callback() {
        return [this](const T& value) {
            QMutexLocker locker(&m_mutex);
            if (m_values.empty()) m_thread = QThread::currentThread();
            m_values.push_back(value);
        };
    }
    int count() const {
        QMutexLocker locker(&m_mutex);
        return int(m_values.size());
    }
    // Waits for the first delivery; false when none came.
    bool wait(int seconds = 60);
    // Once the first delivery came: waits until the thread it came on has ended that turn and
    // run what it posted meanwhile, and the background pool is idle. A second delivery from
    // the same cause would have come by then.
    bool settle() const { return TestEnvironment::waitForThreadToSettle(thread()); }
    // The thread of the first delivery (null before it, or once that thread has ended).
    QThread* thread() const {
        QMutexLocker locker(&m_mutex);
        return m_thread;
    }
    T value() const {
        QMutexLocker locker(&m_mutex);
        return m_values.front();
    }

private:
    mutable QMutex m_mutex;
    std::vector<T> m_values;
    QPointer<QThread> m_thread;
};

// A loopback HTTPS peer for the cloud clients: the server, the host and trust overrides
// that point the clients at it, private settings, a private temporary folder and the log.
class CloudPeerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A file of `size` bytes (a repeated pattern) in the test's folder.
    QUrl writeFile(const QString& name, qint64 size);
    QUrl writeBytes(const QString& name, const QByteArray& bytes);
    QString folder() const { return m_folder.path(); }

    QStringList logLines() const;
    // Fails when any log line holds one of the texts (keys, transcripts, reply bodies).
    void expectLogFreeOf(const QStringList& secrets) const;
    bool logContains(const QString& line) const { return logLines().contains(line); }
    // Caps the request time-out for replies the peer never sends (the time-out is then the
    // outcome), with room for a busy machine to deliver the request first; other replies get
    // no cap, so a slow reply is never taken for a time-out.
    static void capTimeoutFor(const QList<ScriptedReply>& replies);
    // Waits until the shared transport's network thread has ended its current turn and run
    // what was posted to it meanwhile, and the background pool is idle: a reply's handler
    // that ran there has done all it does by then.
    static bool settleNetworkThread();

    std::unique_ptr<LoopbackHttpsServer> server;
    Defaults standard;
    Defaults suite;

private:
    QTemporaryDir m_folder;
    mutable QMutex m_logMutex;
    QStringList m_log;
};

template <typename T>
bool Delivered<T>::wait(int seconds) {
    return TestEnvironment::waitUntil([this] { return count() > 0; }, std::chrono::seconds(seconds));
}
