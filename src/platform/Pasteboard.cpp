/*
 * Hands out the process-wide clipboard and primary selection: each is made once by the platform
 * backend on first use, unless a test installed its own pasteboard, which then wins on every call.
 */
#include "platform/Pasteboard.h"

#include <atomic>

namespace {
std::atomic<Pasteboard*> g_testPasteboard{nullptr};
std::atomic<Pasteboard*> g_testPrimarySelection{nullptr};
}

std::optional<QByteArray> PasteboardItem::data(const QString& type) const {
    for (const auto& [itemType, itemData] : representations) {
        if (itemType == type) return itemData;
    }
    return std::nullopt;
}

Pasteboard& Pasteboard::general() {
    // A fake installed before the first call means the backend is never created; setting nullptr
    // later falls back to it.
    if (Pasteboard* fake = g_testPasteboard.load()) return *fake;
    static Pasteboard* system = createPlatformGeneralPasteboard();  // deliberately never destroyed
    return *system;
}

void Pasteboard::setGeneralForTesting(Pasteboard* pasteboard) { g_testPasteboard = pasteboard; }

Pasteboard& Pasteboard::primarySelection() {
    if (Pasteboard* fake = g_testPrimarySelection.load()) return *fake;
    static Pasteboard* system = createPlatformPrimarySelection();  // deliberately never destroyed
    return *system;
}

void Pasteboard::setPrimarySelectionForTesting(Pasteboard* pasteboard) { g_testPrimarySelection = pasteboard; }
