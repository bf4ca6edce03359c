#pragma once

#include "platform/UserNotifier.h"

// Asked by the notification service before a notification of ours is shown: always banner,
// list and sound, so notifications show also while the application is in front.
class NotificationDelegate final : public UserNotifierDelegate {
public:
    int willPresent(const UserNotificationRequest&) override {
        return UserNotificationPresentation::banner | UserNotificationPresentation::list |
               UserNotificationPresentation::sound;
    }
};
