// User notifications over the freedesktop notification service (org.freedesktop.Notifications
// on the session bus), with asynchronous calls only: the main thread never waits for the bus.
#include "platform/UserNotifier.h"

#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QSaveFile>
#include <QUrl>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusMessage>
#include <QVariantMap>
#include <atomic>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr int kIconSide = 128;

std::atomic<UserNotifier*> g_override{nullptr};

class FreedesktopUserNotifier final : public UserNotifier {
public:
    void requestAuthorization(int, AuthorizationAnswer answer) override {
        // The desktop asks the user nothing: notifications are allowed when a service answers.
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                           QStringLiteral("GetCapabilities"));
        auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, answer = std::move(answer)](QDBusPendingCallWatcher* finished) {
                    QDBusPendingReply<QStringList> reply = *finished;
                    finished->deleteLater();
                    if (reply.isError()) {
                        if (answer)
                            answer(false, AppError{QStringLiteral("UserNotifier"), 1, reply.error().message()});
                        return;
                    }
                    m_bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
                    if (answer) answer(true, std::nullopt);
                });
    }

    void add(const UserNotificationRequest& request) override {
        const int presentation = presentationFor(request);
        if (!(presentation & (UserNotificationPresentation::banner | UserNotificationPresentation::list))) return;
        QVariantMap hints;
        // The application icon, as the service's icon and as the notification's image.
        const QString iconFile = applicationIconFile();
        const QString icon = iconFile.isEmpty() ? QString() : QUrl::fromLocalFile(iconFile).toString();
        if (!icon.isEmpty()) hints.insert(QStringLiteral("image-path"), icon);
        if (request.content.playsDefaultSound && (presentation & UserNotificationPresentation::sound))
            hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
        // Bodies are plain text; a service that reads markup gets them escaped.
        const QString body = m_bodyMarkup ? request.content.body.toHtmlEscaped() : request.content.body;
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
        call << QCoreApplication::applicationName() << uint(0) << icon << request.content.title << body
             << QStringList() << hints << int(-1);
        QDBusConnection::sessionBus().asyncCall(call);
    }

private:
    // The notification service reads icons from files, not from this process: the
    // application's window icon (the chosen application icon) is written once as a PNG
    // in the cache folder, and again whenever the icon changes. Empty when there is no icon.
    QString applicationIconFile() {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return {};
        const QIcon icon = QGuiApplication::windowIcon();
        if (icon.isNull()) return {};
        if (icon.cacheKey() == m_iconKey && QFileInfo::exists(m_iconPath)) return m_iconPath;
        const QString folder = Paths::cacheHome() + QStringLiteral("/Murmelo");
        const QString path = folder + QStringLiteral("/notification-icon.png");
        QSaveFile file(path);  // the service never reads a half-written image
        if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly) ||
            !icon.pixmap(QSize(kIconSide, kIconSide), 1.0).save(&file, "PNG") || !file.commit())
            return {};
        m_iconKey = icon.cacheKey();
        m_iconPath = path;
        return path;
    }

    qint64 m_iconKey = 0;
    QString m_iconPath;
    // Assume markup until the service says otherwise: escaping plain text is the safe side.
    bool m_bodyMarkup = true;
};

}  // namespace

UserNotifier& UserNotifier::shared() {
    if (UserNotifier* notifier = g_override.load()) return *notifier;
    static UserNotifier* notifier = new FreedesktopUserNotifier;  // never destroyed
    return *notifier;
}

void UserNotifier::setSharedForTesting(UserNotifier* notifier) { g_override = notifier; }
