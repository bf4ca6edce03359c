// Whether a key is stored, asked of the desktop's stores over a bus of the test's own, where a
// peer of the test's answers as a Secret Service or a KWallet would, or as neither should: any
// reply of another shape or type is "unknown" and the question ends; a store that cannot tell
// never says "not stored"; KWallet judges by the key, not its folder; and the other store is
// asked only when it runs, never started. One bus for the whole binary: the check keeps its
// connection.
#include "SilentSecretService.h"

#include "platform/linux/KeyringStoreChoice.h"
#include "platform/linux/SecretPresence.h"
#include "support/TestEnvironment.h"

#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

using Presence = SecretStore::Presence;
using SecretPresence::Start;
using Reply = std::function<QDBusMessage(const QDBusMessage& call)>;

const SecretItemQuery kQuery{QStringLiteral("com.example.keys"), QStringLiteral("openAI"), {}};
const QString kKWallet = QStringLiteral("org.kde.kwalletd5");

std::string said(Presence presence) {
    switch (presence) {
    case Presence::stored: return "stored";
    case Presence::notStored: return "not stored";
    case Presence::unknown: return "unknown";
    case Presence::elsewhere: return "elsewhere";
    }
    return "?";
}

// The bus, its Secret Service and a kwalletd5 it can start, which only leaves a mark that it was
// started (it never takes its name).
class SecretPresenceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        services = new QTemporaryDir();
        QFile description(services->filePath(QStringLiteral("org.kde.kwalletd5.service")));
        const QByteArray text = "[D-BUS Service]\nName=org.kde.kwalletd5\nExec=/bin/sh -c 'touch \"" +
                                startedMark().toUtf8() + "\"'\n";
        ASSERT_TRUE(description.open(QIODevice::WriteOnly) && description.write(text) > 0);
        description.close();
        bus = new SilentSecretService();
        ASSERT_TRUE(bus->start(services->path()));
        qDBusRegisterMetaType<QList<QList<QDBusObjectPath>>>();
    }
    static void TearDownTestSuite() {
        delete bus;
        delete services;
    }
    void TearDown() override {
        bus->answerWith({});
        bus->dropName(kKWallet);
    }
    static QString startedMark() { return services->filePath(QStringLiteral("kwalletd5-started")); }

    // Asked off the main thread, as the keyring lane asks: the peer answers on this one. A check
    // that never ends holds its thread for good, so the binary cannot go on past it.
    static Presence ask(const std::function<Presence()>& question) {
        auto answer = std::make_shared<std::atomic<int>>(-1);
        std::thread([answer, question] { *answer = int(question()); }).detach();
        if (!TestEnvironment::waitUntil([&] { return *answer >= 0; }, std::chrono::seconds(60))) {
            ADD_FAILURE() << "the check did not end";
            std::fprintf(stderr, "the check did not end: the test cannot go on\n");
            std::fflush(stderr);
            ::_exit(1);
        }
        return Presence(answer->load());
    }

    // Each call answered by `replies` for its method (an error for any other), the methods asked
    // noted in `asked`.
    static void answer(const std::map<QString, Reply>& replies, std::shared_ptr<QStringList> asked) {
        bus->answerWith([replies, asked](const QDBusMessage& call, const QDBusConnection& connection) {
            *asked << call.member();
            const auto reply = replies.find(call.member());
            connection.send(reply != replies.end() ? reply->second(call)
                                                   : call.createErrorReply(QDBusError::UnknownMethod, call.member()));
        });
    }

    static QTemporaryDir* services;
    static SilentSecretService* bus;
};
QTemporaryDir* SecretPresenceTest::services = nullptr;
SilentSecretService* SecretPresenceTest::bus = nullptr;

QVariant paths(int count) {
    QList<QDBusObjectPath> list;
    for (int i = 0; i < count; ++i) list << QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login/%1").arg(i));
    return QVariant::fromValue(list);
}

Reply with(const QList<QVariant>& arguments) {
    return [arguments](const QDBusMessage& call) { return call.createReply(arguments); };
}

Reply failing() {
    return [](const QDBusMessage& call) {
        return call.createErrorReply(QStringLiteral("org.freedesktop.Secret.Error.IsLocked"), QStringLiteral("locked"));
    };
}

TEST_F(SecretPresenceTest, TheSecretServicesSearchIsReadOnlyAsTwoListsOfItems) {
    const QList<QList<QDBusObjectPath>> nested{{QDBusObjectPath(QStringLiteral("/a"))}};
    const struct {
        const char* reply;
        Reply searchItems;
        Presence presence;
    } rows[] = {
        {"(ao ao), both empty", with({paths(0), paths(0)}), Presence::notStored},
        {"(ao ao), an unlocked item", with({paths(1), paths(0)}), Presence::stored},
        {"(ao ao), a locked item", with({paths(0), paths(2)}), Presence::stored},
        {"(a{sv} ao)", with({QVariantMap{{QStringLiteral("x"), 1}}, paths(0)}), Presence::unknown},
        {"(ai ao)", with({QVariant::fromValue(QList<int>{1, 2, 3}), paths(0)}), Presence::unknown},
        {"(aao aao)", with({QVariant::fromValue(nested), QVariant::fromValue(nested)}), Presence::unknown},
        {"(ao ai), the second list of numbers", with({paths(0), QVariant::fromValue(QList<int>{7})}), Presence::unknown},
        {"(as as)", with({QStringList{QStringLiteral("/a")}, QStringList()}), Presence::unknown},
        {"(s s)", with({QStringLiteral("/a"), QStringLiteral("/b")}), Presence::unknown},
        {"(ao), one list", with({paths(0)}), Presence::unknown},
        {"(ao ao ao)", with({paths(0), paths(0), paths(0)}), Presence::unknown},
        {"nothing", with({}), Presence::unknown},
        {"an error", failing(), Presence::unknown},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reply);
        auto asked = std::make_shared<QStringList>();
        answer({{QStringLiteral("SearchItems"), row.searchItems}}, asked);
        EXPECT_EQ(said(ask([] { return SecretPresence::probeSecretService(kQuery); })), said(row.presence));
        EXPECT_EQ(asked->join(u' ').toStdString(), "SearchItems");
    }
}

// A Secret Service that takes the search and says nothing cannot tell.
TEST_F(SecretPresenceTest, ASecretServiceThatDoesNotAnswerCannotTell) {
    bus->answerWith([](const QDBusMessage&, const QDBusConnection&) {});
    EXPECT_EQ(said(ask([] { return SecretPresence::probeSecretService(kQuery); })), said(Presence::unknown));
}

TEST_F(SecretPresenceTest, KWalletsAnswersAreReadOnlyAsTheirTypesAndTheKeyDecides) {
    ASSERT_TRUE(bus->takeName(kKWallet));
    const Reply wallet = with({QStringLiteral("kdewallet")});
    const Reply wallets = with({QStringList{QStringLiteral("other"), QStringLiteral("kdewallet")}});
    const Reply no = with({false});
    const Reply yes = with({true});
    const QString all = QStringLiteral("networkWallet wallets folderDoesNotExist keyDoesNotExist");
    const struct {
        const char* what;
        Reply networkWallet, wallets, noFolder, noKey;
        Presence presence;
        QString asked;
    } rows[] = {
        {"the key in its folder", wallet, wallets, no, no, Presence::stored, all},
        // The folder holds every provider's key: another provider's key is no key of this one.
        {"the folder but not the key", wallet, wallets, no, yes, Presence::notStored, all},
        {"no folder", wallet, wallets, yes, yes, Presence::notStored, QStringLiteral("networkWallet wallets folderDoesNotExist")},
        {"no wallet yet", wallet, with({QStringList()}), yes, yes, Presence::notStored, QStringLiteral("networkWallet wallets")},
        {"the wallet's name as a number", with({5}), wallets, no, no, Presence::unknown, QStringLiteral("networkWallet")},
        {"the wallets as one text", wallet, with({QStringLiteral("kdewallet")}), no, no, Presence::unknown,
         QStringLiteral("networkWallet wallets")},
        {"the wallets as numbers", wallet, with({QVariant::fromValue(QList<int>{1})}), no, no, Presence::unknown,
         QStringLiteral("networkWallet wallets")},
        {"no folder said as a text", wallet, wallets, with({QStringLiteral("false")}), no, Presence::unknown,
         QStringLiteral("networkWallet wallets folderDoesNotExist")},
        {"no key said as a number", wallet, wallets, no, with({0}), Presence::unknown, all},
        {"no key said twice", wallet, wallets, no, with({false, false}), Presence::unknown, all},
        {"no key not said", wallet, wallets, no, with({}), Presence::unknown, all},
        {"the key's question failing", wallet, wallets, no, failing(), Presence::unknown, all},
        {"the wallet's name failing", failing(), wallets, no, no, Presence::unknown, QStringLiteral("networkWallet")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto asked = std::make_shared<QStringList>();
        answer({{QStringLiteral("networkWallet"), row.networkWallet},
                {QStringLiteral("wallets"), row.wallets},
                {QStringLiteral("folderDoesNotExist"), row.noFolder},
                {QStringLiteral("keyDoesNotExist"), row.noKey}},
               asked);
        EXPECT_EQ(said(ask([] { return SecretPresence::probeKWallet(kQuery); })), said(row.presence));
        // Nothing that opens the wallet (its prompt) or anything else.
        EXPECT_EQ(asked->join(u' ').toStdString(), row.asked.toStdString());
    }
}

// Keys kept in the Secret Service: a kwalletd5 the bus could start is not started to ask it
// (it would stay running in the session); one that runs is asked, and a key it holds is told.
TEST_F(SecretPresenceTest, TheOtherStoreIsAskedOnlyWhenItRuns) {
    ASSERT_EQ(KeyringStoreChoice::forThisSession().store, KeyringStoreChoice::Store::secretService)
        << "the test's session is not KDE Plasma";
    auto asked = std::make_shared<QStringList>();
    const Reply wallet = with({QStringLiteral("kdewallet")});
    answer({{QStringLiteral("SearchItems"), with({paths(0), paths(0)})},
            {QStringLiteral("networkWallet"), wallet},
            {QStringLiteral("wallets"), with({QStringList{QStringLiteral("kdewallet")}})},
            {QStringLiteral("folderDoesNotExist"), with({false})},
            {QStringLiteral("keyDoesNotExist"), with({false})}},
           asked);
    EXPECT_EQ(said(ask([] { return SecretPresence::probe(kQuery); })), said(Presence::notStored));
    EXPECT_FALSE(QFile::exists(startedMark())) << "the check started kwalletd5";
    EXPECT_EQ(asked->join(u' ').toStdString(), "SearchItems");

    asked->clear();
    ASSERT_TRUE(bus->takeName(kKWallet));
    EXPECT_EQ(said(ask([] { return SecretPresence::probe(kQuery); })), said(Presence::elsewhere));
    EXPECT_EQ(asked->join(u' ').toStdString(), "SearchItems networkWallet wallets folderDoesNotExist keyDoesNotExist");

    // The store the keys are kept in cannot tell: whatever the other one holds, neither is the answer.
    answer({{QStringLiteral("SearchItems"), failing()},
            {QStringLiteral("networkWallet"), wallet},
            {QStringLiteral("wallets"), with({QStringList()})}},
           asked);
    EXPECT_EQ(said(ask([] { return SecretPresence::probe(kQuery); })), said(Presence::unknown));
}

}  // namespace
