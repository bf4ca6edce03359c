/*
 * Counts authorization requests, keeps the last options, and notes whether a delegate was already
 * set at that moment; the answer "granted" is given synchronously inside the call. Each added
 * request is stored alongside the result of `presentationFor`, at the same index, and `events`
 * hears both kinds of call in order.
 */
#pragma once

#include <QList>
#include <functional>

#include "platform/UserNotifier.h"

// Records authorization requests and notifications; authorization is answered as granted
// at once. `events`, when set, receives "authorization" and "notification <title>".
class FakeUserNotifier final : public UserNotifier {
public:
    int authorizationRequests = 0;
    int requestedOptions = 0;
    bool delegateWasSetBeforeAuthorization = false;
    QList<UserNotificationRequest> added;
    QList<int> presentations;
    std::function<void(const QString&)> events;

    void requestAuthorization(int options, AuthorizationAnswer answer) override {
        ++authorizationRequests;
        requestedOptions = options;
        // Checked on every request and overwritten each time, so it reflects only the latest
        // request.
        delegateWasSetBeforeAuthorization = delegate() != nullptr;
        if (events) events(QStringLiteral("authorization"));
        if (answer) answer(true, std::nullopt);
    }
    void add(const UserNotificationRequest& request) override {
        added.append(request);
        presentations.append(presentationFor(request));
        if (events) events(QStringLiteral("notification ") + request.content.title);
    }
};
