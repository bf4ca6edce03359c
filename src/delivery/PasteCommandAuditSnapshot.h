#pragma once

#include <QDateTime>
#include <optional>

// A consistent copy of the clipboard manager's paste counters.
struct PasteCommandAuditSnapshot {
    qint64 count = 0;
    std::optional<QDateTime> lastDate;
    qint64 lastCharacterCount = 0;
};
