#include <QProcess>
#include <QUuid>
#include <gtest/gtest.h>

#include "platform/UserNotifier.h"
#include "support/TestEnvironment.h"

namespace {

using namespace std::chrono_literals;

// Watches the session bus for Notify calls, as the notification daemon receives them.
class NotifyMonitor {
public:
    NotifyMonitor() {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("dbus-monitor"),
                        {QStringLiteral("--session"),
                         QStringLiteral("type='method_call',interface='org.freedesktop.Notifications',member='Notify'")});
        m_process.waitForStarted();
        // dbus-monitor prints its own NameAcquired signal once it listens.
        TestEnvironment::waitUntil([this] { return read().contains("NameAcquired") || read().contains("Notify"); }, 10s);
    }
    ~NotifyMonitor() {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) m_process.kill();
        m_process.waitForFinished(5000);
    }
    QByteArray read() {
        m_output += m_process.readAll();
        return m_output;
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

TEST(UserNotifier, AuthorizationIsAnsweredAsynchronouslyByTheDaemon) {
    std::optional<bool> granted;
    UserNotifier::shared().requestAuthorization(
        UserNotificationAuthorization::alert | UserNotificationAuthorization::sound,
        [&](bool answer, std::optional<AppError>) { granted = answer; });
    EXPECT_FALSE(granted.has_value()) << "the bus answers later";
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return granted.has_value(); }, 20s));
    EXPECT_TRUE(*granted);
}

TEST(UserNotifier, NotificationReachesTheDaemonWithItsBodyAsPlainText) {
    NotifyMonitor monitor;
    // The daemon reads markup: the body must arrive escaped.
    std::optional<bool> granted;
    UserNotifier::shared().requestAuthorization(UserNotificationAuthorization::alert,
                                                [&](bool answer, std::optional<AppError>) { granted = answer; });
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return granted.has_value(); }, 20s));

    const QString title = QStringLiteral("Vellicor test ") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    UserNotifier::shared().add({QUuid::createUuid().toString(), {title, QStringLiteral("<b>bold</b> & more"), true}});
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return monitor.read().contains(title.toUtf8()); }, 20s));
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] { return monitor.read().contains("&lt;b&gt;bold&lt;/b&gt; &amp; more"); }, 10s))
        << monitor.read().toStdString();
    EXPECT_TRUE(monitor.read().contains("sound-name"));
}

}  // namespace
