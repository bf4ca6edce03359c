#pragma once

#include <QString>
#include <optional>

// Whether the application opens when the user logs in.
class LoginItem {
public:
    enum class Status { notRegistered, enabled, requiresApproval };

    static LoginItem& mainApp();
    static void setMainAppForTesting(LoginItem* item);  // nullptr restores the platform's

    virtual ~LoginItem() = default;
    virtual Status status() const = 0;
    // Each returns the failure's description, or nothing when it succeeded.
    virtual std::optional<QString> registerItem() = 0;
    virtual std::optional<QString> unregisterItem() = 0;
};
