/*
 * Keeps every added notification request in order, and grants authorization synchronously whenever
 * asked.
 */
#pragma once

#include "platform/UserNotifier.h"

#include <QList>

// Keeps every notification instead of showing it.
class RecordingUserNotifier : public UserNotifier {
public:
    QList<UserNotificationRequest> requests;

    void requestAuthorization(int, AuthorizationAnswer answer) override {
        if (answer) answer(true, std::nullopt);
    }
    void add(const UserNotificationRequest& request) override { requests.append(request); }
};
