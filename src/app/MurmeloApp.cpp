#include "app/MurmeloApp.h"

#include <QAction>
#include <QApplication>
#include <QWidget>
#include <csignal>

#include "app/AppDelegate.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/TerminationSignals.h"
#include "ui/controls/Appearance.h"
#include "ui/controls/WheelScrollPolicy.h"
#include "ui/preferences/PreferencesWindowController.h"

MurmeloApp::MurmeloApp() : m_delegate(std::make_unique<AppDelegate>()) {}

MurmeloApp::~MurmeloApp() = default;

void MurmeloApp::launch() {
    // The application lives in the tray: closing its window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    // Style, palette and the wheel's behaviour before any window exists.
    Appearance::install();
    WheelScrollPolicy::install();
    AppDelegate* delegate = m_delegate.get();
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, delegate, [delegate] { delegate->applicationWillTerminate(); });
    TerminationSignals::install([delegate](int number) {
        Log::line(QStringLiteral("AppDelegate: received signal %1, quitting").arg(number));
        delegate->requestTermination();
    });
    MainQueue::async([delegate] { delegate->applicationDidFinishLaunching(); });
    PreferencesWindowController::whenShared(
        [](PreferencesWindowController& controller) { installPreferencesCommand(controller); });
}

void MurmeloApp::installPreferencesCommand(PreferencesWindowController& controller) {
    // Ctrl+, from any window of the application (the preferences window is its only one).
    QWidget* window = controller.window();
    auto* preferences = new QAction(QStringLiteral("Preferences…"), window);
    preferences->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    preferences->setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(preferences, &QAction::triggered, [] { showPreferencesWindow(); });
    window->addAction(preferences);
}
