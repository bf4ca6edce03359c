#pragma once

#include <QtGlobal>
#include <array>
#include <optional>

// What happens with live words and the finished text; stored as its raw value under
// "LiveResultMode".
enum class LiveResultMode : int {
    finished = 0,  // no live preview; the finished text is delivered
    live = 1,      // live words while speaking; the finished text is not pasted
    both = 2,      // live words, and the finished text is pasted
};

namespace LiveResultModes {
constexpr std::array<LiveResultMode, 3> all{LiveResultMode::finished, LiveResultMode::live, LiveResultMode::both};

// The case of a raw value; none for anything but 0, 1 and 2.
constexpr std::optional<LiveResultMode> fromRawValue(qint64 raw) {
    switch (raw) {
    case 0: return LiveResultMode::finished;
    case 1: return LiveResultMode::live;
    case 2: return LiveResultMode::both;
    default: return std::nullopt;
    }
}

constexpr int rawValue(LiveResultMode mode) { return static_cast<int>(mode); }
}  // namespace LiveResultModes
