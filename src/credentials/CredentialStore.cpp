/*
 * Keeps one API key per provider in the secret store, reading the group scope before the plain one
 * and writing under m_lock. Reads and presence probes are coalesced per provider: join publishes
 * one shared waiter list per key, runs the single ask on the keyring's thread and gives its answer
 * to every waiter. readKey blocks on a semaphore for at most kReadBound, while requestKeys and
 * requestPresence go through gather, which delivers all providers' answers once on the main
 * thread. Each successful save and every deleteKey detaches the flights in progress so that later
 * askers start fresh, then posts the change notification.
 */
#include "credentials/CredentialStore.h"

#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/PlatformTexts.h"
#include "platform/SecretStore.h"

#include <QSemaphore>
#include <QStringDecoder>
#include <algorithm>
#include <atomic>

namespace {
// When set, shared() hands out this store instead of the process-wide one; nothing here deletes
// it.
std::atomic<CredentialStore*> g_override{nullptr};

// The build's keyring access group: none on Linux, where the Secret Service has no groups.
constexpr const char* kBuildAccessGroup = "";
QMutex g_accessGroupMutex;
// Guarded by g_accessGroupMutex; when set, it replaces kBuildAccessGroup in accessGroup().
std::optional<QString> g_accessGroupForTesting;

// Counts gather requests not yet delivered on the main thread plus joined keyring asks still
// running, across all stores.
std::atomic<int> g_backgroundReads{0};

constexpr int kMinimumLengthForVisibleParts = 16;
const QString kBullets = QString(6, QChar(0x2022));
}  // namespace

CredentialStore& CredentialStore::shared() {
    if (CredentialStore* store = g_override.load()) return *store;
    // Function-local static initialisation runs once even under concurrent first calls; the
    // instance is never deleted, so asks still running keep a valid store.
    static CredentialStore* instance = new CredentialStore();  // deliberately leaked
    return *instance;
}

void CredentialStore::setSharedForTesting(CredentialStore* store) {
    g_override.store(store);
}

CredentialStore::CredentialStore(SecretStore* secrets) : m_secrets(secrets) {}

SecretStore& CredentialStore::secrets() const {
    // The fallback is looked up at each call, never cached in m_secrets.
    return m_secrets ? *m_secrets : SecretStore::shared();
}

QString CredentialStore::movingHint(APICredentialProvider provider) const {
    // The hint is asked with the plain-scope query, which carries no access group.
    return secrets().movingHint(baseQuery(provider, false));
}

std::optional<QString> CredentialStore::accessGroup() {
    QString value;
    {
        QMutexLocker locker(&g_accessGroupMutex);
        // The value is copied out under the lock and checked afterwards, so the lock covers only
        // the read.
        value = g_accessGroupForTesting.value_or(QString::fromUtf8(kBuildAccessGroup));
    }
    // Empty, or still holding an unexpanded "$(" such as "$(X).group", means no usable group.
    if (value.isEmpty() || value.contains(QLatin1String("$("))) return std::nullopt;
    return value;
}

void CredentialStore::setConfiguredAccessGroupForTesting(std::optional<QString> value) {
    QMutexLocker locker(&g_accessGroupMutex);
    g_accessGroupForTesting = std::move(value);
}

SecretItemQuery CredentialStore::baseQuery(APICredentialProvider provider, bool inGroupScope) const {
    SecretItemQuery query{service(), APICredentialProviders::rawValue(provider), std::nullopt};
    // Left as nothing outside the group scope; inside it, it is still nothing when accessGroup()
    // is unusable.
    if (inGroupScope) query.accessGroup = accessGroup();
    return query;
}

std::optional<QString> CredentialStore::read(APICredentialProvider provider, bool inGroupScope,
                                             std::optional<QString>* problem) const {
    // Without a usable group the group scope counts as not stored, the keyring is not asked and
    // m_refused stays as it was.
    if (inGroupScope && !accessGroup()) return std::nullopt;
    const SecretStore::ReadResult result = secrets().read(baseQuery(provider, inGroupScope));
    {
        QMutexLocker locker(&m_refusedLock);
        // A refusal marks the provider; a success or "not found" clears the mark; timeouts and
        // other failures leave it unchanged.
        if (SecretStore::isRefusal(result.status))
            m_refused.insert(provider);
        else if (result.status == SecretStore::kSuccess || result.status == SecretStore::kItemNotFound)
            m_refused.erase(provider);
    }
    // A success without data also ends here, with no problem, since success counts as answered.
    if (result.status != SecretStore::kSuccess || !result.data) {
        // "Not stored" (in this scope) is an answer; anything else is the keyring's failure.
        const bool answered = result.status == SecretStore::kSuccess || result.status == SecretStore::kItemNotFound ||
                              result.status == SecretStore::kMissingEntitlement;
        // A problem already given is kept, not overwritten.
        if (!answered && problem && !*problem) {
            if (result.status == SecretStore::kNoAnswer || SecretStore::isBusTimeout(result.problem)) {
                // Said in words: the bus's own text for a call nobody answered is not for users.
                *problem = noAnswerProblem(SecretStore::kAnswerWaitSeconds);
                return std::nullopt;
            }
            if (SecretStore::isRefusal(result.status)) {
                // The user's own answer, not the store's code for it.
                *problem = SecretStore::declinedText();
                return std::nullopt;
            }
            // The keyring's own text is preferred, then the store's message for the status, then
            // the generic text; the status follows, so a text "Locked" with status 5 reads "Locked
            // (5)".
            QString text = result.problem.isEmpty() ? SecretStore::messageForStatus(result.status) : result.problem;
            if (text.isEmpty()) text = PlatformTexts::onThisSystem(u"Unknown Keychain error");
            *problem = QStringLiteral("%1 (%2)").arg(text).arg(result.status);
        }
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(*result.data);
    // Bytes that are not valid UTF-8 read as no key, with no problem given.
    if (decoder.hasError()) return std::nullopt;
    return text;
}

CredentialStore::KeyReading CredentialStore::readKeyFromStore(APICredentialProvider provider) const {
    // One call of the store at a time: a store that asks its user asks once, and writes never
    // interleave with a read.
    QMutexLocker locker(&m_lock);
    KeyReading reading;
    // A key found in the group scope wins without the plain scope being asked.
    if (auto key = read(provider, true, &reading.problem)) return KeyReading{*key, std::nullopt};
    std::optional<QString> plainProblem;
    if (auto key = read(provider, false, &plainProblem)) return KeyReading{*key, std::nullopt};
    // Only a failure of the plain scope, where the keys live here, leaves the key unknown.
    reading.problem = plainProblem;
    return reading;
}

template <class Answer>
void CredentialStore::join(Flights<Answer>& flights, APICredentialProvider provider,
                           typename Flights<Answer>::Waiter waiter, std::function<Answer()> ask) const {
    // Made before the lock, so that a new flight's list is ready to publish at once.
    auto waiters = std::make_shared<std::vector<typename Flights<Answer>::Waiter>>();
    {
        QMutexLocker locker(&flights.lock);
        // A flight for this key is running: the waiter joins it and no second ask starts, nor is
        // it counted in started.
        if (const auto it = flights.inFlight.find(provider); it != flights.inFlight.end()) {
            it->second->push_back(std::move(waiter));
            return;
        }
        waiters->push_back(std::move(waiter));
        flights.inFlight[provider] = waiters;
    }
    ++flights.started;
    ++g_backgroundReads;
    MainQueue::runWaitingOn(MainQueue::Peer::Keyring, [&flights, provider, waiters, ask = std::move(ask)] {
        // Runs outside flights.lock, so that other askers can join while the keyring answers.
        const Answer answer = ask();
        std::vector<typename Flights<Answer>::Waiter> answered;
        {
            QMutexLocker locker(&flights.lock);
            const auto it = flights.inFlight.find(provider);
            // The slot is erased only if it still holds this flight's list; after
            // detachReadInFlight a newer flight may own it, and erasing that would let the next
            // asker start a duplicate ask.
            if (it != flights.inFlight.end() && it->second == waiters) flights.inFlight.erase(it);
            // Taken out under the lock but called outside it, so that a waiter asking again cannot
            // deadlock on flights.lock.
            answered.swap(*waiters);
        }
        // Every waiter gets the same answer, on this keyring thread.
        for (const auto& each : answered) each(answer);
        --g_backgroundReads;
    });
}

void CredentialStore::joinRead(APICredentialProvider provider, std::function<void(const KeyReading&)> waiter) const {
    // The problem is logged once per flight, not once per waiter.
    join<KeyReading>(m_reads, provider, std::move(waiter), [this, provider] {
        KeyReading reading = readKeyFromStore(provider);
        if (reading.problem)
            Log::line(QStringLiteral("CredentialStore: the %1 key could not be read: %2")
                          .arg(APICredentialProviders::displayName(provider), *reading.problem));
        return reading;
    });
}

SecretStore::Presence CredentialStore::probeFromStore(APICredentialProvider provider) const {
    // Only "stored" in the group scope decides; any other answer there falls through to the plain
    // scope's answer.
    if (accessGroup() && secrets().probe(baseQuery(provider, true)) == SecretStore::Presence::stored)
        return SecretStore::Presence::stored;
    return secrets().probe(baseQuery(provider, false));
}

void CredentialStore::detachReadInFlight(APICredentialProvider provider) {
    {
        QMutexLocker locker(&m_reads.lock);
        m_reads.inFlight.erase(provider);
    }
    QMutexLocker locker(&m_probes.lock);
    m_probes.inFlight.erase(provider);
}

// The problem is dropped: a failure and a missing key both give the empty text.
QString CredentialStore::apiKey(APICredentialProvider provider) const { return readKey(provider).key; }

CredentialStore::KeyReading CredentialStore::readKey(APICredentialProvider provider) const {
    struct Answer {
        QMutex mutex;
        std::optional<KeyReading> reading;
        QSemaphore ready;
    };
    // Shared with the waiter, so a read that answers after this call timed out still writes into
    // live memory.
    auto answer = std::make_shared<Answer>();
    joinRead(provider, [answer](const KeyReading& reading) {
        {
            QMutexLocker locker(&answer->mutex);
            answer->reading = reading;
        }
        answer->ready.release();
    });
    // The bound goes to tryAcquire in milliseconds: a bound of 20 seconds waits 20000 ms.
    const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(kReadBound);
    // On timeout the read keeps running in the background; its late answer lands in the abandoned
    // Answer.
    if (!answer->ready.tryAcquire(1, int(bound.count())))
        return KeyReading{QString(), noAnswerProblem(int(kReadBound.count()))};
    // The waiter sets reading before release(), so a successful acquire always finds it set.
    QMutexLocker locker(&answer->mutex);
    return *answer->reading;
}

namespace {
const QString kOwnWindow = QStringLiteral("It may be waiting for you in a window of its own (a wallet to create or unlock)");
}

QString CredentialStore::noAnswerProblem(int seconds) {
    return QStringLiteral("The password store did not answer within %1 seconds. %2, or not be running: answer it or "
                          "start it, then try again.")
        .arg(seconds)
        .arg(kOwnWindow);
}

QString CredentialStore::notAnsweredYetText() {
    return QStringLiteral("The password store has not answered yet. %1: answer it there to finish.")
        .arg(kOwnWindow);
}

template <class Answer>
std::shared_ptr<CredentialStore::KeyRequest> CredentialStore::gather(
    QList<APICredentialProvider> providers,
    const std::function<void(APICredentialProvider, std::function<void(const Answer&)>)>& join,
    std::function<void(const std::map<APICredentialProvider, Answer>&)> done, std::chrono::milliseconds bound,
    Answer unanswered) {
    using Answers = std::map<APICredentialProvider, Answer>;
    // Shared by the keyring's threads and the bound (main thread): the first to complete the
    // answers delivers them, once.
    struct Pending {
        QMutex mutex;
        Answers answers;
        QList<APICredentialProvider> missing;
        bool delivered = false;
    };
    auto request = std::make_shared<KeyRequest>();
    auto pending = std::make_shared<Pending>();
    // Drops repeats while keeping the first: [openAI, gemini, openAI] becomes [openAI, gemini], so
    // each provider empties missing once.
    providers.removeIf([seen = QList<APICredentialProvider>()](APICredentialProvider p) mutable {
        if (seen.contains(p)) return true;
        seen << p;
        return false;
    });
    pending->missing = providers;
    // Counted once per request and lowered on the main thread after delivery, whether or not it
    // was cancelled.
    ++g_backgroundReads;
    // Cancellation is checked on the main thread at delivery, so a cancel made before that still
    // drops the answers.
    auto deliver = [request, done = std::move(done)](Answers answers) {
        MainQueue::runOnMain([request, done, answers = std::move(answers)] {
            if (!request->isCancelled()) done(answers);
            --g_backgroundReads;
        });
    };
    // Always scheduled, for example 1500 ms becomes 1.5 seconds; answers already received are
    // kept, only the missing providers get unanswered, and after a delivery it does nothing.
    MainQueue::asyncAfter(double(bound.count()) / 1000.0, [pending, deliver, unanswered] {
        Answers answers;
        {
            QMutexLocker locker(&pending->mutex);
            if (pending->delivered) return;
            pending->delivered = true;
            for (APICredentialProvider provider : pending->missing) pending->answers[provider] = unanswered;
            answers = pending->answers;
        }
        deliver(std::move(answers));
    });
    // With no providers the empty map is delivered at once and the later timer finds delivered
    // set.
    if (providers.isEmpty()) {
        QMutexLocker locker(&pending->mutex);
        pending->delivered = true;
        deliver({});
    }
    for (APICredentialProvider provider : providers) {
        // Waiters may run on keyring threads; the one that empties missing delivers, and any
        // answer after delivery is dropped.
        join(provider, [pending, deliver, provider](const Answer& answer) {
            Answers answers;
            {
                QMutexLocker locker(&pending->mutex);
                if (pending->delivered) return;
                pending->answers[provider] = answer;
                pending->missing.removeAll(provider);
                if (!pending->missing.isEmpty()) return;
                pending->delivered = true;
                answers = pending->answers;
            }
            deliver(std::move(answers));
        });
    }
    return request;
}

std::shared_ptr<CredentialStore::KeyRequest> CredentialStore::requestKeys(QList<APICredentialProvider> providers,
                                                                          std::function<void(const KeyReadings&)> done,
                                                                          std::chrono::milliseconds bound) const {
    // Rounded up, so that 1500 ms reads as 2 seconds in the no-answer text.
    const int seconds = int(std::chrono::ceil<std::chrono::seconds>(bound).count());
    return gather<KeyReading>(
        std::move(providers),
        [this](APICredentialProvider provider, std::function<void(const KeyReading&)> waiter) {
            joinRead(provider, std::move(waiter));
        },
        std::move(done), bound, KeyReading{QString(), noAnswerProblem(seconds)});
}

std::shared_ptr<CredentialStore::KeyRequest> CredentialStore::requestPresence(QList<APICredentialProvider> providers,
                                                                              std::function<void(const Presences&)> done,
                                                                              std::chrono::milliseconds bound) const {
    return gather<SecretStore::Presence>(
        std::move(providers),
        [this](APICredentialProvider provider, std::function<void(const SecretStore::Presence&)> waiter) {
            // Probes have their own flights, so a probe never joins a read of the same key.
            join<SecretStore::Presence>(m_probes, provider, std::move(waiter),
                                        [this, provider] { return probeFromStore(provider); });
        },
        std::move(done), bound, SecretStore::Presence::unknown);
}

bool CredentialStore::wasRefused(APICredentialProvider provider) const {
    QMutexLocker locker(&m_refusedLock);
    return m_refused.count(provider) > 0;
}

int CredentialStore::backgroundReadsInFlight() { return g_backgroundReads.load(); }

QString CredentialStore::unreadableKeyMessage(APICredentialProvider provider, const QString& problem) {
    return QStringLiteral("The %1 API Key could not be read from the keyring: %2")
        .arg(APICredentialProviders::displayName(provider), problem);
}

int CredentialStore::upsert(const QByteArray& data, APICredentialProvider provider, bool inGroupScope) {
    // Reports the missing entitlement without asking the keyring, which save takes as the cue to
    // use the plain scope.
    if (inGroupScope && !accessGroup()) return SecretStore::kMissingEntitlement;
    const SecretItemQuery query = baseQuery(provider, inGroupScope);
    const int status = secrets().update(query, data);
    // Updates first and adds only when no item exists, so a stored key is replaced rather than
    // duplicated.
    if (status == SecretStore::kItemNotFound) return secrets().add(query, data);
    return status;
}

std::optional<CredentialStoreError> CredentialStore::save(const QString& key, APICredentialProvider provider) {
    const QString trimmed = key.trimmed();
    // Blank input such as "  \n" trims to empty and deletes the key.
    if (trimmed.isEmpty()) return deleteKey(provider);

    // A lone surrogate has no UTF-8 form.
    if (!trimmed.isValidUtf16()) return CredentialStoreError::invalidEncoding();
    const QByteArray data = trimmed.toUtf8();

    {
        QMutexLocker locker(&m_lock);
        int status = upsert(data, provider, true);
        // The plain scope is tried when the group scope is unusable or its item may not be
        // touched.
        if (status == SecretStore::kMissingEntitlement || status == SecretStore::kNoAccessForItem)
            status = upsert(data, provider, false);
        // A failed write returns before detaching or posting, so no notification follows a
        // failure.
        if (status != SecretStore::kSuccess) return CredentialStoreError::keychain(status);
    }
    // Done after m_lock is released; it takes the flights' own locks.
    detachReadInFlight(provider);
    postDidChange(provider);
    return std::nullopt;
}

std::optional<CredentialStoreError> CredentialStore::deleteKey(APICredentialProvider provider) {
    // "Not there" is what a deletion wants, in either scope.
    auto refused = [](int status) {
        return status != SecretStore::kSuccess && status != SecretStore::kItemNotFound &&
               status != SecretStore::kMissingEntitlement;
    };
    std::optional<CredentialStoreError> failure;
    {
        QMutexLocker locker(&m_lock);
        // The group scope is asked only when a usable group is configured.
        if (accessGroup()) {
            const int status = secrets().remove(baseQuery(provider, true));
            if (refused(status)) failure = CredentialStoreError::keychain(status);
        }
        const int status = secrets().remove(baseQuery(provider, false));
        // A group-scope failure is reported in preference to the plain one.
        if (refused(status) && !failure) failure = CredentialStoreError::keychain(status);
    }
    // These run whatever the keyring said.
    removeLegacyKey(provider);
    detachReadInFlight(provider);
    postDidChange(provider);
    return failure;
}

std::optional<QString> CredentialStore::maskedValue(APICredentialProvider provider) const {
    return mask(apiKey(provider), provider);
}

std::optional<QString> CredentialStore::mask(const QString& key, APICredentialProvider provider) {
    if (key.isEmpty()) return std::nullopt;
    // A short key would be mostly visible around the bullets: show none of it.
    if (key.size() < kMinimumLengthForVisibleParts) return kBullets;
    // A 20-character OpenAI key shows 3 + 6 + 4 = 13 characters; other providers show 4 + 6 + 4 =
    // 14.
    const qsizetype shown = provider == APICredentialProvider::openAI ? 3 : 4;
    return key.left(shown) + kBullets + key.right(4);
}

void CredentialStore::removeLegacyKey(APICredentialProvider provider) {
    const QString legacyKey = APICredentialProviders::legacyDefaultsKey(provider);
    Defaults::standard().remove(legacyKey);
    Defaults::appGroup().remove(legacyKey);
}

bool CredentialStore::hasLegacyKey(APICredentialProvider provider) {
    const QString key = APICredentialProviders::legacyDefaultsKey(provider);
    // Any stored value counts, even one that is not text.
    return Defaults::appGroup().object(key).isValid() || Defaults::standard().object(key).isValid();
}

bool CredentialStore::hasLegacyKeys() {
    return std::any_of(std::begin(APICredentialProviders::all), std::end(APICredentialProviders::all),
                       [](APICredentialProvider provider) { return hasLegacyKey(provider); });
}

void CredentialStore::migrateLegacyKeys() {
    Defaults& suite = Defaults::appGroup();
    for (APICredentialProvider provider : APICredentialProviders::all) {
        // Nothing to move: the keyring is not asked at all.
        if (!hasLegacyKey(provider)) continue;
        // Blocks on the keyring, so this loop must not run on the GUI thread.
        const QString existing = apiKey(provider);
        // A key already in the keyring wins; the setting is removed without being copied.
        if (!existing.isEmpty()) {
            removeLegacyKey(provider);
            continue;
        }
        const QString legacyKey = APICredentialProviders::legacyDefaultsKey(provider);
        QString candidate;
        // The app-group suite is checked before the standard settings.
        for (Defaults* store : {&suite, &Defaults::standard()}) {
            const QString value = store->string(legacyKey).value_or(QString()).trimmed();
            if (!value.isEmpty()) {
                candidate = value;
                break;
            }
        }
        // A setting that is blank after trimming stays where it is.
        if (candidate.isEmpty()) continue;
        if (save(candidate, provider)) continue;  // kept for the next attempt
        removeLegacyKey(provider);
    }
}

void CredentialStore::postDidChange(APICredentialProvider provider) {
    // The provider travels as a QVariant, which Q_DECLARE_METATYPE in the header makes possible.
    NotificationCenter::defaultCenter().post(QString::fromLatin1(kDidChangeNotification),
                                             QVariant::fromValue(provider));
}
