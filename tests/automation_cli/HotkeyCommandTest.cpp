// The hotkey commands over the session bus: their gestures timed from when each command
// started, however late it arrives; the command line giving up on a copy that never answers;
// and the application still answering after a message too large for the bus connection's
// default reading limit.
#include "../hotkeys/HotkeyTestDoubles.h"

#include "automation/AutomationService.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/AutomationChannel.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <climits>
#include <gtest/gtest.h>
#include <optional>

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {
using namespace std::chrono_literals;

const QString kPath = QStringLiteral("/com/brambleway/murmelo/Automation");
const QString kInterface = QStringLiteral("com.brambleway.murmelo.Automation");

QString uniqueIdentifier() {
    static int counter = 0;
    return QStringLiteral("com.brambleway.murmelo.hotkeycmd-%1-%2").arg(QCoreApplication::applicationPid()).arg(++counter);
}

// Another client of the bus, on a connection of its own, as the command line is.
class BusCaller {
public:
    explicit BusCaller(const QString& identifier)
        : m_service(identifier + QStringLiteral(".Automation")),
          m_name(QStringLiteral("caller-") + identifier),
          m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_name)) {}
    ~BusCaller() { QDBusConnection::disconnectFromBus(m_name); }
    bool isConnected() const { return m_bus.isConnected(); }

    QDBusPendingCall send(const QString& method, const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(m_service, kPath, kInterface, method);
        message.setArguments(arguments);
        return m_bus.asyncCall(message, INT_MAX);
    }
    // The reply, waited for with the event loop turning (the answering object may be in this
    // very process); none when none came within `patience`.
    static std::optional<QDBusMessage> reply(QDBusPendingCall call, std::chrono::milliseconds patience = TestEnvironment::kPatience) {
        if (!TestEnvironment::waitUntil([&] { return call.isFinished(); }, patience)) return std::nullopt;
        return call.reply();
    }

private:
    QString m_service;
    QString m_name;
    QDBusConnection m_bus;
};

// The application's side: the real endpoint answering through the real service, with a
// hotkey manager whose clock the test moves.
class HotkeyCommands : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestEnvironment::hasService("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the harness's session bus";
        manager = std::make_unique<HotkeyManager>(std::make_unique<FakeGlobalHotkeys>(hotkeys),
                                                  std::make_unique<FakeKeyEventMonitor>(monitor), &clock);
        manager->onTrigger = [this] { calls << QStringLiteral("trigger"); };
        manager->onHoldStarted = [this] { calls << QStringLiteral("hold"); };
        manager->onHoldEnded = [this] { calls << QStringLiteral("release"); };
        HotkeyManager::setSharedForTesting(manager.get());
        identifier = uniqueIdentifier();
        QString error;
        endpoint = AutomationEndpoint::publish(
            identifier,
            [](AutomationRequest request, AutomationEndpoint::Responder respond) {
                AutomationService::handle(std::move(request), respond, {});
            },
            &error);
        ASSERT_TRUE(endpoint) << error.toStdString();
    }
    void TearDown() override {
        endpoint.reset();
        HotkeyManager::setSharedForTesting(nullptr);
    }

    // Moves the application's clock to `seconds` after the start of the case.
    void clockAt(double seconds) {
        const double target = start + seconds;
        clock.advance(std::max(0.0, target - clock.uptime()));
    }
    qint64 stampAt(double seconds) const { return qint64((start + seconds) * 1e9); }

    FakeGlobalHotkeysState hotkeys;
    FakeKeyEventMonitorState monitor;
    ManualGestureClock clock;
    const double start = clock.uptime();
    std::unique_ptr<HotkeyManager> manager;
    QStringList calls;
    QString identifier;
    std::unique_ptr<AutomationEndpoint> endpoint;
};

// Each command is delivered when the application's clock reads `arrives`, stamped `started`
// (or with a raw stamp); the gestures follow the stamps, never the arrival.
TEST_F(HotkeyCommands, GesturesAreTimedFromWhenEachCommandStarted) {
    struct Delivery {
        const char* command;
        double started;
        double arrives;
        std::optional<qint64> rawStamp = std::nullopt;
        const char* error = nullptr;  // a part of the error the command is answered with
    };
    using Behavior = HotkeyManager::ModifierShortcutBehavior;
    const struct {
        const char* name;
        Behavior behavior;
        std::vector<Delivery> deliveries;
        QStringList calls;
    } cases[] = {
        {"a double tap whose second press arrives half a second late", Behavior::doubleTap,
         {{"press", 0.0, 0.01}, {"release", 0.08, 0.1}, {"press", 0.3, 0.8}, {"release", 0.38, 0.85}},
         {"trigger"}},
        {"two taps a second apart that arrive together", Behavior::doubleTap,
         {{"press", 0.0, 1.2}, {"release", 0.05, 1.2}, {"press", 1.0, 1.2}, {"release", 1.05, 1.2}},
         {}},
        {"tap commands 0.3 s apart, each 0.6 s late", Behavior::doubleTap, {{"tap", 0.0, 0.6}, {"tap", 0.3, 0.9}}, {"trigger"}},
        {"tap commands 0.5 s apart that arrive together", Behavior::doubleTap, {{"tap", 0.0, 0.6}, {"tap", 0.5, 0.6}}, {}},
        {"a hold of 0.25 s whose press and release arrive late", Behavior::holdToTalk,
         {{"press", 0.0, 0.5}, {"release", 0.25, 0.6}}, {"hold", "release"}},
        {"a press overtaken by its release", Behavior::holdToTalk, {{"release", 0.2, 0.3}, {"press", 0.0, 0.4}}, {}},
        {"a stamp far in the future is refused and later commands still act", Behavior::doubleTap,
         {{"toggle", 0, 0.1, LLONG_MAX, "later than the clock"}, {"toggle", 0.2, 0.3}},
         {"trigger"}},
        {"a stamp a second ahead is refused", Behavior::doubleTap,
         {{"toggle", 1.0, 0.0, std::nullopt, "later than the clock"}, {"toggle", 0.2, 0.3}},
         {"trigger"}},
        {"a command that arrives after its sender gave up is dropped", Behavior::doubleTap,
         {{"toggle", 0.0, HotkeyManager::commandPatience + 1, std::nullopt, "too late"},
          {"toggle", HotkeyManager::commandPatience + 1.1, HotkeyManager::commandPatience + 1.2}},
         {"trigger"}},
    };
    BusCaller caller(identifier);
    ASSERT_TRUE(caller.isConnected());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manager->registerModifierShortcut(ModifierFlag::option, c.behavior);
        calls.clear();
        const double base = clock.uptime() - start + 1.0;  // every case on fresh time
        for (const Delivery& delivery : c.deliveries) {
            SCOPED_TRACE(delivery.command);
            clockAt(base + delivery.arrives);
            const qint64 stamp = delivery.rawStamp.value_or(stampAt(base + delivery.started));
            const std::optional<QDBusMessage> reply =
                BusCaller::reply(caller.send(QStringLiteral("Hotkey"), {QString::fromLatin1(delivery.command), stamp}));
            ASSERT_TRUE(reply);
            if (delivery.error) {
                EXPECT_EQ(reply->type(), QDBusMessage::ErrorMessage);
                EXPECT_TRUE(reply->errorMessage().contains(QLatin1String(delivery.error))) << reply->errorMessage().toStdString();
            } else {
                EXPECT_EQ(reply->type(), QDBusMessage::ReplyMessage) << reply->errorMessage().toStdString();
            }
        }
        clockAt(base + 2 * HotkeyManager::commandPatience);  // whatever was due has run
        EXPECT_EQ(calls, c.calls);
    }
}

// One message larger than libdbus's default reading limit (63 MiB): the application answers it
// and the call after it.
TEST_F(HotkeyCommands, TheApplicationStillAnswersAfterAMessageOf64MiB) {
    manager->registerModifierShortcut(ModifierFlag::option, HotkeyManager::ModifierShortcutBehavior::doubleTap);
    BusCaller caller(identifier);
    ASSERT_TRUE(caller.isConnected());
    const QDBusPendingCall huge = caller.send(QStringLiteral("Hotkey"), {QString(64 * 1024 * 1024, u'x'), stampAt(0)});
    // Messages of one sender arrive in order: this one comes after the huge one.
    const QDBusPendingCall toggle = caller.send(QStringLiteral("Hotkey"), {QStringLiteral("toggle"), stampAt(0)});
    const std::optional<QDBusMessage> toggled = BusCaller::reply(toggle, 180s);
    ASSERT_TRUE(toggled) << "no answer after the huge message";
    EXPECT_EQ(toggled->type(), QDBusMessage::ReplyMessage) << toggled->errorMessage().toStdString();
    EXPECT_EQ(calls, QStringList{QStringLiteral("trigger")});
    const std::optional<QDBusMessage> refused = BusCaller::reply(huge);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->errorMessage(), QStringLiteral("The hotkey command is press, release, toggle or tap."));
}

// Owns the application's bus name and never answers, as a copy that hangs would.
class SilentCopy : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.brambleway.murmelo.Automation")
public:
    SilentCopy(const QString& identifier)
        : m_name(QStringLiteral("silent-") + identifier),
          m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_name)) {
        m_owns = m_bus.registerObject(kPath, this, QDBusConnection::ExportAllSlots) &&
                 m_bus.registerService(identifier + QStringLiteral(".Automation"));
    }
    ~SilentCopy() override {
        m_bus.unregisterObject(kPath);
        QDBusConnection::disconnectFromBus(m_name);
    }
    bool owns() const { return m_owns; }
    int calls() const { return m_calls; }

public slots:
    void Hotkey(const QString&, qlonglong) {
        setDelayedReply(true);  // and never replies
        ++m_calls;
    }

private:
    QString m_name;
    QDBusConnection m_bus;
    bool m_owns = false;
    int m_calls = 0;
};

TEST(HotkeyCommandLine, GivesUpWithAClearMessageWhenTheRunningCopyNeverAnswers) {
    if (!TestEnvironment::hasService("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the harness's session bus";
    const QString identifier = uniqueIdentifier();
    SilentCopy copy(identifier);
    ASSERT_TRUE(copy.owns());
    QProcess command;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELLICOR_INSTANCE_ID"), identifier);
    command.setProcessEnvironment(environment);
    command.start(QStringLiteral(VELLICOR_BINARY_DIR "/vellicor"), {QStringLiteral("hotkey"), QStringLiteral("toggle")});
    ASSERT_TRUE(command.waitForStarted(TestEnvironment::kPatienceMilliseconds));
    // The event loop turns meanwhile, so the stand-in does receive the call.
    const bool ended = TestEnvironment::waitUntil([&] { return command.state() == QProcess::NotRunning; });
    if (!ended) command.kill();
    ASSERT_TRUE(ended) << "the command still waits";
    EXPECT_EQ(copy.calls(), 1);
    EXPECT_EQ(command.exitCode(), 1);
    EXPECT_EQ(command.readAllStandardError(), QByteArray("The Vellicor is running but did not answer within 5 seconds.\n"));
}

}  // namespace

#include "HotkeyCommandTest.moc"
