// Placeholder until the dictation pipeline lands: no recording starts yet.
#include <QUuid>

#include "app/AppDelegate.h"
#include "platform/UserNotifier.h"

void AppDelegate::startRecording(bool, bool) {}

void AppDelegate::stopAndTranscribe() {}

void AppDelegate::cancelActiveTranscription() {}

void AppDelegate::postUserNotification(const QString& title, const QString& body) {
    UserNotifier::shared().add(
        UserNotificationRequest{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), {title, body, true}});
}
