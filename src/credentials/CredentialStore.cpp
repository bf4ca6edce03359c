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
std::atomic<CredentialStore*> g_override{nullptr};

// The build's keyring access group: none on Linux, where the Secret Service has no groups.
constexpr const char* kBuildAccessGroup = "";
QMutex g_accessGroupMutex;
std::optional<QString> g_accessGroupForTesting;

std::atomic<int> g_backgroundReads{0};

constexpr int kMinimumLengthForVisibleParts = 16;
const QString kBullets = QString(6, QChar(0x2022));
}  // namespace

CredentialStore& CredentialStore::shared() {
    if (CredentialStore* store = g_override.load()) return *store;
    static CredentialStore* instance = new CredentialStore();  // deliberately leaked
    return *instance;
}

void CredentialStore::setSharedForTesting(CredentialStore* store) {
    g_override.store(store);
}

CredentialStore::CredentialStore(SecretStore* secrets) : m_secrets(secrets) {}

SecretStore& CredentialStore::secrets() const {
    return m_secrets ? *m_secrets : SecretStore::shared();
}

std::optional<QString> CredentialStore::accessGroup() {
    QString value;
    {
        QMutexLocker locker(&g_accessGroupMutex);
        value = g_accessGroupForTesting.value_or(QString::fromUtf8(kBuildAccessGroup));
    }
    if (value.isEmpty() || value.contains(QLatin1String("$("))) return std::nullopt;
    return value;
}

void CredentialStore::setConfiguredAccessGroupForTesting(std::optional<QString> value) {
    QMutexLocker locker(&g_accessGroupMutex);
    g_accessGroupForTesting = std::move(value);
}

SecretItemQuery CredentialStore::baseQuery(APICredentialProvider provider, bool inGroupScope) const {
    SecretItemQuery query{service(), APICredentialProviders::rawValue(provider), std::nullopt};
    if (inGroupScope) query.accessGroup = accessGroup();
    return query;
}

std::optional<QString> CredentialStore::read(APICredentialProvider provider, bool inGroupScope,
                                             std::optional<QString>* problem) const {
    if (inGroupScope && !accessGroup()) return std::nullopt;
    const SecretStore::ReadResult result = secrets().read(baseQuery(provider, inGroupScope));
    if (result.status != SecretStore::kSuccess || !result.data) {
        // "Not stored" (in this scope) is an answer; anything else is the keyring's failure.
        const bool answered = result.status == SecretStore::kSuccess || result.status == SecretStore::kItemNotFound ||
                              result.status == SecretStore::kMissingEntitlement;
        if (!answered && problem && !*problem) {
            if (result.status == SecretStore::kNoAnswer || SecretStore::isBusTimeout(result.problem)) {
                // Said in words: the bus's own text for a call nobody answered is not for users.
                *problem = noAnswerProblem(SecretStore::kAnswerWaitSeconds);
                return std::nullopt;
            }
            QString text = result.problem.isEmpty() ? SecretStore::messageForStatus(result.status) : result.problem;
            if (text.isEmpty()) text = PlatformTexts::onThisSystem(u"Unknown Keychain error");
            *problem = QStringLiteral("%1 (%2)").arg(text).arg(result.status);
        }
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(*result.data);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

CredentialStore::KeyReading CredentialStore::readKeyFromStore(APICredentialProvider provider) const {
    KeyReading reading;
    if (auto key = read(provider, true, &reading.problem)) return KeyReading{*key, std::nullopt};
    std::optional<QString> plainProblem;
    if (auto key = read(provider, false, &plainProblem)) return KeyReading{*key, std::nullopt};
    // Only a failure of the plain scope, where the keys live here, leaves the key unknown.
    reading.problem = plainProblem;
    return reading;
}

void CredentialStore::joinRead(APICredentialProvider provider, std::function<void(const KeyReading&)> waiter) const {
    auto flight = std::make_shared<Flight>();
    {
        QMutexLocker locker(&m_flightLock);
        if (const auto it = m_flights.find(provider); it != m_flights.end()) {
            it->second->waiters.push_back(std::move(waiter));
            return;
        }
        flight->waiters.push_back(std::move(waiter));
        m_flights[provider] = flight;
    }
    ++m_readsStarted;
    ++g_backgroundReads;
    MainQueue::runWaitingOn(MainQueue::Peer::Keyring, [this, provider, flight] {
        const KeyReading reading = readKeyFromStore(provider);
        if (reading.problem)
            Log::line(QStringLiteral("CredentialStore: the %1 key could not be read: %2")
                          .arg(APICredentialProviders::displayName(provider), *reading.problem));
        std::vector<std::function<void(const KeyReading&)>> waiters;
        {
            QMutexLocker locker(&m_flightLock);
            const auto it = m_flights.find(provider);
            if (it != m_flights.end() && it->second == flight) m_flights.erase(it);
            waiters.swap(flight->waiters);
        }
        for (const auto& each : waiters) each(reading);
        --g_backgroundReads;
    });
}

void CredentialStore::detachReadInFlight(APICredentialProvider provider) {
    QMutexLocker locker(&m_flightLock);
    m_flights.erase(provider);
}

QString CredentialStore::apiKey(APICredentialProvider provider) const { return readKey(provider).key; }

CredentialStore::KeyReading CredentialStore::readKey(APICredentialProvider provider) const {
    struct Answer {
        QMutex mutex;
        std::optional<KeyReading> reading;
        QSemaphore ready;
    };
    auto answer = std::make_shared<Answer>();
    joinRead(provider, [answer](const KeyReading& reading) {
        {
            QMutexLocker locker(&answer->mutex);
            answer->reading = reading;
        }
        answer->ready.release();
    });
    const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(kReadBound);
    if (!answer->ready.tryAcquire(1, int(bound.count())))
        return KeyReading{QString(), noAnswerProblem(int(kReadBound.count()))};
    QMutexLocker locker(&answer->mutex);
    return *answer->reading;
}

QString CredentialStore::noAnswerProblem(int seconds) {
    return QStringLiteral("The password store did not answer within %1 seconds. It may be waiting for you in a "
                          "window of its own (a wallet to create or unlock), or not be running: answer it or start "
                          "it, then try again.")
        .arg(seconds);
}

std::shared_ptr<CredentialStore::KeyRequest> CredentialStore::requestKeys(QList<APICredentialProvider> providers,
                                                                          std::function<void(const KeyReadings&)> done,
                                                                          std::chrono::milliseconds bound) const {
    // Shared by the key reads (keyring threads) and the bound (main thread): the first to
    // complete the readings delivers them, once.
    struct Pending {
        QMutex mutex;
        KeyReadings readings;
        QList<APICredentialProvider> unanswered;
        bool delivered = false;
    };
    auto request = std::make_shared<KeyRequest>();
    auto pending = std::make_shared<Pending>();
    providers.removeIf([seen = QList<APICredentialProvider>()](APICredentialProvider p) mutable {
        if (seen.contains(p)) return true;
        seen << p;
        return false;
    });
    pending->unanswered = providers;
    ++g_backgroundReads;
    auto deliver = [request, done = std::move(done)](KeyReadings readings) {
        MainQueue::runOnMain([request, done, readings = std::move(readings)] {
            if (!request->isCancelled()) done(readings);
            --g_backgroundReads;
        });
    };
    const int seconds = int(std::chrono::ceil<std::chrono::seconds>(bound).count());
    MainQueue::asyncAfter(double(bound.count()) / 1000.0, [pending, deliver, seconds] {
        KeyReadings readings;
        {
            QMutexLocker locker(&pending->mutex);
            if (pending->delivered) return;
            pending->delivered = true;
            for (APICredentialProvider provider : pending->unanswered)
                pending->readings[provider] = KeyReading{QString(), noAnswerProblem(seconds)};
            readings = pending->readings;
        }
        deliver(std::move(readings));
    });
    if (providers.isEmpty()) {
        QMutexLocker locker(&pending->mutex);
        pending->delivered = true;
        deliver({});
    }
    for (APICredentialProvider provider : providers) {
        joinRead(provider, [pending, deliver, provider](const KeyReading& reading) {
            KeyReadings readings;
            {
                QMutexLocker locker(&pending->mutex);
                if (pending->delivered) return;
                pending->readings[provider] = reading;
                pending->unanswered.removeAll(provider);
                if (!pending->unanswered.isEmpty()) return;
                pending->delivered = true;
                readings = pending->readings;
            }
            deliver(std::move(readings));
        });
    }
    return request;
}

int CredentialStore::backgroundReadsInFlight() { return g_backgroundReads.load(); }

QString CredentialStore::unreadableKeyMessage(APICredentialProvider provider, const QString& problem) {
    return QStringLiteral("The %1 API Key could not be read from the keyring: %2")
        .arg(APICredentialProviders::displayName(provider), problem);
}

int CredentialStore::upsert(const QByteArray& data, APICredentialProvider provider, bool inGroupScope) {
    if (inGroupScope && !accessGroup()) return SecretStore::kMissingEntitlement;
    const SecretItemQuery query = baseQuery(provider, inGroupScope);
    const int status = secrets().update(query, data);
    if (status == SecretStore::kItemNotFound) return secrets().add(query, data);
    return status;
}

std::optional<CredentialStoreError> CredentialStore::save(const QString& key, APICredentialProvider provider) {
    const QString trimmed = key.trimmed();
    if (trimmed.isEmpty()) return deleteKey(provider);

    // A lone surrogate has no UTF-8 form.
    if (!trimmed.isValidUtf16()) return CredentialStoreError::invalidEncoding();
    const QByteArray data = trimmed.toUtf8();

    {
        QMutexLocker locker(&m_lock);
        int status = upsert(data, provider, true);
        if (status == SecretStore::kMissingEntitlement || status == SecretStore::kNoAccessForItem)
            status = upsert(data, provider, false);
        if (status != SecretStore::kSuccess) return CredentialStoreError::keychain(status);
    }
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
        if (accessGroup()) {
            const int status = secrets().remove(baseQuery(provider, true));
            if (refused(status)) failure = CredentialStoreError::keychain(status);
        }
        const int status = secrets().remove(baseQuery(provider, false));
        if (refused(status) && !failure) failure = CredentialStoreError::keychain(status);
    }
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
        const QString existing = apiKey(provider);
        if (!existing.isEmpty()) {
            removeLegacyKey(provider);
            continue;
        }
        const QString legacyKey = APICredentialProviders::legacyDefaultsKey(provider);
        QString candidate;
        for (Defaults* store : {&suite, &Defaults::standard()}) {
            const QString value = store->string(legacyKey).value_or(QString()).trimmed();
            if (!value.isEmpty()) {
                candidate = value;
                break;
            }
        }
        if (candidate.isEmpty()) continue;
        if (save(candidate, provider)) continue;  // kept for the next attempt
        removeLegacyKey(provider);
    }
}

void CredentialStore::postDidChange(APICredentialProvider provider) {
    NotificationCenter::defaultCenter().post(QString::fromLatin1(kDidChangeNotification),
                                             QVariant::fromValue(provider));
}
