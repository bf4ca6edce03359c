// The logind backend of PowerEvents against a stand-in for logind on a private bus (logind
// itself cannot run here): PrepareForSleep becomes willSleep/didWake, and the sleep delay
// is a "delay" inhibitor whose descriptor is closed on release.
#include "platform/PowerEvents.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusUnixFileDescriptor>
#include <QStringList>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

using namespace std::chrono_literals;

class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    ~FakeLogind() override {
        for (int fd : readEnds) ::close(fd);
    }
    QStringList inhibitCalls;
    std::vector<int> readEnds;

public slots:
    // Answers at once; calls on one connection are answered in the order they were made.
    void Sync() {}
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode) {
        inhibitCalls << QStringList{what, who, why, mode}.join(QLatin1Char('|'));
        int fds[2];
        if (::pipe(fds) != 0) return {};
        readEnds.push_back(fds[0]);
        QDBusUnixFileDescriptor descriptor(fds[1]);  // a copy travels to the caller
        ::close(fds[1]);
        return descriptor;
    }
};

namespace {

// A round trip to the fake logind on the connection of the events under test: by its answer,
// the bus has what that connection sent before (a match rule, an Inhibit call) and the fake
// has handled its calls.
bool syncWithTheEvents() {
    QDBusPendingCall call = QDBusConnection::systemBus().asyncCall(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Sync")));
    return TestEnvironment::waitUntil([&] { return call.isFinished(); }) && !call.isError();
}

// True once every copy of the pipe's write end is closed.
bool writeEndClosed(int readEnd) {
    pollfd poll{readEnd, POLLIN, 0};
    return ::poll(&poll, 1, 0) == 1 && (poll.revents & POLLHUP);
}

TEST(LogindPowerEvents, SleepSignalsAndTheDelayInhibitor) {
    if (!TestEnvironment::hasService("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a bus of tools/with-services";
    // The harness's session bus stands in for the system bus.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", qgetenv("DBUS_SESSION_BUS_ADDRESS"));
    QDBusConnection bus =
        QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("fake-logind"));
    ASSERT_TRUE(bus.isConnected());
    FakeLogind logind;
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &logind, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.login1")));

    std::unique_ptr<PowerEvents> events(createPlatformPowerEvents());
    int sleeps = 0, wakes = 0;
    QObject::connect(events.get(), &PowerEvents::willSleep, [&] { ++sleeps; });
    QObject::connect(events.get(), &PowerEvents::didWake, [&] { ++wakes; });
    ASSERT_TRUE(syncWithTheEvents());  // the match rule has reached the bus

    auto prepareForSleep = [&bus](bool start) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << start;
        bus.send(signal);
    };
    prepareForSleep(true);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return sleeps == 1; }));
    prepareForSleep(false);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return wakes == 1; }));
    EXPECT_EQ(sleeps, 1);

    events->setSleepDelayHeld(true);
    events->setSleepDelayHeld(true);  // holding twice is holding once
    ASSERT_TRUE(syncWithTheEvents());  // a second Inhibit would have come before its answer
    EXPECT_EQ(logind.inhibitCalls, QStringList{QStringLiteral("sleep|The Vellicor|Finishing the recording file|delay")});
    ASSERT_EQ(logind.readEnds.size(), 1u);
    EXPECT_FALSE(writeEndClosed(logind.readEnds[0])) << "the inhibitor is held";
    EXPECT_TRUE(events->isSleepDelayHeld());

    events->setSleepDelayHeld(false);
    EXPECT_FALSE(events->isSleepDelayHeld());
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return writeEndClosed(logind.readEnds[0]); }))
        << "releasing closes the descriptor, which ends the inhibitor";

    // Released before logind answered: the late descriptor is dropped at once.
    events->setSleepDelayHeld(true);
    events->setSleepDelayHeld(false);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return logind.readEnds.size() == 2; }));
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return writeEndClosed(logind.readEnds[1]); }));
}

}  // namespace

#include "LogindPowerEventsTest.moc"
