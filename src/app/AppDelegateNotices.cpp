// User notifications: the one way a user-facing outcome is shown.
#include <QUuid>

#include "app/AppDelegate.h"
#include "platform/UserNotifier.h"

void AppDelegate::postUserNotification(const QString& title, const QString& body) {
    // A fresh identifier each time, so two equal notices are both shown.
    UserNotifier::shared().add(
        UserNotificationRequest{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), {title, body, true}});
}
