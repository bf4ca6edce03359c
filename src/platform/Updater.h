#pragma once

#include <QString>
#include <functional>
#include <memory>

// An application-update framework reading a signed update feed. The application creates
// one controller, only when the build names a feed and its public key.
class Updater {
public:
    using Factory = std::function<std::unique_ptr<Updater>(const QString& feedURL, const QString& publicKey)>;

    // Creates and starts the platform's updater (or the one a test installed).
    static std::unique_ptr<Updater> create(const QString& feedURL, const QString& publicKey);
    static void setFactoryForTesting(Factory factory);  // {} restores the platform's
    // How this build gets new releases, in a sentence for the user.
    static QString howToUpdate();

    virtual ~Updater() = default;
    // The user asked for a check; the framework shows its own windows from there.
    virtual void checkForUpdates() = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool value) = 0;
};
