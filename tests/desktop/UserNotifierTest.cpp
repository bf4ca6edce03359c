/*
 * Tests the desktop notifier against a live session bus and notification daemon: authorization is
 * answered through the bus, the body arrives escaped for markup, and the application icon travels
 * as a PNG file. NotifyMonitor runs dbus-monitor filtered to Notify method calls and keeps all its
 * output, so a test creates the monitor before adding a notification and then polls read() until
 * the text it expects shows up.
 */
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>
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
        // Merging standard error into the output puts anything dbus-monitor writes into the one
        // buffer that read() returns.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("dbus-monitor"),
                        {QStringLiteral("--session"),
                         QStringLiteral("type='method_call',interface='org.freedesktop.Notifications',member='Notify'")});
        m_process.waitForStarted();
        // dbus-monitor prints its own NameAcquired signal once it listens.
        EXPECT_TRUE(TestEnvironment::waitUntil([this] {
            // Either line shows the monitor is listening, since a Notify could be printed before
            // the wait first looks.
            return read().contains("NameAcquired") || read().contains("Notify");
        })) << "dbus-monitor listens";
    }
    ~NotifyMonitor() {
        m_process.terminate();
        // The monitor is asked to terminate first and killed only if it outlives the patience; the
        // second wait collects the killed process.
        if (!m_process.waitForFinished(TestEnvironment::kPatienceMilliseconds)) m_process.kill();
        m_process.waitForFinished(TestEnvironment::kPatienceMilliseconds);
    }
    QByteArray read() {
        // readAll returns only bytes not yet read, so they are appended and each call returns
        // everything so far, including text split across reads.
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
    // Checked straight after the call, to show the callback is not run before the request returns.
    EXPECT_FALSE(granted.has_value()) << "the bus answers later";
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return granted.has_value(); }));
    EXPECT_TRUE(*granted);
}

TEST(UserNotifier, NotificationReachesTheDaemonWithItsBodyAsPlainText) {
    NotifyMonitor monitor;
    // The daemon reads markup: the body must arrive escaped.
    std::optional<bool> granted;
    UserNotifier::shared().requestAuthorization(UserNotificationAuthorization::alert,
                                                [&](bool answer, std::optional<AppError>) { granted = answer; });
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return granted.has_value(); }));

    // A fresh UUID in the title tells this test's Notify call apart from others on the shared bus.
    const QString title = QStringLiteral("Vellicor test ") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    UserNotifier::shared().add({QUuid::createUuid().toString(), {title, QStringLiteral("<b>bold</b> & more"), true}});
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return monitor.read().contains(title.toUtf8()); }));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] {
        // Escaping turns each "<" into "&lt;", each ">" into "&gt;" and "&" into "&amp;".
        return monitor.read().contains("&lt;b&gt;bold&lt;/b&gt; &amp; more");
    })) << monitor.read().toStdString();
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return monitor.read().contains("sound-name"); }));
}

// Every notification carries the application icon, as the service's icon and as its image:
// a file the daemon can read, holding the application's current icon.
TEST(UserNotifier, NotificationCarriesTheApplicationIcon) {
    // A single solid colour lets one centre pixel show whether the file holds this icon.
    QPixmap square(64, 64);
    square.fill(QColor(0x12, 0x80, 0xE0));
    const QIcon previous = QGuiApplication::windowIcon();
    QGuiApplication::setWindowIcon(QIcon(square));

    NotifyMonitor monitor;
    const QString title = QStringLiteral("Vellicor icon ") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    UserNotifier::shared().add({QUuid::createUuid().toString(), {title, QStringLiteral("body"), false}});
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return monitor.read().contains(title.toUtf8()); }));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return monitor.read().contains("image-path"); }));
    const QString call = QString::fromUtf8(monitor.read());
    // The previous icon is put back once the call has been captured, so later tests see their own.
    QGuiApplication::setWindowIcon(previous);

    // The third argument of Notify is app_icon; the image-path hint repeats it.
    const QRegularExpressionMatch icon =
        QRegularExpression(QStringLiteral(R"re(uint32 0\s+string "(file://[^"]+\.png)")re")).match(call);
    ASSERT_TRUE(icon.hasMatch()) << call.toStdString();
    const QString url = icon.captured(1);
    // The URL appears twice, once as app_icon and once in the image-path hint.
    EXPECT_EQ(call.count(url), 2) << "app_icon and the image-path hint: " << call.toStdString();
    const QImage image(QUrl(url).toLocalFile());
    ASSERT_FALSE(image.isNull()) << url.toStdString();
    EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2).rgb(), QColor(0x12, 0x80, 0xE0).rgb());
}

}  // namespace
