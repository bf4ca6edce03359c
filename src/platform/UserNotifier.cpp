/*
 * Picks the presentation bits for a notification, asking the delegate when one is set and
 * otherwise answering 0x10 | 0x8 | 0x2 = 0x1A.
 */
#include "platform/UserNotifier.h"

int UserNotifier::presentationFor(const UserNotificationRequest& request) const {
    if (m_delegate == nullptr)
        return UserNotificationPresentation::banner | UserNotificationPresentation::list |
               UserNotificationPresentation::sound;
    return m_delegate->willPresent(request);
}
