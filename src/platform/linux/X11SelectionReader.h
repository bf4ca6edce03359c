#pragma once

#include "platform/Pasteboard.h"
#include "platform/PasteboardReadBudget.h"

#include <QString>
#include <memory>
#include <optional>

// Another X11 client's selection (CLIPBOARD or PRIMARY), read on a connection of our own
// within a PasteboardReadBudget: every wait for the owner, its list of types, each type and
// each part of a long one (INCR), ends once the owner was silent for the budget's idle time,
// where QClipboard waits for each type up to a time-out of its own; each part renews the wait.
// Sizes are checked against the budget before the bytes are fetched from the X server.
//
// Types are named as QClipboard names them, so that a snapshot written back through it is
// offered as it was: the text (UTF8_STRING, else STRING or TEXT, in Latin-1) as text/plain in
// UTF-8, the others under their MIME type; the X11 protocol's own targets (TARGETS, MULTIPLE,
// DELETE, PIXMAP...) are left out, as they are no contents (or, like DELETE, have effects).
//
// Only for another client's selection: this process's own is answered by its main thread,
// which waits here meanwhile.
class X11SelectionReader {
public:
    enum class Selection { clipboard, primary };

    // nullptr when the X server cannot be reached.
    static std::unique_ptr<X11SelectionReader> open();
    ~X11SelectionReader();
    X11SelectionReader(const X11SelectionReader&) = delete;
    X11SelectionReader& operator=(const X11SelectionReader&) = delete;

    // False once the connection to the X server broke.
    bool isAlive() const;
    // Every type the owner answered within the budget; none when nobody owns the selection.
    std::vector<PasteboardItem> items(Selection selection, PasteboardReadBudget& budget);
    // One type, by the name items() gives it.
    std::optional<QByteArray> data(Selection selection, const QString& type, PasteboardReadBudget& budget);

    // The connection's details, for the steps of a read.
    struct Connection;

private:
    struct Target;
    explicit X11SelectionReader(std::unique_ptr<Connection> connection);
    std::optional<std::vector<Target>> targets(unsigned selectionAtom, PasteboardReadBudget& budget);
    std::optional<QByteArray> read(unsigned selectionAtom, const Target& target, PasteboardReadBudget& budget);

    std::unique_ptr<Connection> d;
};
