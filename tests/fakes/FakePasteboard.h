#pragma once

#include "platform/Pasteboard.h"

#include <utility>

// An in-memory clipboard that can refuse writes, for the one failure the real X11
// clipboard cannot be made to show on demand.
class FakePasteboard : public Pasteboard {
public:
    int writesToRefuse = 0;  // the next this many writes are refused
    std::vector<PasteboardItem> contents;
    qint64 changes = 0;
    int pasteReads = 0;            // reads that can be the pasting window's
    int otherReads = 0;            // reads that may as well be a clipboard manager's
    int keystrokes = 0;            // keystrokes noted for the latest write
    bool unheardRead = false;      // a read made, whose request has not reached us yet

    qint64 changeCount() const override { return changes; }
    using Pasteboard::items;
    std::vector<PasteboardItem> items(PasteboardReadBudget&) const override { return contents; }
    std::optional<QByteArray> data(const QString& type) const override {
        if (contents.empty()) return std::nullopt;
        return contents.front().data(type);
    }
    void clear() override {
        contents.clear();
        ++changes;
    }
    bool write(const std::vector<PasteboardItem>& items) override {
        // Like X11, a write that fails has already let go of the old contents.
        ++changes;
        pasteReads = 0;
        otherReads = 0;
        keystrokes = 0;
        if (writesToRefuse > 0) {
            --writesToRefuse;
            contents.clear();
            return false;
        }
        contents = items;
        return true;
    }
    int fetchCount() const override { return pasteReads + otherReads; }
    void notePasteKeystroke() override { ++keystrokes; }
    PasteboardFetches fetches() const override { return {pasteReads, otherReads}; }
    void catchUp() override {
        if (std::exchange(unheardRead, false)) fetchNow();
    }
    // A read happens now, as the real clipboards report it.
    void fetchNow(bool attributable = true) {
        ++(attributable ? pasteReads : otherReads);
        fetched();
    }
};
