// Placeholder until the status menu lands: a click shows a short menu with the window, the
// update check and quit.
#include <QAction>
#include <QKeySequence>
#include <QMenu>

#include "app/AppDelegate.h"
#include "ui/preferences/PreferencesWindowController.h"

void AppDelegate::statusItemClicked(const std::optional<StatusItemClick>&) { showStatusMenu(); }

void AppDelegate::showStatusMenu() {
    if (!statusItem) return;
    auto* menu = new QMenu;
    menu->setAttribute(Qt::WA_DeleteOnClose);  // built anew on every click
    menu->addAction(QStringLiteral("Open Test Window"), this, &AppDelegate::openTestWindow);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Preferences…"), QKeySequence(Qt::CTRL | Qt::Key_Comma), this,
                    &AppDelegate::openPreferences);
    menu->addAction(QStringLiteral("Check for Updates..."), this, &AppDelegate::checkForUpdates);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Quit The Vellicor"), QKeySequence(Qt::CTRL | Qt::Key_Q), this,
                    &AppDelegate::quitApp);
    statusItem->popUpMenu(menu);
}

void AppDelegate::menuToggleRecording() {}

void AppDelegate::openTestWindow() { PreferencesWindowController::shared().showTestWindowPage(); }

void AppDelegate::openMainWindow() { openTestWindow(); }

void AppDelegate::openPreferences() { showPreferencesWindow(); }

void AppDelegate::openAbout() { PreferencesWindowController::shared().showAboutPage(); }

void AppDelegate::quitApp() { requestTermination(); }
