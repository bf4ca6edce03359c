#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "platform/Updater.h"

// Wraps the update framework: decides whether updates are configured (the build names a feed
// address and a public key), creates the updater on first use and runs the check. Builds
// without a feed answer a check with a plain explanation.
class UpdateController {
public:
    // The controller of this build's feed settings; never destroyed.
    static UpdateController& shared();
    static void setSharedForTesting(UpdateController* controller);  // nullptr restores it

    UpdateController(QString feedURL, QString publicKey);

    // True when the feed address parses as a URL and the public key is not empty.
    bool isConfigured() const;
    // Created, and thereby started, on first use; the same updater afterwards.
    Updater& updaterController();
    bool hasUpdaterController() const { return m_updater != nullptr; }
    // Main thread.
    void checkForUpdates();

    static QString unconfiguredMessage();
    static QString unconfiguredInformativeText();

    // Test seam: shows the unconfigured alert (title, text) instead of a modal message box.
    using AlertPresenter = std::function<void(const QString& message, const QString& informativeText)>;
    static void setAlertPresenterForTesting(AlertPresenter presenter);

private:
    QString m_feedURL;
    QString m_publicKey;
    std::unique_ptr<Updater> m_updater;
};
