#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <optional>

// Other applications on the test X server, for tests of clipboard and paste delivery.
namespace ClipboardTools {

// The two X11 selections a paste uses: CLIPBOARD (Ctrl+V) and PRIMARY (highlighted text).
enum class Selection { clipboard, primary };

// Reads a selection the way a pasting application does (through xclip), while this
// process keeps answering for its own data. `target` names the type (default text).
std::optional<QByteArray> readClipboard(const QString& target = {}, Selection selection = Selection::clipboard);

// Another application that owns a selection with some text, like a user's copy (or, for
// PRIMARY, a user's highlighted text).
class ForeignOwner {
public:
    ForeignOwner() = default;
    ~ForeignOwner();
    // True once the data can be read from the selection; `type` names its type (default text).
    bool start(const QByteArray& data, const QString& type = {}, Selection selection = Selection::clipboard);

private:
    QProcess m_process;
};

// Another X11 client of the tests' own that owns a selection (vellicor-test-selection-owner):
// it offers `types` (X11 target names), answers each with "TYPE data", and takes the requests
// for `stall` without ever answering them. It counts the requests.
// Large values of a SelectionOwner: each type answered with `size` bytes of its own
// (SelectionOwner::bytesOf), in parts of 64 KiB, each sent `pauseMs` after the reader asked for it.
struct OwnerValues {
    qint64 size = -1;
    int pauseMs = 0;
};

class SelectionOwner {
public:
    SelectionOwner() = default;
    ~SelectionOwner();
    // True once it owns the selection.
    bool start(const QStringList& types, const QString& stall = {}, Selection selection = Selection::clipboard,
               OwnerValues values = {});
    // What it answers `type` with, given a size.
    static QByteArray bytesOf(const QString& type, qint64 size);
    // The targets asked of it so far, in order (TARGETS too).
    QStringList reads();
    // Waits until another client took the selection from it.
    bool waitUntilLost();

private:
    QProcess m_process;
    QByteArray m_output;
};

// A GTK 3 program that copied an image (tests/wayland/gtk3_image_owner.py), on the test X
// server: GTK offers it as image/png, image/tiff, image/bmp, image/jpeg and their aliases, each
// made when a reader asks.
class ImageOwner {
public:
    ImageOwner() = default;
    ~ImageOwner();
    // True once the clipboard lists its types.
    bool start();
    static QStringList typesMade();

private:
    QProcess m_process;
};

// The small paste-target application: one focused text field, of Qt or, where asked, of GTK 3
// (tests/wayland/gtk3_field.py), on X11 or on the Wayland display named by WAYLAND_DISPLAY.
// Both take `options` such as a late paste.
class PasteTarget {
public:
    enum class Toolkit { qt, gtk3, qtOnWayland, gtk3OnWayland };
    PasteTarget() = default;
    ~PasteTarget();
    // True once its window has the keyboard focus.
    bool start(Toolkit toolkit = Toolkit::qt, const QStringList& options = {});
    // Waits until the field holds `expected`; false (with the last text in `seen`) otherwise.
    // A field that pastes late may need more patience than the default.
    bool waitForText(const QString& expected, QString* seen = nullptr,
                     std::chrono::milliseconds patience = std::chrono::seconds(20));

private:
    void readOutput();
    QProcess m_process;
    QByteArray m_pending;
    bool m_ready = false;
    QString m_text;
};

// A terminal emulator with the keyboard focus, running a shell that writes every byte the
// terminal sends it (a paste included) to a file, unchanged: raw mode, no echo.
class TerminalTarget {
public:
    TerminalTarget() = default;
    ~TerminalTarget();
    // Starts `program` with `options` (placed before its -T title and -e command), waits
    // until the shell reads, and gives the terminal's window the focus.
    bool start(const QString& program, const QStringList& options = {});
    // Gives the terminal's window the keyboard focus again; true once it has it.
    bool focus();
    // Waits until the file holds exactly `expected`; false (with the file in `seen`) otherwise.
    bool waitForBytes(const QByteArray& expected, QByteArray* seen = nullptr);

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    QString m_window;
};

// A program that reads every new clipboard, as a clipboard manager does
// (vellicor-test-clipboard-watcher): it asks each new owner for the text at once.
class ClipboardWatcher {
public:
    ClipboardWatcher() = default;
    ~ClipboardWatcher();
    // True once it listens for owner changes.
    bool start();
    // The texts it read so far, in order.
    QStringList reads();
    // Waits until it has read `text`.
    bool waitForRead(const QString& text);

private:
    QProcess m_process;
    QByteArray m_output;
};

// No application's window has the keyboard focus (PointerRoot) while this lives.
class ClearFocus {
public:
    ClearFocus();
};

// Holds a key down through XTest, as a user's finger would, until destroyed.
class HeldKey {
public:
    explicit HeldKey(unsigned long keysym);
    ~HeldKey();
    // Whether the X server reports the key as down right now.
    bool isDown() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

}  // namespace ClipboardTools
