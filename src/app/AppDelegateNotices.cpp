// User notifications: the one way a user-facing outcome is shown.
#include <QUuid>

#include "app/AppDelegate.h"
#include "platform/UserNotifier.h"

bool AppDelegate::postUserNotification(const QString& title, const QString& body) {
    if (!noticeFilter.admit(title, body)) return false;
    // A fresh identifier each time, so two equal notices are both shown.
    UserNotifier::shared().add(
        UserNotificationRequest{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), {title, body, true}});
    return true;
}
