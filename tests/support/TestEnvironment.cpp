#include "support/TestEnvironment.h"

#include "platform/MainQueue.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtWidgets/qtestsupport_widgets.h>
#include <algorithm>
#include <atomic>
#include <memory>

void TestEnvironment::usePrivateHome(const QString& root) {
    const QString runtime = root + QStringLiteral("/runtime");
    const struct {
        const char* name;
        QString path;
    } folders[] = {
        {"HOME", root + QStringLiteral("/home")},
        {"XDG_CONFIG_HOME", root + QStringLiteral("/home/.config")},
        {"XDG_DATA_HOME", root + QStringLiteral("/home/.local/share")},
        {"XDG_CACHE_HOME", root + QStringLiteral("/home/.cache")},
        {"XDG_RUNTIME_DIR", runtime},
    };
    for (const auto& folder : folders) {
        QDir().mkpath(folder.path);
        qputenv(folder.name, folder.path.toUtf8());
    }
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void TestEnvironment::pointHomeAt(QProcessEnvironment& environment, const QString& home) {
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
}

void TestEnvironment::stopProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(kPatienceMilliseconds)) {
        process.kill();
        process.waitForFinished();
    }
}

bool TestEnvironment::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

bool TestEnvironment::waitForWindowExposed(QWidget* widget, std::chrono::milliseconds timeout) {
    return QTest::qWaitForWindowExposed(widget, int(timeout.count()));
}

bool TestEnvironment::waitForWindowActive(QWidget* widget, std::chrono::milliseconds timeout) {
    return QTest::qWaitForWindowActive(widget, int(timeout.count()));
}

bool TestEnvironment::waitForPostedWork(std::chrono::milliseconds timeout) {
    // Posted events run in the order they were posted: a marker posted now runs after them.
    auto reached = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [reached] { *reached = true; }, Qt::QueuedConnection);
    return waitUntil([reached] { return *reached; }, timeout);
}

namespace {
// Runs `start` on the event loop of `thread` with an object that lives there; `start` calls
// the function it is given once it is done. True when that happened within `timeout`.
bool runOnThread(QThread* thread, const std::function<void(QObject* context, std::function<void()> done)>& start,
                 std::chrono::milliseconds timeout) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto* context = new QObject;
    context->moveToThread(thread);
    QMetaObject::invokeMethod(
        context, [context, start, done] { start(context, [done] { *done = true; }); }, Qt::QueuedConnection);
    const bool ran = TestEnvironment::waitUntil([done] { return done->load(); }, timeout);
    context->deleteLater();  // by the thread's own loop, with any timer of it not yet fired
    return ran;
}

bool runPostedWorkOn(QThread* thread, std::chrono::milliseconds timeout) {
    return runOnThread(thread, [](QObject*, std::function<void()> done) { done(); }, timeout);
}
}  // namespace

bool TestEnvironment::waitForThreadToSettle(QThread* thread, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    auto left = [&deadline] { return std::chrono::milliseconds(deadline.remainingTime()); };
    // A thread of the pool has ended its turn once the pool is idle. Another thread with an
    // event loop: a first marker runs once its current turn is over, a second one after what
    // that turn posted there.
    const QList<QThreadPool*> pools = MainQueue::backgroundPools();
    const bool pooled = std::any_of(pools.begin(), pools.end(), [thread](QThreadPool* pool) { return pool->contains(thread); });
    if (thread && thread != QThread::currentThread() && !pooled) {
        if (!runPostedWorkOn(thread, left()) || !runPostedWorkOn(thread, left())) return false;
    }
    return waitForBackgroundWork(left());
}

bool TestEnvironment::waitForBackgroundWork(std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    // Queued work waits only while every thread of the pool is busy, so no active thread
    // means none is queued either.
    const auto idle = [] {
        for (QThreadPool* pool : MainQueue::backgroundPools())
            if (pool->activeThreadCount() != 0) return false;
        return true;
    };
    return waitUntil(idle, timeout) &&
           waitForPostedWork(std::chrono::milliseconds(deadline.remainingTime()));
}

bool TestEnvironment::joinBackgroundWork(std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    for (QThreadPool* pool : MainQueue::backgroundPools())
        if (!pool->waitForDone(int(std::max<qint64>(0, deadline.remainingTime())))) return false;
    return true;
}

bool TestEnvironment::runTimeline(const std::vector<TimedStep>& steps, std::chrono::milliseconds timeout) {
    QObject context;  // the steps' timers end with it, also when the timeline runs out of time
    auto remaining = std::make_shared<size_t>(steps.size());
    std::chrono::milliseconds last{0};
    for (const TimedStep& step : steps) {
        last = std::max(last, step.at);
        QTimer::singleShot(step.at, Qt::PreciseTimer, &context, [remaining, run = step.run] {
            run();
            --*remaining;
        });
    }
    return waitUntil([remaining] { return *remaining == 0; }, last + timeout);
}

bool TestEnvironment::waitPast(std::chrono::milliseconds delay, std::chrono::milliseconds timeout) {
    return runTimeline({{delay, [] {}}}, timeout);
}

bool TestEnvironment::waitPast(std::chrono::milliseconds delay, QThread* thread, std::chrono::milliseconds timeout) {
    if (!thread || thread == QThread::currentThread()) return waitPast(delay, timeout);
    return runOnThread(
        thread,
        [delay](QObject* context, std::function<void()> done) {
            QTimer::singleShot(delay, Qt::PreciseTimer, context, std::move(done));
        },
        delay + timeout);
}

void TestEnvironment::spin(std::chrono::milliseconds duration) {
    QDeadlineTimer deadline(duration);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

bool TestEnvironment::hasService(const char* environmentVariable) {
    return !qEnvironmentVariableIsEmpty(environmentVariable);
}

QString TestEnvironment::fixtures() { return QStringLiteral(VELLICOR_SOURCE_DIR "/tests/fixtures"); }

bool TestEnvironment::writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}
