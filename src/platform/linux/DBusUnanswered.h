#pragma once

#include <QDBusError>
#include <QDBusMessage>

// Whether a call's reply says the peer did not answer in time (busy, hung or still being
// started by the bus), as against refusing the call or not being there.
inline bool isUnansweredCall(const QDBusMessage& reply) {
    const QDBusError::ErrorType type = QDBusError(reply).type();
    return type == QDBusError::NoReply || type == QDBusError::Timeout;
}
