#include "SilentSecretService.h"

#include "platform/SecretStore.h"
#include "platform/linux/KeyringStoreChoice.h"
#include "support/TestEnvironment.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <thread>

#include <csignal>

using KeyringStoreChoice::Store;

TEST(KeyringStoreChoiceTest, TheDesktopThenWhatIsInstalledChoosesTheStore) {
    struct Case {
        const char* desktop;
        bool kwalletInstalled;
        Store store;
    };
    const Case cases[] = {
        {"KDE", true, Store::kwallet},
        {"KDE", false, Store::secretService},
        {"kde", true, Store::kwallet},
        {"KDE:Plasma", true, Store::kwallet},
        {"ubuntu:GNOME", true, Store::secretService},
        {"GNOME", false, Store::secretService},
        {"XFCE", true, Store::secretService},
        {"sway", true, Store::secretService},
        {"", true, Store::secretService},
        {"KDEX", true, Store::secretService},
    };
    for (const Case& c : cases) {
        const KeyringStoreChoice::Choice choice = KeyringStoreChoice::choose(QString::fromUtf8(c.desktop), c.kwalletInstalled);
        EXPECT_EQ(choice.store, c.store) << "desktop \"" << c.desktop << "\", kwalletd5 installed " << c.kwalletInstalled;
        EXPECT_FALSE(choice.reason.isEmpty());
    }
}

namespace {
// A kwalletd5 the bus starts on the first call for it, slower to come than the keyring
// library's first check waits (about half a second); it runs without a display.
constexpr const char* kSlowKWallet = "[D-BUS Service]\n"
                                     "Name=org.kde.kwalletd5\n"
                                     "Exec=/bin/sh -c 'sleep 3; QT_QPA_PLATFORM=offscreen exec /usr/bin/kwalletd5'\n";

// What one start did: the store its first read went to, and what it answered when asked after
// that (see KeyringStoreStart.cpp): whether its environment changed, and the desktop's names a
// program it starts sees.
struct StartOutcome {
    std::string store;
    QStringList report;
};

// One start with the desktop's names `names` (each name not given unset).
StartOutcome oneStart(SilentSecretService& secrets, QProcess& monitor, const std::map<QString, QString>& names) {
    QProcess start;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "KDE_SESSION_VERSION"})
        environment.remove(QString::fromLatin1(name));
    for (const auto& [name, value] : names) environment.insert(name, value);
    start.setProcessEnvironment(environment);
    start.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const int secretServiceCalls = secrets.calls();
    QByteArray seen;
    // Each start's calls to KWallet carry its own name (an earlier start's may still arrive).
    static int starts = 0;
    const QString name = QStringLiteral("vellicor-start-%1").arg(++starts);
    start.start(QStringLiteral(VELLICOR_KEYRING_STORE_START), {name});
    QString store;
    TestEnvironment::waitUntil(
        [&] {
            seen += monitor.readAllStandardOutput();
            if (secrets.calls() > secretServiceCalls) store = QStringLiteral("the Secret Service");
            // The wallet opened for this start's read, not the library's check whether KWallet runs.
            else if (seen.contains("member=open") && seen.contains(name.toUtf8())) store = QStringLiteral("KWallet");
            return !store.isEmpty();
        },
        std::chrono::seconds(60));
    // The library has made its pick: what did the start see meanwhile?
    QByteArray output;
    start.write("report\n");
    TestEnvironment::waitUntil(
        [&] {
            start.waitForReadyRead(100);
            output += start.readAllStandardOutput();
            return output.contains("report: end") || start.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(60));
    const bool endedByItself = start.state() == QProcess::NotRunning;  // it never ends on its own but by a crash
    start.kill();
    start.waitForFinished();
    output += start.readAllStandardOutput();
    const QString log = QString::fromUtf8(output);
    EXPECT_TRUE(store.isEmpty() || log.contains(QStringLiteral("keys are kept in ") + store))
        << "the start used " << store.toStdString() << "; its log: " << log.toStdString();
    QStringList report;
    for (const QString& line : log.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("environment: ")) || line.startsWith(QLatin1String("child: "))) report << line;
    if (endedByItself) report << QStringLiteral("the start ended by itself");
    return {store.isEmpty() ? "no store" : store.toStdString(), report};
}

// One start on a Plasma 5 desktop unless `desktop` names another: the store its first read went to.
std::string storeOfOneStart(SilentSecretService& secrets, QProcess& monitor, const QString& desktop = QStringLiteral("KDE")) {
    // Names the keyring library also takes for Plasma; XDG_CURRENT_DESKTOP decides here.
    return oneStart(secrets, monitor,
                    {{QStringLiteral("XDG_CURRENT_DESKTOP"), desktop},
                     {QStringLiteral("KDE_SESSION_VERSION"), QStringLiteral("5")},
                     {QStringLiteral("DESKTOP_SESSION"), QStringLiteral("kde")},
                     {QStringLiteral("KDE_FULL_SESSION"), QStringLiteral("true")}})
        .store;
}
}  // namespace

namespace {
struct Buses {
    QTemporaryDir services;
    SilentSecretService secrets;  // answers at once, holding nothing
    QProcess monitor;             // the calls to KWallet

    // `kwalletInstalled`: whether the bus can start kwalletd5.
    bool start(bool kwalletInstalled = true) {
        QFile description(services.filePath(QStringLiteral("org.kde.kwalletd5.service")));
        if (kwalletInstalled && (!description.open(QIODevice::WriteOnly) || description.write(kSlowKWallet) <= 0)) return false;
        description.close();
        secrets.answerSearches();
        if (!secrets.start(services.path())) return false;
        monitor.start(QStringLiteral("dbus-monitor"), {QStringLiteral("--address"), secrets.address(),
                                                       QStringLiteral("type='method_call',interface='org.kde.KWallet'")});
        // The monitor's first lines (its own name on the bus) say it listens.
        return TestEnvironment::waitUntil([&] { return monitor.waitForReadyRead(100) || monitor.bytesAvailable() > 0; });
    }
    bool startKWallet() {
        QDBusConnection bus = QDBusConnection::connectToBus(secrets.address(), QStringLiteral("store-choice-test"));
        return bus.interface()->startService(QStringLiteral("org.kde.kwalletd5")).isValid() &&
               bus.interface()->isServiceRegistered(QStringLiteral("org.kde.kwalletd5")).value();
    }
    ~Buses() {
        // kwalletd5, which the bus started, outlives its bus: it is ended here, by its process id.
        QDBusConnection bus = QDBusConnection::connectToBus(secrets.address(), QStringLiteral("store-choice-test"));
        if (bus.isConnected()) {
            const QDBusReply<uint> pid = bus.interface()->servicePid(QStringLiteral("org.kde.kwalletd5"));
            if (pid.isValid() && pid.value() > 0) ::kill(pid_t(pid.value()), SIGTERM);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("store-choice-test"));
        monitor.kill();
        monitor.waitForFinished();
    }
};
}  // namespace

// The library alone picks KWallet only when kwalletd5 answers its first check at once: a
// kwalletd5 still starting sent the first start to the Secret Service, the next to KWallet.
TEST(KeyringStoreChoiceTest, TwoStartsPickTheSameStoreWhicheverServiceAnswersFirst) {
    Buses buses;
    ASSERT_TRUE(buses.start());
    const std::string first = storeOfOneStart(buses.secrets, buses.monitor);
    // By the next start kwalletd5 runs and answers at once.
    ASSERT_TRUE(buses.startKWallet());
    const std::string second = storeOfOneStart(buses.secrets, buses.monitor);
    EXPECT_EQ(first, second) << "the first start used " << first << ", the second " << second;
    EXPECT_EQ(first, "KWallet");
}

// The desktop's names decide, not which store runs: KWallet on a Plasma whose name comes in a
// list, the Secret Service off Plasma though KWallet runs and other names say KDE.
TEST(KeyringStoreChoiceTest, TheDesktopsNameDecidesWhileKWalletRuns) {
    Buses buses;
    ASSERT_TRUE(buses.start());
    ASSERT_TRUE(buses.startKWallet());
    EXPECT_EQ(storeOfOneStart(buses.secrets, buses.monitor, QStringLiteral("Plasma:KDE")), "KWallet");
    EXPECT_EQ(storeOfOneStart(buses.secrets, buses.monitor, QStringLiteral("sway")), "the Secret Service");
}

// On Plasma with kwalletd5 (no wallet yet), a key stored in the Secret Service by an earlier
// start or by hand is not where the keys are kept: its presence says so, and the hint names
// the line that prints it.
TEST(KeyringStoreChoiceTest, AKeyInTheOtherStoreIsToldApartWithHowToMoveIt) {
    qputenv("XDG_CURRENT_DESKTOP", "KDE");
    qputenv("KDE_SESSION_VERSION", "5");
    Buses buses;
    ASSERT_TRUE(buses.start());
    ASSERT_TRUE(buses.startKWallet());
    buses.secrets.holdAnItem();
    const SecretItemQuery query{QStringLiteral("com.example.keys"), QStringLiteral("openAI"), {}};
    SecretStore& store = SecretStore::shared();
    // Off the main thread, as the keyring lane asks: the test's Secret Service answers on this one.
    std::atomic<int> presence{-1};
    std::thread asking([&] { presence = int(store.probe(query)); });
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return presence >= 0; }));
    asking.join();
    EXPECT_EQ(SecretStore::Presence(presence.load()), SecretStore::Presence::elsewhere);
    EXPECT_EQ(store.whereKeysAreKept(), QStringLiteral("KWallet, because the desktop is KDE Plasma and kwalletd5 is installed"));
    EXPECT_TRUE(store.movingHint(query).contains(QStringLiteral("secret-tool lookup server com.example.keys user openAI")))
        << store.movingHint(query).toStdString();
}

// The desktop's names that once made the keyring change the environment around its first job,
// while other threads read it: the names are settled before any thread starts and stay; the
// store is still the rule's; a program the start runs sees the desktop's own names.
TEST(KeyringStoreChoiceTest, TheEnvironmentStaysAsItWasAtTheStartWhileTheLibraryPicksTheRulesStore) {
    struct Case {
        const char* what;
        bool kwalletInstalled;
        std::map<QString, QString> names;
        std::string store;
    };
    const QString desktop = QStringLiteral("XDG_CURRENT_DESKTOP"), session = QStringLiteral("DESKTOP_SESSION"),
                  full = QStringLiteral("KDE_FULL_SESSION"), version = QStringLiteral("KDE_SESSION_VERSION");
    const Case cases[] = {
        {"Plasma without kwalletd5", false,
         {{desktop, QStringLiteral("KDE")}, {session, QStringLiteral("plasma")}, {full, QStringLiteral("true")}, {version, QStringLiteral("5")}},
         "the Secret Service"},
        {"Plasma named in a list", true,
         {{desktop, QStringLiteral("Plasma:KDE")}, {full, QStringLiteral("true")}, {version, QStringLiteral("5")}},
         "KWallet"},
        {"Plasma 6's version", true,
         {{desktop, QStringLiteral("KDE")}, {session, QStringLiteral("plasma")}, {full, QStringLiteral("true")}, {version, QStringLiteral("6")}},
         "KWallet"},
        {"another desktop carrying KDE_FULL_SESSION", true,
         {{desktop, QStringLiteral("sway")}, {session, QStringLiteral("kde")}, {full, QStringLiteral("true")}, {version, QStringLiteral("5")}},
         "the Secret Service"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Buses buses;
        ASSERT_TRUE(buses.start(c.kwalletInstalled));
        if (c.kwalletInstalled) {
            ASSERT_TRUE(buses.startKWallet());
        }
        const StartOutcome outcome = oneStart(buses.secrets, buses.monitor, c.names);
        EXPECT_EQ(outcome.store, c.store);
        QStringList expected{QStringLiteral("environment: unchanged")};
        for (const QString& name : {desktop, session, full, version}) {
            const auto given = c.names.find(name);
            expected << (given == c.names.end() ? QStringLiteral("child: %1 unset").arg(name)
                                                : QStringLiteral("child: %1=%2").arg(name, given->second));
        }
        EXPECT_EQ(outcome.report.join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString());
    }
}
