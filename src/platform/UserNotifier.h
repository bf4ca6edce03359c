#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "platform/AppError.h"

// Local user notifications shown by the desktop's notification service.

struct UserNotificationContent {
    QString title;
    QString body;  // plain text
    bool playsDefaultSound = false;
};

struct UserNotificationRequest {
    QString identifier;
    UserNotificationContent content;
};

// How a notification is presented while this application is in front (bit values of the
// presentation options).
namespace UserNotificationPresentation {
constexpr int sound = 0x2;
constexpr int list = 0x8;
constexpr int banner = 0x10;
}  // namespace UserNotificationPresentation

namespace UserNotificationAuthorization {
constexpr int sound = 0x2;
constexpr int alert = 0x4;
}  // namespace UserNotificationAuthorization

// Asked before each notification is shown; answers presentation option bits.
class UserNotifierDelegate {
public:
    virtual ~UserNotifierDelegate() = default;
    virtual int willPresent(const UserNotificationRequest& request) = 0;
};

class UserNotifier : public QObject {
    Q_OBJECT
public:
    using AuthorizationAnswer = std::function<void(bool granted, std::optional<AppError> error)>;

    // The desktop backend, created on first use and never destroyed.
    static UserNotifier& shared();
    static void setSharedForTesting(UserNotifier* notifier);  // nullptr restores the backend

    // Not owned. Without a delegate every notification is shown with banner, list and sound.
    void setDelegate(UserNotifierDelegate* delegate) { m_delegate = delegate; }
    UserNotifierDelegate* delegate() const { return m_delegate; }

    // Answers later, on the main thread: granted when a notification service answers.
    virtual void requestAuthorization(int options, AuthorizationAnswer answer) = 0;
    // Shows the request at once; failures are not reported.
    virtual void add(const UserNotificationRequest& request) = 0;

protected:
    // The presentation options the delegate chose for `request`.
    int presentationFor(const UserNotificationRequest& request) const;

private:
    UserNotifierDelegate* m_delegate = nullptr;
};
