/*
 * Holds one build's feed address and public key, and turns a check request into either an updater
 * check or an explanatory alert. Tests can replace the shared controller through an atomic
 * pointer, and can route the alert to a presenter instead of a modal box. The updater is built
 * lazily, on the first configured check.
 */
#include "updates/UpdateController.h"

#include <QMessageBox>
#include <QUrl>
#include <atomic>

namespace {
// Read on every shared() call; a non-null value takes precedence over the built-in controller.
std::atomic<UpdateController*> g_override{nullptr};

UpdateController::AlertPresenter& alertPresenter() {
    static auto* presenter = new UpdateController::AlertPresenter;  // never destroyed
    return *presenter;
}
}  // namespace

UpdateController& UpdateController::shared() {
    if (UpdateController* controller = g_override.load()) return *controller;
    static UpdateController* controller =  // never destroyed
        new UpdateController(QStringLiteral(VELLICOR_UPDATE_FEED_URL), QStringLiteral(VELLICOR_UPDATE_PUBLIC_KEY));
    return *controller;
}

void UpdateController::setSharedForTesting(UpdateController* controller) { g_override = controller; }

void UpdateController::setAlertPresenterForTesting(AlertPresenter presenter) { alertPresenter() = std::move(presenter); }

UpdateController::UpdateController(QString feedURL, QString publicKey)
    : m_feedURL(std::move(feedURL)), m_publicKey(std::move(publicKey)) {}

bool UpdateController::isConfigured() const {
    const QUrl feed(m_feedURL, QUrl::StrictMode);
    // The feed must be non-blank, parse in strict mode and carry a scheme, so a bare path without
    // a scheme counts as unconfigured.
    return !m_feedURL.trimmed().isEmpty() && feed.isValid() && !feed.scheme().isEmpty() && !m_publicKey.isEmpty();
}

Updater& UpdateController::updaterController() {
    if (!m_updater) m_updater = Updater::create(m_feedURL, m_publicKey);
    return *m_updater;
}

QString UpdateController::unconfiguredMessage() { return QStringLiteral("This build has no update feed"); }

QString UpdateController::unconfiguredInformativeText() { return Updater::howToUpdate(); }

void UpdateController::checkForUpdates() {
    if (isConfigured()) {
        updaterController().checkForUpdates();
        return;
    }
    // An empty presenter, which is the default and what an empty function restores, falls through
    // to the message box.
    if (alertPresenter()) {
        alertPresenter()(unconfiguredMessage(), unconfiguredInformativeText());
        return;
    }
    // The message serves as both the window title and the text; exec() blocks until the box is
    // dismissed.
    QMessageBox alert(QMessageBox::Information, unconfiguredMessage(), unconfiguredMessage(), QMessageBox::Ok);
    alert.setInformativeText(unconfiguredInformativeText());
    alert.exec();
}
