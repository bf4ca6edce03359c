// A quit while a read of the keyring waits: the process still ends at once (Qt's D-Bus teardown
// would wait on that read), and before it does it keeps what it was writing and hands the
// clipboard it owns to the X11 clipboard manager, as any quit does. The application is a
// process of its own that quits through the application's own run.
#include "SilentSecretService.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include <poll.h>

// Last: Xlib's macros would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;

// A clipboard manager of the desktop's kind: it owns CLIPBOARD_MANAGER, and when an application
// that owns the clipboard asks it to save the clipboard (at its quit) it reads the clipboard's
// text from that application and answers that it saved it.
class ClipboardManager {
public:
    ClipboardManager() : m_display(XOpenDisplay(nullptr)) {
        if (!m_display) return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        m_manager = XInternAtom(m_display, "CLIPBOARD_MANAGER", False);
        m_saveTargets = XInternAtom(m_display, "SAVE_TARGETS", False);
        m_clipboard = XInternAtom(m_display, "CLIPBOARD", False);
        m_utf8 = XInternAtom(m_display, "UTF8_STRING", False);
        m_property = XInternAtom(m_display, "VELLICOR_TEST_SAVED", False);
        XSetSelectionOwner(m_display, m_manager, m_window, CurrentTime);
        m_owning = XGetSelectionOwner(m_display, m_manager) == m_window;
        XFlush(m_display);
        m_thread = std::thread([this] { serve(); });
    }
    ~ClipboardManager() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_display) XCloseDisplay(m_display);
    }
    bool owning() const { return m_owning; }
    QByteArray saved() const {
        QMutexLocker locker(&m_lock);
        return m_saved;
    }

private:
    void serve() {
        XSelectionRequestEvent asked{};  // the application's request to save
        bool saving = false;
        while (!m_stop) {
            if (!XPending(m_display)) {
                pollfd wait{ConnectionNumber(m_display), POLLIN, 0};
                ::poll(&wait, 1, 50);
                continue;
            }
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == SelectionRequest && event.xselectionrequest.selection == m_manager &&
                event.xselectionrequest.target == m_saveTargets) {
                asked = event.xselectionrequest;
                saving = true;
                XConvertSelection(m_display, m_clipboard, m_utf8, m_property, m_window, event.xselectionrequest.time);
                XFlush(m_display);
            } else if (event.type == SelectionNotify && event.xselection.requestor == m_window && saving) {
                if (event.xselection.property == m_property) {
                    Atom type = 0;
                    int format = 0;
                    unsigned long items = 0, after = 0;
                    unsigned char* data = nullptr;
                    if (XGetWindowProperty(m_display, m_window, m_property, 0, 1 << 16, True, AnyPropertyType, &type,
                                           &format, &items, &after, &data) == Success &&
                        data && format == 8) {
                        QMutexLocker locker(&m_lock);
                        m_saved = QByteArray(reinterpret_cast<const char*>(data), int(items));
                    }
                    if (data) XFree(data);
                }
                XEvent answer{};
                answer.xselection.type = SelectionNotify;
                answer.xselection.requestor = asked.requestor;
                answer.xselection.selection = m_manager;
                answer.xselection.target = m_saveTargets;
                answer.xselection.property = asked.property != None ? asked.property : m_saveTargets;
                answer.xselection.time = asked.time;
                XSendEvent(m_display, asked.requestor, False, NoEventMask, &answer);
                XFlush(m_display);
                saving = false;
            }
        }
    }

    Display* m_display;
    Window m_window = 0;
    Atom m_manager = 0, m_saveTargets = 0, m_clipboard = 0, m_utf8 = 0, m_property = 0;
    bool m_owning = false;
    std::atomic<bool> m_stop{false};
    mutable QMutex m_lock;
    QByteArray m_saved;
    std::thread m_thread;
};

// The standard settings file in `home`, as the application finds it.
QString settingsFile(const QString& home) {
    return home + QStringLiteral("/.config/Murmelo/com.brambleway.murmelo.json");
}

TEST(KeyringQuit, AQuitWithAKeyringReadWaitingEndsAndKeepsWhatTheApplicationWroteAndOwned) {
    if (!TestEnvironment::hasService("DISPLAY")) GTEST_SKIP() << "needs an X display";
    SilentSecretService keyring;
    ASSERT_TRUE(keyring.start()) << "could not start a bus with a Secret Service";
    ClipboardManager manager;
    ASSERT_TRUE(manager.owning()) << "another clipboard manager runs";

    QTemporaryDir home;
    // Settings the user has gathered: a few megabytes (a long history), so that writing them
    // takes a moment even on an idle machine.
    QDir().mkpath(QFileInfo(settingsFile(home.path())).absolutePath());
    {
        QJsonObject settings;
        settings.insert(QStringLiteral("GatheredNotes"), QString(24 * 1024 * 1024, QLatin1Char('n')));
        QFile file(settingsFile(home.path()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(settings).toJson(QJsonDocument::Compact));
    }
    QProcess application;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    TestEnvironment::pointHomeAt(environment, home.path());
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));  // the X display
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION"})
        environment.remove(QString::fromLatin1(name));
    application.setProcessEnvironment(environment);
    application.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString text = QStringLiteral("A transcript the user copied before quitting");
    application.start(QStringLiteral(VELLICOR_QUITTING_APPLICATION), {text, QStringLiteral("6")});
    bool ready = false;  // its log may come first
    TestEnvironment::waitUntil([&] {
        while (!ready && application.canReadLine()) ready = application.readLine().trimmed() == "ready";
        return ready || application.state() == QProcess::NotRunning;
    }, 60s);
    ASSERT_TRUE(ready) << "the application did not start";
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return keyring.calls() > 0; }, 60s)) << "the keyring was not asked";

    application.write("quit\n");
    const bool ended = TestEnvironment::waitUntil([&] { return application.state() == QProcess::NotRunning; }, 60s);
    if (!ended) application.kill();
    ASSERT_TRUE(ended) << "the application did not end with the keyring's read waiting";
    EXPECT_EQ(application.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(application.exitCode(), 0);

    EXPECT_EQ(manager.saved().toStdString(), text.toStdString()) << "the clipboard manager was not handed the clipboard";
    QFile file(settingsFile(home.path()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject settings = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(settings.value(QStringLiteral("SelectedPreferencesPage")).toInt(-1), 6)
        << "the page choice written as the quit came was lost";
}

}  // namespace
