// The credential store: keys through the real keyring of the harness, the two scopes and
// the failures the keyring can report, the masked form and the move of legacy keys out
// of the settings.
#include "RecordingSecretStore.h"

#include "credentials/CredentialStore.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "support/TestEnvironment.h"

#include <QMutex>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QWaitCondition>
#include <atomic>
#include <gtest/gtest.h>

namespace {
using Provider = APICredentialProvider;
using Operation = RecordingSecretStore::Operation;

// Gives each test private standard and suite settings and no configured access group, and records
// the provider of each change notification in `announced`.
class CredentialStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        Defaults::setStandardForTesting(&standard);
        Defaults::setAppGroupForTesting(&suite);
        CredentialStore::setConfiguredAccessGroupForTesting(std::nullopt);
        // `observer` serves only as the context, so TearDown removes exactly this observer and no
        // others.
        NotificationCenter::defaultCenter().addObserver(CredentialStore::kDidChangeNotification, &observer,
                                                        [this](const Notification& note) {
                                                            announced.append(note.object.value<Provider>());
                                                        });
    }
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObservers(&observer);
        CredentialStore::setConfiguredAccessGroupForTesting(std::nullopt);
        Defaults::setStandardForTesting(nullptr);
        Defaults::setAppGroupForTesting(nullptr);
    }
    // The real keyring, under this process's own service name, emptied for each test.
    // Tests that use it start with REQUIRE_KEYRING().
    KeyringSecretStore& keyring() {
        // The real keyring is opened only on first use, so tests without REQUIRE_KEYRING never
        // touch it. On first use it deletes every provider's key, then clears the announcements
        // those deletions made.
        if (!m_keyring) {
            m_keyring = std::make_unique<KeyringSecretStore>(SecretStore::shared());
            CredentialStore cleaner(m_keyring.get());
            for (Provider provider : APICredentialProviders::all) cleaner.deleteKey(provider);
            announced.clear();
        }
        return *m_keyring;
    }
    void setLegacy(Provider provider, const QVariant& suiteValue, const QVariant& standardValue) {
        // Both stores get the same legacy key name; hasLegacy is true while either of them still
        // holds a value.
        suite.set(APICredentialProviders::legacyDefaultsKey(provider), suiteValue);
        standard.set(APICredentialProviders::legacyDefaultsKey(provider), standardValue);
    }
    bool hasLegacy(Provider provider) const {
        const QString key = APICredentialProviders::legacyDefaultsKey(provider);
        return suite.hasStoredValue(key) || standard.hasStoredValue(key);
    }

    Defaults standard;
    Defaults suite;
    QObject observer;
    QList<Provider> announced;

private:
    std::unique_ptr<KeyringSecretStore> m_keyring;
};

// Skips the test when there is no session bus address, because the keyring is reached over it.
#define REQUIRE_KEYRING()                                                                     \
    if (!TestEnvironment::hasService("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no keyring"

TEST_F(CredentialStoreTest, KeysRoundTripThroughTheKeyringTrimmedAndAnnounced) {
    REQUIRE_KEYRING();
    CredentialStore store(&keyring());
    // keys[int(provider)] assumes the providers are numbered 0, 1 and 2 in the order Gemini, Meta,
    // OpenAI.
    const QString keys[] = {"AIzaGeminiKey-0123456789", "meta-key-abcdefghijkl", "sk-openai-0123456789ABCD"};
    for (Provider provider : APICredentialProviders::all) {
        SCOPED_TRACE(APICredentialProviders::rawValue(provider).toStdString());
        const QString key = keys[int(provider)];
        // The key is saved with surrounding spaces and a newline but read back trimmed.
        EXPECT_EQ(store.save(QStringLiteral("  ") + key + QStringLiteral("\n"), provider), std::nullopt);
        EXPECT_EQ(store.apiKey(provider), key);
        EXPECT_EQ(announced.last(), provider);
        // A second save replaces the first.
        EXPECT_EQ(store.save(key + QStringLiteral("-2"), provider), std::nullopt);
        EXPECT_EQ(store.apiKey(provider), key + QStringLiteral("-2"));
    }
    // Six, from two saves for each of three providers; the cleanup deletions were cleared in
    // keyring().
    EXPECT_EQ(announced.size(), 6);
    for (const auto& call : keyring().calls()) {
        // Every call, the first-use deletions included, goes to the same service name and never to
        // an access group.
        EXPECT_EQ(call.query.service, "com.brambleway.murmelo.credentials");
        EXPECT_FALSE(call.query.accessGroup);
    }
    EXPECT_EQ(keyring().calls().last().query.account, "openAI");

    EXPECT_EQ(store.deleteKey(Provider::meta), std::nullopt);
    EXPECT_EQ(store.apiKey(Provider::meta), "");
    EXPECT_EQ(store.maskedValue(Provider::meta), std::nullopt);
    EXPECT_EQ(store.apiKey(Provider::gemini), "AIzaGeminiKey-0123456789-2");
    EXPECT_EQ(announced.last(), Provider::meta);
    // Deleting what is not there is no failure.
    EXPECT_EQ(store.deleteKey(Provider::meta), std::nullopt);

    // Data that is not UTF-8 reads as no key.
    const SecretItemQuery item = keyring().isolated({CredentialStore::kService, "meta", std::nullopt});
    // Written straight through the shared store under the isolated query, bypassing
    // CredentialStore, so only the read path is exercised.
    ASSERT_EQ(SecretStore::shared().add(item, QByteArray("\xff\xfe\x00k", 4)), SecretStore::kSuccess);
    EXPECT_EQ(store.apiKey(Provider::meta), "");
    // Removes what this test left in the real keyring.
    for (Provider provider : APICredentialProviders::all) store.deleteKey(provider);
}

// What the README tells users to type to find a stored key with the desktop's own tool. The
// keyring holds the key's bytes in base64 (QtKeychain stores binary data so), under the
// attributes "server" (the service) and "user" (the account).
TEST_F(CredentialStoreTest, TheKeyringEntryIsFoundWithSecretTool) {
    REQUIRE_KEYRING();
    if (QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty())
        GTEST_SKIP() << "needs secret-tool (libsecret-tools)";
    CredentialStore store(&keyring());
    const QString key = QStringLiteral("sk-openai-0123456789ABCD");
    ASSERT_EQ(store.save(key, Provider::openAI), std::nullopt);
    // The isolated service name is what the lookup has to match as "server".
    const QString service = keyring().isolated({CredentialStore::kService, QString(), std::nullopt}).service;
    QProcess shell;
    // The service name reaches the shell as $1 (the second "sh" is $0), so it is never spliced
    // into the command text.
    shell.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                       QStringLiteral("secret-tool lookup server \"$1\" user openAI | base64 -d"),
                                       QStringLiteral("sh"), service});
    ASSERT_TRUE(shell.waitForFinished(TestEnvironment::kPatienceMilliseconds));
    // Standard error goes into the failure message, so a failing lookup or base64 decode shows
    // why.
    EXPECT_EQ(shell.readAllStandardOutput(), key.toUtf8()) << shell.readAllStandardError().toStdString();
    store.deleteKey(Provider::openAI);
}

TEST_F(CredentialStoreTest, ABlankKeyRemovesTheKeyAndItsLegacyValuesWithOneAnnouncement) {
    REQUIRE_KEYRING();
    CredentialStore store(&keyring());
    ASSERT_EQ(store.save(QStringLiteral("sk-openai-0123456789ABCD"), Provider::openAI), std::nullopt);
    setLegacy(Provider::openAI, "old-suite", "old-standard");
    announced.clear();
    // A whitespace-only key removes the stored key and both legacy values, and makes exactly one
    // announcement.
    EXPECT_EQ(store.save(QStringLiteral(" \n\t"), Provider::openAI), std::nullopt);
    EXPECT_EQ(store.apiKey(Provider::openAI), "");
    EXPECT_FALSE(hasLegacy(Provider::openAI));
    EXPECT_EQ(announced, QList<Provider>{Provider::openAI});
}

TEST_F(CredentialStoreTest, WithAnAccessGroupTheKeyringStillKeepsKeysInThePlainScope) {
    REQUIRE_KEYRING();
    // With a group configured, the group scope is tried first and the key ends up in the plain
    // scope all the same.
    CredentialStore::setConfiguredAccessGroupForTesting(QStringLiteral("ABCDE12345.com.brambleway.murmelo"));
    CredentialStore store(&keyring());
    EXPECT_EQ(store.save(QStringLiteral("AIzaGeminiKey-0123456789"), Provider::gemini), std::nullopt);
    EXPECT_EQ(store.apiKey(Provider::gemini), "AIzaGeminiKey-0123456789");
    EXPECT_GT(keyring().groupScopeCalls(), 0) << "the group scope is tried first";
    EXPECT_EQ(store.deleteKey(Provider::gemini), std::nullopt);
    EXPECT_EQ(store.apiKey(Provider::gemini), "");
}

TEST_F(CredentialStoreTest, ScopesFollowTheConfiguredAccessGroup) {
    const struct {
        const char* name;
        std::optional<QString> group;
        std::optional<std::pair<Operation, int>> groupRefusal;
        bool storedInGroup;
    } cases[] = {
        {"no group", std::nullopt, std::nullopt, false},
        {"empty group", QString(), std::nullopt, false},
        {"unexpanded build variable", QStringLiteral("$(AppIdentifierPrefix)com.brambleway"), std::nullopt, false},
        {"group without its entitlement", QStringLiteral("T.group"), std::pair{Operation::update, SecretStore::kMissingEntitlement}, false},
        {"group item not accessible", QStringLiteral("T.group"), std::pair{Operation::add, SecretStore::kNoAccessForItem}, false},
        {"working group", QStringLiteral("T.group"), std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CredentialStore::setConfiguredAccessGroupForTesting(c.group);
        MemorySecretStore secrets;
        // The true argument picks the group scope, as it does in item(account, true); the refusal
        // makes the store fall back to the plain scope.
        if (c.groupRefusal) secrets.refuse(c.groupRefusal->first, true, c.groupRefusal->second);
        CredentialStore store(&secrets);
        EXPECT_EQ(store.save(QStringLiteral("meta-key-abcdefghijkl"), Provider::meta), std::nullopt);
        // Exactly one scope holds the key, and which one depends only on whether the group was
        // usable.
        EXPECT_EQ(secrets.item("meta", true).has_value(), c.storedInGroup);
        EXPECT_EQ(secrets.item("meta", false).has_value(), !c.storedInGroup);
        EXPECT_EQ(store.apiKey(Provider::meta), "meta-key-abcdefghijkl");
        // A missing or empty group, or one that still contains "$(", must never reach the group
        // scope at all.
        if (!c.group || c.group->isEmpty() || c.group->contains("$(")) {
            EXPECT_EQ(secrets.groupScopeCalls(), 0);
        }
    }

    // A key in both scopes: the group's copy wins.
    CredentialStore::setConfiguredAccessGroupForTesting(QStringLiteral("T.group"));
    MemorySecretStore both;
    both.put("gemini", true, "group-key");
    both.put("gemini", false, "plain-key");
    // When both scopes hold a key, the group's copy is the one read.
    EXPECT_EQ(CredentialStore(&both).apiKey(Provider::gemini), "group-key");
}

TEST_F(CredentialStoreTest, FailuresCarryTheKeyringStatusAndAnnounceNothing) {
    CredentialStore::setConfiguredAccessGroupForTesting(QStringLiteral("T.group"));
    MemorySecretStore secrets;
    // Each step refuses in a different way; the error reported is kNotAvailable from the
    // plain-scope add, not the group refusal and not the not-found update.
    secrets.refuse(Operation::update, true, SecretStore::kMissingEntitlement);
    secrets.refuse(Operation::update, false, SecretStore::kItemNotFound);
    secrets.refuse(Operation::add, false, SecretStore::kNotAvailable);
    CredentialStore store(&secrets);
    const auto failure = store.save(QStringLiteral("sk-openai-0123456789ABCD"), Provider::openAI);
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, CredentialStoreError::keychain(SecretStore::kNotAvailable));
    EXPECT_TRUE(announced.isEmpty());

    // Known codes get their text with the code in parentheses; unknown codes get a generic text,
    // still followed by the code.
    EXPECT_EQ(CredentialStoreError::keychain(-25300).errorDescription(),
              "Keyring error: The specified item could not be found in the keyring. (-25300)");
    EXPECT_EQ(CredentialStoreError::keychain(12345).errorDescription(), "Keyring error: Unknown keyring error (12345)");
    // The user's refusal of the store's window is said as theirs, without the store's code.
    for (int refused : {SecretStore::kInteractionNotAllowed, SecretStore::kUserCanceled})
        EXPECT_EQ(CredentialStoreError::keychain(refused).errorDescription(), "You declined the password store's request for access.");
    EXPECT_EQ(CredentialStoreError::invalidEncoding().errorDescription(), "The credential could not be encoded.");
    // A lone surrogate cannot be encoded as UTF-8, so the save fails with invalidEncoding before
    // the keyring is asked.
    const QString loneSurrogate(QChar(0xD800));
    EXPECT_EQ(store.save(QStringLiteral("key") + loneSurrogate, Provider::openAI), CredentialStoreError::invalidEncoding());
}

TEST_F(CredentialStoreTest, ARefusedDeletionIsReportedAndStillAnnounced) {
    MemorySecretStore secrets;
    CredentialStore store(&secrets);
    ASSERT_EQ(store.save(QStringLiteral("meta-key-abcdefghijkl"), Provider::meta), std::nullopt);
    setLegacy(Provider::meta, "a", "b");
    announced.clear();
    // Only the plain-scope removal is refused.
    secrets.refuse(Operation::remove, false, SecretStore::kInteractionNotAllowed);
    EXPECT_EQ(store.deleteKey(Provider::meta), CredentialStoreError::keychain(SecretStore::kInteractionNotAllowed));
    // Even though the removal fails, the change is still announced and the legacy values are still
    // cleared.
    EXPECT_EQ(announced, QList<Provider>{Provider::meta});
    EXPECT_FALSE(hasLegacy(Provider::meta));
    // Saving an empty key is a deletion, so it gets the same refusal.
    EXPECT_EQ(store.save(QString(), Provider::meta), CredentialStoreError::keychain(SecretStore::kInteractionNotAllowed));
}

// A page's question whether a key is stored, asked before a save and answered after it, is no
// answer for whoever asks after the save: the save lets it go, and the next question finds the
// key (the user was told "no key" right after saving one).
TEST_F(CredentialStoreTest, AQuestionInFlightAtASaveIsNotTheAnswerAfterIt) {
    // Answers as of when it was asked, once the test lets it.
    class AnsweringLate : public MemorySecretStore {
    public:
        Presence probe(const SecretItemQuery& query) override {
            // The answer is taken before the wait, so it describes the store at the time of the
            // question; after 10 s without a release it returns unknown, so the test cannot hang.
            const Presence answer = item(query.account, false) ? Presence::stored : Presence::notStored;
            ++asked;
            QMutexLocker locker(&m_mutex);
            while (m_held)
                if (!m_released.wait(&m_mutex, 10000)) return Presence::unknown;
            return answer;
        }
        void release() {
            QMutexLocker locker(&m_mutex);
            m_held = false;
            m_released.wakeAll();
        }
        std::atomic<int> asked{0};

    private:
        QMutex m_mutex;
        QWaitCondition m_released;
        bool m_held = true;
    };
    AnsweringLate secrets;
    CredentialStore store(&secrets);
    std::optional<SecretStore::Presence> before, after;
    store.requestPresence({Provider::openAI}, [&](const CredentialStore::Presences& presences) { before = presences.at(Provider::openAI); });
    // Waits until the first question is blocked inside probe; only then come the save and the
    // second question, and the release happens after both.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return secrets.asked == 1; }));
    ASSERT_EQ(store.save(QStringLiteral("sk-openai-0123456789ABCD"), Provider::openAI), std::nullopt);
    store.requestPresence({Provider::openAI}, [&](const CredentialStore::Presences& presences) { after = presences.at(Provider::openAI); });
    secrets.release();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return before && after; }));
    // The first question still gets its late notStored, while the second must see the saved key
    // rather than share the first question's answer.
    EXPECT_EQ(*before, SecretStore::Presence::notStored);
    EXPECT_EQ(*after, SecretStore::Presence::stored) << "the question asked before the save answered after it";
    // The test ends only when no background read is left running.
    EXPECT_TRUE(TestEnvironment::waitUntil([] { return CredentialStore::backgroundReadsInFlight() == 0; }));
}

TEST_F(CredentialStoreTest, TheMaskedFormNeverShowsMostOfAKey) {
    MemorySecretStore secrets;
    CredentialStore store(&secrets);
    const QString bullets(6, QChar(0x2022));
    // Keys with a known prefix show the prefix and the last four characters; a 16-character key
    // shows its first and last four; the 15-character key and "sk-abc" show only the bullets; an
    // empty key has no masked form.
    const struct {
        Provider provider;
        QString key;
        std::optional<QString> masked;
    } cases[] = {
        {Provider::gemini, "AIzaSyA-0123456789wxyz", "AIza" + bullets + "wxyz"},
        {Provider::openAI, "sk-proj-0123456789abcd", "sk-" + bullets + "abcd"},
        {Provider::meta, "0123456789abcdef", "0123" + bullets + "cdef"},
        {Provider::meta, "0123456789abcde", bullets},
        {Provider::openAI, "sk-abc", bullets},
        {Provider::gemini, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        // The save result is ignored; the last case saves an empty key, which removes Gemini's key
        // so the masked value becomes nullopt.
        store.save(c.key, c.provider);
        EXPECT_EQ(store.maskedValue(c.provider), c.masked);
    }
}

TEST_F(CredentialStoreTest, LegacyKeysMoveOutOfTheSettings) {
    REQUIRE_KEYRING();
    CredentialStore store(&keyring());
    // Gemini: the keyring already has a key; the legacy values just go.
    ASSERT_EQ(store.save(QStringLiteral("AIzaKeyringKey-0123456789"), Provider::gemini), std::nullopt);
    // Gemini already has a key in the keyring, so its legacy values are dropped without being
    // saved.
    setLegacy(Provider::gemini, "legacy-suite", "legacy-standard");
    // Meta: only the standard settings hold one. OpenAI: both, and they differ.
    setLegacy(Provider::meta, QVariant(), " meta-legacy-key \n");
    // When both stores hold a value, the suite's value wins.
    setLegacy(Provider::openAI, "sk-suite-key", "sk-standard-key");
    announced.clear();

    store.migrateLegacyKeys();
    EXPECT_EQ(store.apiKey(Provider::gemini), "AIzaKeyringKey-0123456789");
    EXPECT_EQ(store.apiKey(Provider::meta), "meta-legacy-key");
    EXPECT_EQ(store.apiKey(Provider::openAI), "sk-suite-key");
    for (Provider provider : APICredentialProviders::all) EXPECT_FALSE(hasLegacy(provider));
    // Only providers whose key was actually moved are announced, in the order Meta then OpenAI.
    EXPECT_EQ(announced, (QList<Provider>{Provider::meta, Provider::openAI}));

    // Blank legacy values are neither saved nor removed.
    store.deleteKey(Provider::meta);
    // Whitespace-only legacy values are left in the settings and nothing is announced.
    setLegacy(Provider::meta, "  ", "\n");
    announced.clear();
    store.migrateLegacyKeys();
    EXPECT_EQ(store.apiKey(Provider::meta), "");
    EXPECT_TRUE(hasLegacy(Provider::meta));
    EXPECT_TRUE(announced.isEmpty());
    for (Provider provider : APICredentialProviders::all) store.deleteKey(provider);
}

TEST_F(CredentialStoreTest, AFailedMigrationKeepsTheLegacyValuesForTheNextAttempt) {
    MemorySecretStore secrets;
    // The plain-scope add is refused, so the migration fails and the legacy values stay for the
    // next attempt.
    secrets.refuse(Operation::add, false, SecretStore::kNotAvailable);
    CredentialStore store(&secrets);
    setLegacy(Provider::openAI, "sk-suite-key", "sk-standard-key");
    store.migrateLegacyKeys();
    EXPECT_TRUE(hasLegacy(Provider::openAI));
    EXPECT_EQ(store.apiKey(Provider::openAI), "");
}

TEST_F(CredentialStoreTest, ProvidersMatchTheirRawValuesExactly) {
    // Matching is case-sensitive: "openai" and "Gemini" match no provider.
    EXPECT_EQ(APICredentialProviders::fromRawValue("openAI"), Provider::openAI);
    EXPECT_EQ(APICredentialProviders::fromRawValue("openai"), std::nullopt);
    EXPECT_EQ(APICredentialProviders::fromRawValue("Gemini"), std::nullopt);
    EXPECT_EQ(APICredentialProviders::displayName(Provider::openAI), "OpenAI");
    EXPECT_EQ(APICredentialProviders::legacyDefaultsKey(Provider::meta), "MetaAPIKey");
}
}  // namespace
