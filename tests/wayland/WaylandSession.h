#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <optional>

// The harness's Wayland session (tools/sway-session, started by tools/with-services): sway
// headless with Xwayland, announced under VELLICOR_TEST_* names so that only these tests
// use it. Everything here waits for the compositor's answers, never a fixed time.
namespace WaylandSession {
// Whether the harness runs one; a test without it is skipped.
bool isRunning();
QByteArray waylandDisplay();
QByteArray xwaylandDisplay();
QByteArray swaySocket();
// An environment for a process of the session: WAYLAND_DISPLAY, SWAYSOCK, the Xwayland
// DISPLAY and a runtime folder of its own.
QProcessEnvironment environment();
// Runs swaymsg with `arguments`; its standard output, or nothing when it failed.
std::optional<QByteArray> swaymsg(const QStringList& arguments);
// The app id of the window sway gives the keyboard focus (an X11 window's class), if any.
std::optional<QString> focusedAppId();
bool waitForFocus(const QString& appId);
// What another application reads from the clipboard now (wl-paste); none when it cannot.
// The event loop keeps turning meanwhile: the clipboard's owner may be this very process.
std::optional<QString> pasteElsewhere(const QByteArray& display = waylandDisplay());
// The same of the primary selection.
std::optional<QString> pastePrimaryElsewhere();
// A compositor of the test's own in `folder` (tools/sway-session), which the test may end:
// its Wayland socket and sway's process id.
struct Private {
    QByteArray waylandDisplay;
    qint64 pid = 0;
};
std::optional<Private> startPrivate(const QString& folder);
}  // namespace WaylandSession

// Another application's clipboard, or primary selection: wl-copy serving `text` until it is replaced.
class ForeignClipboard {
public:
    ~ForeignClipboard();
    bool start(const QString& text, const QByteArray& display = WaylandSession::waylandDisplay());
    // The same for bytes of any size, handed over on wl-copy's standard input.
    bool startWithBytes(const QByteArray& bytes);

    bool startPrimary(const QString& text);

private:
    QProcess m_process;
};

// Another application's clipboard of the tests' own (vellicor-test-clipboard-owner): many
// types, large ones, or one that never answers. It counts the reads asked of it.
class ClipboardOwner {
public:
    ~ClipboardOwner();
    // Waits until the compositor has taken the offer.
    bool start(const QStringList& arguments);
    // The types read from it so far, in order.
    QStringList reads();

private:
    QProcess m_process;
    QByteArray m_output;
};

// A GTK 3 program that copied an image (tests/wayland/gtk3_image_owner.py), a native Wayland
// window: GTK offers the image as image/png, image/tiff, image/bmp, image/jpeg and their
// aliases, each made when a reader asks. GTK takes the clipboard only with the keyboard focus,
// which its window takes as it starts.
class ImageOwner {
public:
    ~ImageOwner();
    // True once the clipboard lists its types.
    bool start();

private:
    QProcess m_process;
};

// A keyboard of the session's seat, as a user's would be, driven through vellicor-test-keys:
// the seat has a keyboard before any test window starts, as on a real desktop.
class SessionKeyboard {
public:
    ~SessionKeyboard();
    bool start(const QByteArray& display = WaylandSession::waylandDisplay());
    // One command of the tool ("down Alt_L", "tap Ctrl+v", "type abc"), once the compositor
    // has handled it.
    bool send(const QString& command);

private:
    QProcess m_process;
    QByteArray m_output;
};

// A window the paste lands in: foot or xterm running a program that writes every byte it
// receives into a file (the terminal's line editing off), a native Wayland text field of Qt, or
// one of GTK 3 (which pastes text/plain;charset=utf-8, UTF8_STRING or STRING, not a bare text/plain).
class PasteWindow {
public:
    // gtk3Field is a native Wayland window; xwaylandGtk3Field the same field as an X11 window
    // on Xwayland. xterm runs on Xwayland and pastes the primary selection with Shift+Insert.
    enum class Kind { foot, textField, gtk3Field, xwaylandGtk3Field, xterm };
    ~PasteWindow();
    // Starts the window and waits until it has the keyboard focus and a typed probe arrives.
    // `options` go to the Qt field or the GTK 3 field (tests/wayland/gtk3_field.py).
    bool start(Kind kind, SessionKeyboard& keyboard, const QByteArray& display = WaylandSession::waylandDisplay(),
               const QStringList& options = {});
    QString appId() const;
    qint64 processId() const { return m_process.processId(); }
    // Everything the window received after the probe.
    QString received();
    bool waitFor(const QString& text);

private:
    Kind m_kind = Kind::foot;
    QProcess m_process;
    QString m_file;
    QByteArray m_output;
    QString m_lastText;
    qsizetype m_probeLength = 0;
};
