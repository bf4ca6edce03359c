#include "platform/Pasteboard.h"

#include "platform/linux/QtPasteboard.h"

#include <atomic>

namespace {
std::atomic<Pasteboard*> g_testPasteboard{nullptr};
}

std::optional<QByteArray> PasteboardItem::data(const QString& type) const {
    for (const auto& [itemType, itemData] : representations) {
        if (itemType == type) return itemData;
    }
    return std::nullopt;
}

Pasteboard& Pasteboard::general() {
    if (Pasteboard* fake = g_testPasteboard.load()) return *fake;
    static Pasteboard* system = new QtPasteboard();  // deliberately never destroyed
    return *system;
}

void Pasteboard::setGeneralForTesting(Pasteboard* pasteboard) { g_testPasteboard = pasteboard; }
