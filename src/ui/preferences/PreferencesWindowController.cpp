#include "ui/preferences/PreferencesWindowController.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"

PreferencesWindowController& PreferencesWindowController::shared() {
    static PreferencesWindowController* controller = new PreferencesWindowController;  // never destroyed
    return *controller;
}

QString PreferencesWindowController::windowTitle() {
    const QString name = QApplication::applicationDisplayName();
    return name.isEmpty() ? QStringLiteral("The Vellicor") : name;
}

PreferencesWindowController::PreferencesWindowController() : m_window(new QWidget) {
    m_window->setWindowTitle(windowTitle());
    m_window->setMinimumSize(820, 620);
    m_window->resize(820, 620);
    auto* layout = new QVBoxLayout(m_window);
    auto* placeholder = new QLabel(QStringLiteral("The preference pages are not available in this build yet."));
    placeholder->setTextFormat(Qt::PlainText);
    placeholder->setAlignment(Qt::AlignCenter);
    layout->addWidget(placeholder);
    // Centred once, at creation.
    if (const QScreen* screen = QApplication::primaryScreen()) {
        QRect frame(QPoint(), m_window->size());
        frame.moveCenter(screen->availableGeometry().center());
        m_window->move(frame.topLeft());
    }
}

void PreferencesWindowController::bringToFront() {
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void PreferencesWindowController::showPage(const QString& pageNotificationName) {
    bringToFront();
    MainQueue::async([pageNotificationName] { NotificationCenter::defaultCenter().post(pageNotificationName); });
}

void PreferencesWindowController::showTestWindowPage() { showPage(QStringLiteral("OpenTestWindowPreferences")); }

void PreferencesWindowController::showAboutPage() { showPage(QStringLiteral("OpenAboutPreferences")); }
