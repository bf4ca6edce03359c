#pragma once

#include <QString>
#include <functional>
#include <optional>

class QWidget;

// Asks the person at the computer to prove they are its owner before something private is
// shown (an API key). One check at a time per caller; the answer always comes back on the
// main thread, never synchronously from evaluate().
class OwnerAuthenticator {
public:
    struct Failure {
        enum class Kind { notAvailable, failed, cancelled };
        Kind kind = Kind::failed;
        QString description;  // shown to the user as it is
    };
    // None: the owner passed.
    using Completion = std::function<void(const std::optional<Failure>&)>;

    static OwnerAuthenticator& shared();
    static void setSharedForTesting(OwnerAuthenticator* authenticator);  // nullptr restores the platform's

    virtual ~OwnerAuthenticator() = default;

    // Why the owner cannot be asked on this computer (no authentication service set up);
    // none when evaluate() can ask. Cheap enough for the main thread.
    virtual std::optional<Failure> cannotEvaluateReason() const = 0;
    // Asks the owner, telling them `reason`; `parent` anchors any window the check shows.
    virtual void evaluate(const QString& reason, QWidget* parent, Completion completion) = 0;
};

// The backend behind OwnerAuthenticator::shared() on this platform.
OwnerAuthenticator* createPlatformOwnerAuthenticator();
