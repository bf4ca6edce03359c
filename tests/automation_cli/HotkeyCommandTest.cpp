// The hotkey commands over the session bus: their gestures timed from when each command
// started, however late or out of order it arrives; a command the command line reported as
// failed never acted on, one reported as sent always acted on, with the copy stalled around the
// end of the command line's wait; every command line call giving up on a copy that never
// answers; and the application still answering after a message larger than the bus
// connection's reading bound, and holding no more than that bound of a flood of large calls
// while it is busy.
#include "../hotkeys/HotkeyManagerFixture.h"

#include "automation/AutomationService.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/AutomationChannel.h"
#include "platform/linux/DBusReadingLimit.h"
#include "support/PeakMemory.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QStringList>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <gtest/gtest.h>
#include <optional>
#include <thread>
#include <utility>

#include <time.h>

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
        useClock(&clock);
        identifier = uniqueIdentifier();
        QString error;
        endpoint = AutomationEndpoint::publish(
            identifier,
            [this](AutomationRequest request, AutomationEndpoint::Responder respond) {
                ++requestsSeen;
                if (const auto hook = std::exchange(beforeHandling, nullptr)) hook(request);
                AutomationService::handle(std::move(request), respond, {});
            },
            &error);
        ASSERT_TRUE(endpoint) << error.toStdString();
    }
    // A fresh manager on `gestureClock`, as the application's.
    void useClock(GestureClock* gestureClock) {
        HotkeyManager::setSharedForTesting(nullptr);
        manager = std::make_unique<HotkeyManager>(std::make_unique<FakeGlobalHotkeys>(hotkeys),
                                                  std::make_unique<FakeKeyEventMonitor>(monitor), gestureClock);
        writeCallbacksInto(*manager, calls, QStringLiteral("release lost"));
        manager->onTrigger = [this] {
            calls << QStringLiteral("trigger");
            // A dictation's start that takes this long, its thread busy all the while.
            if (startTakes > 0) std::this_thread::sleep_for(std::chrono::duration<double>(startTakes));
        };
        HotkeyManager::setSharedForTesting(manager.get());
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
    // Runs once, on the application's thread, as the next request arrives, before it is handled.
    std::function<void(const AutomationRequest&)> beforeHandling;
    int requestsSeen = 0;
    double startTakes = 0;  // seconds the gesture's start keeps the application's thread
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
        // Taps are stamped at the key's release: a 115 ms press 255 ms after the first
        // release, as a finger makes it, puts the stamps 0.37 s apart.
        {"taps of a finger, stamped 0.37 s apart", Behavior::doubleTap, {{"tap", 0.0, 0.05}, {"tap", 0.37, 0.42}}, {"trigger"}},
        {"tap commands 0.54 s apart that arrive together", Behavior::doubleTap, {{"tap", 0.0, 0.6}, {"tap", 0.54, 0.6}}, {"trigger"}},
        {"tap commands 0.6 s apart that arrive together", Behavior::doubleTap, {{"tap", 0.0, 0.6}, {"tap", 0.6, 0.6}}, {}},
        {"a tap overtaken by the one after it", Behavior::doubleTap, {{"tap", 0.3, 0.5}, {"tap", 0.0, 0.6}}, {"trigger"}},
        {"a tap overtaken by one 0.7 s after it", Behavior::doubleTap, {{"tap", 0.7, 0.8}, {"tap", 0.0, 0.9}}, {}},
        {"a tap overtaken after a double tap, then a tap on its own", Behavior::doubleTap,
         {{"tap", 0.0, 0.05}, {"tap", 0.3, 0.35}, {"tap", 0.2, 0.4}, {"tap", 1.5, 1.55}},
         {"trigger"}},
        {"a hold of 0.25 s whose press and release arrive late", Behavior::holdToTalk,
         {{"press", 0.0, 0.5}, {"release", 0.25, 0.6}}, {"hold", "release"}},
        {"a press overtaken by its release", Behavior::holdToTalk, {{"release", 0.2, 0.3}, {"press", 0.0, 0.4}}, {}},
        {"a release long after its sender gave up still ends the hold", Behavior::holdToTalk,
         {{"press", 0.0, 0.05}, {"release", 1.0, 1.0 + 2 * HotkeyManager::commandPatience}},
         {"hold", "release"}},
        {"a press while a hold is on takes it over, as its release was lost", Behavior::holdToTalk,
         {{"press", 0.0, 0.05}, {"press", 3.0, 3.05}, {"release", 3.4, 3.45}},
         {"hold", "release", "release lost"}},
        {"a press while a hold is still starting is a fresh press", Behavior::holdToTalk,
         {{"press", 0.0, 0.05}, {"press", 0.1, 0.12}, {"release", 0.5, 0.55}},
         {"hold", "release"}},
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
        {"a toggle, a tap and a press just past the application's cut-off are refused", Behavior::doubleTap,
         {{"toggle", 0.0, HotkeyManager::commandLifetime + 0.01, std::nullopt, "too late"},
          {"tap", 0.1, HotkeyManager::commandLifetime + 0.11, std::nullopt, "too late"},
          {"tap", 0.2, HotkeyManager::commandLifetime + 0.21, std::nullopt, "too late"},
          {"press", 0.3, HotkeyManager::commandLifetime + 0.31, std::nullopt, "too late"}},
         {}},
        {"a toggle just inside the cut-off acts", Behavior::doubleTap,
         {{"toggle", 0.0, HotkeyManager::commandLifetime - 0.01}}, {"trigger"}},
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

// The executable, run as a key binding runs it, for the copy named `identifier`.
void startCommand(QProcess& command, const QString& identifier, const QStringList& arguments) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELLICOR_INSTANCE_ID"), identifier);
    command.setProcessEnvironment(environment);
    command.start(QStringLiteral(VELLICOR_BINARY_DIR "/vellicor"), arguments);
}

qint64 monotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}
double secondsSince(qint64 stamp) { return double(monotonicNow() - stamp) / 1e9; }

// The application stalls as a command arrives (its thread blocked, as a stopped process is)
// and goes on at a point around the end of the command line's wait. Wherever that point is,
// the command line reports the command as sent exactly when the application acted on it, also
// when the start it makes takes longer than the second the command line waits past the
// application's cut-off. The one exception is a release, which always ends its hold: the
// command line says so.
TEST_F(HotkeyCommands, ACommandReportedAsFailedIsNeverActedOnAndOneReportedAsSentIs) {
    useClock(&GestureClock::system());  // the command line stamps with the real clock
    constexpr double untilItGaveUp = -1;
    const struct {
        const char* name;
        const char* command;
        double resumeAt;  // seconds after the command's stamp, or untilItGaveUp
        double startTakes = 0;
    } cases[] = {
        {"toggle, resumed once the command line gave up", "toggle", untilItGaveUp},
        {"toggle, resumed well inside the application's cut-off", "toggle", HotkeyManager::commandLifetime - 0.5},
        {"toggle, resumed between the cut-off and the end of the wait", "toggle",
         (HotkeyManager::commandLifetime + HotkeyManager::commandPatience) / 2},
        {"toggle, resumed a moment before the end of the wait", "toggle", HotkeyManager::commandPatience - 0.005},
        {"toggle, resumed well inside the cut-off, its start taking longer than the margin", "toggle",
         HotkeyManager::commandLifetime - 0.5, HotkeyManager::commandPatience - HotkeyManager::commandLifetime + 0.6},
        {"release, resumed once the command line gave up", "release", untilItGaveUp},
    };
    BusCaller caller(identifier);
    ASSERT_TRUE(caller.isConnected());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manager->registerModifierShortcut(ModifierFlag::option, c.command == std::string("release")
                                                                     ? HotkeyManager::ModifierShortcutBehavior::holdToTalk
                                                                     : HotkeyManager::ModifierShortcutBehavior::doubleTap);
        if (c.command == std::string("release")) {
            calls.clear();
            const std::optional<QDBusMessage> pressed =
                BusCaller::reply(caller.send(QStringLiteral("Hotkey"), {QStringLiteral("press"), monotonicNow()}));
            ASSERT_TRUE(pressed);
            ASSERT_TRUE(TestEnvironment::waitUntil([&] { return calls == QStringList{QStringLiteral("hold")}; }));
        }
        calls.clear();
        startTakes = c.startTakes;
        QProcess command;
        double handledAfter = 0;  // seconds from the command's stamp to when the application went on
        beforeHandling = [&](const AutomationRequest& request) {
            if (c.resumeAt == untilItGaveUp) {
                command.waitForFinished(TestEnvironment::kPatienceMilliseconds);  // runs no event of ours
            } else {
                using namespace std::chrono;
                std::this_thread::sleep_until(steady_clock::time_point(
                    duration_cast<steady_clock::duration>(nanoseconds(request.sentAt) + duration<double>(c.resumeAt))));
            }
            handledAfter = secondsSince(request.sentAt);
        };
        startCommand(command, identifier, {QStringLiteral("hotkey"), QString::fromLatin1(c.command)});
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return command.state() == QProcess::NotRunning; }));
        ASSERT_FALSE(beforeHandling) << "the command never reached the application";
        const QString said = QString::fromUtf8(command.readAllStandardError());
        const bool acted = !calls.isEmpty();
        if (c.resumeAt == untilItGaveUp) {
            EXPECT_GE(handledAfter, HotkeyManager::commandPatience);
        }
        if (c.command == std::string("release")) {
            EXPECT_EQ(command.exitCode(), 1);
            EXPECT_EQ(said, QStringLiteral("The Vellicor is running but did not answer within 5 seconds. The hold ends "
                                           "when it answers.\n"));
            EXPECT_EQ(calls, QStringList{QStringLiteral("release")});
            continue;
        }
        // On a machine so busy that the command came later than planned, the application's
        // own cut-off decides; either way the two sides agree.
        EXPECT_EQ(acted, handledAfter <= HotkeyManager::commandLifetime) << handledAfter;
        EXPECT_EQ(command.exitCode(), acted ? 0 : 1) << said.toStdString() << " after " << handledAfter << " s";
        if (c.resumeAt == untilItGaveUp) {
            EXPECT_EQ(said, QStringLiteral("The Vellicor is running but did not answer within 5 seconds.\n"));
        } else if (!acted) {
            // Refused; the refusal itself may come after the command line stopped waiting.
            EXPECT_TRUE(said == QStringLiteral("The hotkey command reached The Vellicor too late and was dropped.\n") ||
                        said == QStringLiteral("The Vellicor is running but did not answer within 5 seconds.\n"))
                << said.toStdString();
        }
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

// Another client sends calls of 2 MiB, ten times the connection's bound, lowered to 4 MiB for
// the test, while the application's thread is busy: the connection holds no more than its
// bound of them, and once the thread is free every call is answered and the connection hears
// the next one.
TEST_F(HotkeyCommands, LargeCallsWhileTheApplicationIsBusyAreHeldWithinABoundAndAllAnswered) {
    manager->registerModifierShortcut(ModifierFlag::option, HotkeyManager::ModifierShortcutBehavior::doubleTap);
    constexpr long kBound = 4L << 20;
    constexpr int kCalls = 20;
    constexpr qsizetype kCharactersPerCall = 2 << 20;
    // Each call is held as read (2 MiB) and as a string (4 MiB): three of them and the
    // buffers fit; the whole flood would be 120 MiB.
    constexpr long kMostKilobytesHeld = 48 << 10;
    constexpr long kFarPastTheBound = 96 << 10;
    const QDBusConnection bus = QDBusConnection::sessionBus();
    DBusReadingLimit::setBoundForTesting(bus, kBound);
    const auto restore = qScopeGuard([&] { DBusReadingLimit::bound(bus); });
    const long before = PeakMemory::statusKilobytes("VmRSS");
    ASSERT_GT(before, 0);
    ASSERT_TRUE(PeakMemory::reset());

    // From here until the flood is sent and read (or the reading paused), this thread runs no
    // event: it is the application's thread, busy.
    QProcess flood;
    flood.start(QStringLiteral(BUS_FLOOD_PATH),
                {identifier + QStringLiteral(".Automation"), kPath, kInterface, QStringLiteral("Hotkey"),
                 QString::number(kCalls), QString::number(kCharactersPerCall)});
    // How long the flood takes depends on how busy the machine is: each call has its own patience.
    for (int sent = 0; sent < kCalls;) {
        if (flood.canReadLine()) {
            sent += flood.readLine().startsWith("SENT");
        } else if (!flood.waitForReadyRead(TestEnvironment::kPatienceMilliseconds)) {
            FAIL() << "the flood was not sent: " << sent << " of " << kCalls << " calls, "
                   << flood.readAllStandardError().toStdString();
        }
    }
    ASSERT_TRUE(flood.waitForFinished(TestEnvironment::kPatienceMilliseconds)) << "the flood did not end";
    ASSERT_EQ(flood.exitCode(), 0) << flood.readAllStandardError().toStdString();
    QElapsedTimer busy;
    busy.start();
    bool paused = false;
    while (!(paused = DBusReadingLimit::isReadingPaused(bus)) &&
           PeakMemory::statusKilobytes("VmRSS") - before < kFarPastTheBound &&
           !busy.hasExpired(TestEnvironment::kPatienceMilliseconds)) {
        QThread::yieldCurrentThread();
    }
    EXPECT_TRUE(paused) << "the connection read on while nothing it read was handled";

    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return requestsSeen >= kCalls; }))
        << requestsSeen << " of " << kCalls << " calls reached the application";
    const long held = PeakMemory::statusKilobytes("VmHWM") - before;
    EXPECT_LT(held, kMostKilobytesHeld) << "held " << held / 1024 << " MiB";
    std::printf("[ measured ] 40 MiB of calls while busy, under a bound of 4 MiB: %ld MiB held at most\n", held / 1024);

    BusCaller caller(identifier);
    ASSERT_TRUE(caller.isConnected());
    const std::optional<QDBusMessage> toggled =
        BusCaller::reply(caller.send(QStringLiteral("Hotkey"), {QStringLiteral("toggle"), stampAt(0)}));
    ASSERT_TRUE(toggled) << "no answer after the flood";
    EXPECT_EQ(toggled->type(), QDBusMessage::ReplyMessage) << toggled->errorMessage().toStdString();
    EXPECT_EQ(calls, QStringList{QStringLiteral("trigger")});
}

// Owns the application's bus name and answers no call, as a copy that hangs would; or, when
// asked, answers that it takes calls at once and a translation only after the command line's
// patience has passed.
class SilentCopy : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.brambleway.murmelo.Automation")
public:
    explicit SilentCopy(const QString& identifier, bool answersLate = false)
        : m_name(QStringLiteral("silent-") + identifier),
          m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_name)),
          m_answersLate(answersLate) {
        m_owns = m_bus.registerObject(kPath, this, QDBusConnection::ExportAllSlots) &&
                 m_bus.registerService(identifier + QStringLiteral(".Automation"));
    }
    ~SilentCopy() override {
        m_bus.unregisterObject(kPath);
        QDBusConnection::disconnectFromBus(m_name);
    }
    bool owns() const { return m_owns; }
    // The methods called, in order.
    QStringList calls() const { return m_calls; }

public slots:
    void Ping() { take(QStringLiteral("Ping"), m_answersLate); }
    QString TranscribeAudioFile(const QDBusUnixFileDescriptor&, const QString&) { return take(QStringLiteral("TranscribeAudioFile")); }
    QString TranslateText(const QString&, const QString&) { return take(QStringLiteral("TranslateText")); }
    QString GetUsageAndCostSummary() { return take(QStringLiteral("GetUsageAndCostSummary")); }
    void StartRecording() { take(QStringLiteral("StartRecording")); }
    void Hotkey(const QString&, qlonglong) { take(QStringLiteral("Hotkey")); }

private:
    QString take(const QString& method, bool answerNow = false) {
        m_calls << method;
        if (answerNow) return {};
        setDelayedReply(true);
        if (m_answersLate) {
            // The answer comes when the command line's patience, counted from now, has passed.
            QTimer::singleShot(std::chrono::milliseconds(int(HotkeyManager::commandPatience * 1000) + 500), this,
                               [bus = m_bus, reply = message().createReply(QStringLiteral("translated"))]() mutable {
                                   bus.send(reply);
                               });
        }
        return {};
    }

    QString m_name;
    QDBusConnection m_bus;
    bool m_answersLate = false;
    bool m_owns = false;
    QStringList m_calls;
};

// Each call of the command line to a copy that never answers gives up with a clear message and
// status 1; one that waits for work gives up on the copy's first answer, before it hands the
// work over. All of them run at once.
TEST(CommandLinePatience, EveryCallGivesUpWithAClearMessageWhenTheRunningCopyNeverAnswers) {
    if (!TestEnvironment::hasService("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the harness's session bus";
    QTemporaryFile audio;
    ASSERT_TRUE(audio.open());
    const QString unanswered = QStringLiteral("The Vellicor is running but did not answer within 5 seconds.\n");
    const struct {
        QStringList arguments;
        QString error;
        QStringList called;
    } cases[] = {
        {{QStringLiteral("usage")}, unanswered, {QStringLiteral("GetUsageAndCostSummary")}},
        {{QStringLiteral("usage"), QStringLiteral("--notify")}, unanswered, {QStringLiteral("GetUsageAndCostSummary")}},
        {{QStringLiteral("open")}, unanswered, {QStringLiteral("StartRecording")}},
        {{QStringLiteral("translate"), QStringLiteral("--to"), QStringLiteral("German"), QStringLiteral("Good morning")},
         unanswered,
         {QStringLiteral("Ping")}},
        {{QStringLiteral("transcribe"), audio.fileName()}, unanswered, {QStringLiteral("Ping")}},
        {{QStringLiteral("hotkey"), QStringLiteral("toggle")}, unanswered, {QStringLiteral("Hotkey")}},
        {{QStringLiteral("hotkey"), QStringLiteral("tap")}, unanswered, {QStringLiteral("Hotkey")}},
        {{QStringLiteral("hotkey"), QStringLiteral("release")},
         QStringLiteral("The Vellicor is running but did not answer within 5 seconds. The hold ends when it answers.\n"),
         {QStringLiteral("Hotkey")}},
    };
    std::vector<std::unique_ptr<SilentCopy>> copies;
    std::vector<std::unique_ptr<QProcess>> commands;
    for (const auto& c : cases) {
        const QString identifier = uniqueIdentifier();
        copies.push_back(std::make_unique<SilentCopy>(identifier));
        ASSERT_TRUE(copies.back()->owns());
        commands.push_back(std::make_unique<QProcess>());
        startCommand(*commands.back(), identifier, c.arguments);
    }
    // The event loop turns meanwhile, so the stand-ins do receive the calls.
    const bool ended = TestEnvironment::waitUntil([&] {
        return std::all_of(commands.begin(), commands.end(),
                           [](const auto& command) { return command->state() == QProcess::NotRunning; });
    });
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].arguments.join(u' ').toStdString());
        QProcess& command = *commands[i];
        if (command.state() != QProcess::NotRunning) {
            command.kill();
            ADD_FAILURE() << "the command still waits";
            continue;
        }
        EXPECT_EQ(copies[i]->calls(), cases[i].called);
        EXPECT_EQ(command.exitCode(), 1);
        EXPECT_EQ(QString::fromUtf8(command.readAllStandardError()), cases[i].error);
        EXPECT_TRUE(command.readAllStandardOutput().isEmpty());
    }
    EXPECT_TRUE(ended);
}

// Once the copy has taken the work, the command line waits for the result however long it
// takes: here the copy answers after the command line's patience for the first answer.
TEST(CommandLinePatience, ACallThatWaitsForWorkWaitsPastItsPatienceOnceTheCopyTookIt) {
    if (!TestEnvironment::hasService("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the harness's session bus";
    const QString identifier = uniqueIdentifier();
    SilentCopy copy(identifier, /*answersLate=*/true);
    ASSERT_TRUE(copy.owns());
    QProcess command;
    startCommand(command, identifier,
                 {QStringLiteral("translate"), QStringLiteral("--to"), QStringLiteral("German"), QStringLiteral("Good morning")});
    const bool ended = TestEnvironment::waitUntil([&] { return command.state() == QProcess::NotRunning; });
    if (!ended) command.kill();
    ASSERT_TRUE(ended) << "the command still waits";
    EXPECT_EQ(copy.calls(), (QStringList{QStringLiteral("Ping"), QStringLiteral("TranslateText")}));
    EXPECT_EQ(QString::fromUtf8(command.readAllStandardError()), QString());
    EXPECT_EQ(command.exitCode(), 0);
    EXPECT_EQ(command.readAllStandardOutput(), QByteArray("translated\n"));
}

}  // namespace

#include "HotkeyCommandTest.moc"
