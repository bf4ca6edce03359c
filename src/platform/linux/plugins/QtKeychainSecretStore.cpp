/*
 * Runs each secret-store request as a QtKeychain job on a dedicated worker thread, and blocks the
 * caller until the job answers, stop() answers for it, or a bounded wait runs out. run() registers
 * a shared Pending record, posts the job to the worker and waits on the record's semaphore. Both
 * the job's finished handler and stop() call answer(), and only the first one sets the outcome.
 * update() and add() read the entry before writing it, so each makes two round trips to the
 * worker. Once stop() has run, every later run() returns kNotAvailable without starting a job.
 */
#include "platform/linux/plugins/QtKeychainSecretStore.h"

#include <QMutex>
#include <QSemaphore>
#include <qt6keychain/keychain.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace {
// A read that waits for a password prompt nobody answers must not hang its caller.
constexpr int kReadWaitMilliseconds = SecretStore::kAnswerWaitSeconds * 1000;

// Any QtKeychain error other than the four named ones becomes kInternal.
int statusForError(QKeychain::Error error) {
    switch (error) {
    case QKeychain::NoError: return SecretStore::kSuccess;
    case QKeychain::EntryNotFound: return SecretStore::kItemNotFound;
    case QKeychain::AccessDeniedByUser: return SecretStore::kUserCanceled;
    case QKeychain::AccessDenied: return SecretStore::kInteractionNotAllowed;
    case QKeychain::NoBackendAvailable: return SecretStore::kNotAvailable;
    default: return SecretStore::kInternal;
    }
}
}  // namespace

// Shared by the caller and the worker: the caller may stop waiting before the job finishes.
struct QtKeychainSecretStore::Pending {
    QMutex mutex;
    bool answered = false;  // the first answer (the job's or stop()'s) wins
    JobOutcome outcome;
    // Released only by the first answer, so the waiting caller wakes exactly once.
    QSemaphore done;

    void answer(JobOutcome result) {
        {
            QMutexLocker locker(&mutex);
            if (answered) return;
            answered = true;
            outcome = std::move(result);
        }
        done.release();
    }
};

QtKeychainSecretStore::QtKeychainSecretStore() {
    m_thread.setObjectName(QStringLiteral("SecretStore"));
    // Made without a parent so that it can move to the thread; the finished connection deletes it
    // on that thread once the thread ends.
    m_worker = new QObject();
    m_worker->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

QtKeychainSecretStore::~QtKeychainSecretStore() {
    stop();
}

// Answers every pending call before the thread is quit and joined, so callers blocked in run()
// wake with kNotAvailable even if their jobs never finish.
void QtKeychainSecretStore::stop() {
    {
        QMutexLocker locker(&m_pendingLock);
        m_stopped = true;
        for (const std::shared_ptr<Pending>& pending : m_pending) pending->answer(JobOutcome{kNotAvailable, {}, {}});
        m_pending.clear();
    }
    m_thread.quit();
    m_thread.wait();
}

QtKeychainSecretStore::JobOutcome QtKeychainSecretStore::run(const std::function<QKeychain::Job*()>& makeJob,
                                                             Wait wait) {
    auto pending = std::make_shared<Pending>();
    {
        QMutexLocker locker(&m_pendingLock);
        if (m_stopped) return JobOutcome{kNotAvailable, {}, {}};
        m_pending.push_back(pending);
    }
    // The lambda holds pending by shared_ptr, so the finished handler can still answer after the
    // caller has timed out and dropped it from m_pending.
    QMetaObject::invokeMethod(m_worker, [this, makeJob, pending] {
        QKeychain::Job* job = makeJob();
        job->setAutoDelete(true);
        // The job must not fall back to the library's insecure storage when no keychain backend is
        // usable.
        job->setInsecureFallback(false);
        QObject::connect(job, &QKeychain::Job::finished, job, [pending](QKeychain::Job* finished) {
            JobOutcome outcome{statusForError(finished->error()), {}, {}};
            if (finished->error() != QKeychain::NoError) outcome.problem = finished->errorString();
            if (auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(finished)) outcome.data = reader->binaryData();
            pending->answer(std::move(outcome));
        });
        job->start();
    });
    // A bounded wait lasts kAnswerWaitSeconds seconds; -1 blocks until an answer comes.
    const bool answered = pending->done.tryAcquire(1, wait == Wait::bounded ? kReadWaitMilliseconds : -1);
    {
        QMutexLocker locker(&m_pendingLock);
        m_pending.erase(std::remove(m_pending.begin(), m_pending.end(), pending), m_pending.end());
    }
    // On timeout the job keeps running, and its later answer goes into a record that nobody reads.
    if (!answered) return JobOutcome{kNoAnswer, {}, {}};
    // The outcome was written under this mutex in answer(), so it is read under the same mutex.
    QMutexLocker locker(&pending->mutex);
    return pending->outcome;
}

SecretStore::ReadResult QtKeychainSecretStore::read(const SecretItemQuery& query) {
    return read(query, Wait::bounded);
}

SecretStore::ReadResult QtKeychainSecretStore::read(const SecretItemQuery& query, Wait wait) {
    // Queries with an access group are refused with kMissingEntitlement before any job starts.
    if (query.accessGroup) return ReadResult{kMissingEntitlement, std::nullopt};
    const JobOutcome outcome = run(
        [query] {
            auto* job = new QKeychain::ReadPasswordJob(query.service);
            job->setKey(query.account);
            return job;
        },
        wait);
    if (outcome.status != kSuccess) return ReadResult{outcome.status, std::nullopt, outcome.problem};
    return ReadResult{kSuccess, outcome.data, {}};
}

// Writes wait without a limit, and the status is the job's own.
int QtKeychainSecretStore::write(const SecretItemQuery& query, const QByteArray& data) {
    return run(
               [query, data] {
                   auto* job = new QKeychain::WritePasswordJob(query.service);
                   job->setKey(query.account);
                   job->setBinaryData(data);
                   return job;
               },
               Wait::untilAnswered)
        .status;
}

int QtKeychainSecretStore::update(const SecretItemQuery& query, const QByteArray& data) {
    if (query.accessGroup) return kMissingEntitlement;
    // Only overwrites an entry that exists: any status from the read other than kSuccess, such as
    // kItemNotFound, is returned instead of writing.
    const ReadResult existing = read(query, Wait::untilAnswered);
    if (existing.status != kSuccess) return existing.status;
    return write(query, data);
}

int QtKeychainSecretStore::add(const SecretItemQuery& query, const QByteArray& data) {
    if (query.accessGroup) return kMissingEntitlement;
    // Writes only when the read reports kItemNotFound; an entry that is found gives
    // kDuplicateItem.
    const ReadResult existing = read(query, Wait::untilAnswered);
    if (existing.status == kSuccess) return kDuplicateItem;
    if (existing.status != kItemNotFound) return existing.status;
    return write(query, data);
}

int QtKeychainSecretStore::remove(const SecretItemQuery& query) {
    if (query.accessGroup) return kMissingEntitlement;
    return run(
               [query] {
                   auto* job = new QKeychain::DeletePasswordJob(query.service);
                   job->setKey(query.account);
                   return job;
               },
               Wait::untilAnswered)
        .status;
}

// The plugin's entry points (see KeychainPluginSecretStore in the core library).
extern "C" Q_DECL_EXPORT SecretStore* vellicorCreateKeychainSecretStore() {
    return new QtKeychainSecretStore();
}

// Expects a store made by vellicorCreateKeychainSecretStore, and stops it without deleting it.
extern "C" Q_DECL_EXPORT void vellicorStopKeychainSecretStore(SecretStore* store) {
    static_cast<QtKeychainSecretStore*>(store)->stop();
}
