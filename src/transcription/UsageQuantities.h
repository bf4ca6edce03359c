#pragma once

#include <QtGlobal>
#include <cmath>
#include <concepts>
#include <limits>

// Small unit types for the quantities of one transcription. Usage calls take them
// instead of bare numbers, so a duration, a word count and a cost cannot change
// places at a call site without the compiler noticing.
struct AudioSeconds {
    explicit constexpr AudioSeconds(double seconds) : value(seconds) {}
    double value;
};

struct WordCount {
    explicit constexpr WordCount(qint64 words) : value(words) {}
    template <std::floating_point T>
    WordCount(T) = delete;  // a fractional number is never a word count
    qint64 value;
};

struct UsDollars {
    explicit constexpr UsDollars(double dollars) : value(dollars) {}
    double value;
};

// Running totals are read back from files a person may have edited: a sum that would
// pass the 64-bit range stays at its end instead of wrapping.
inline qint64 saturatingAdd(qint64 a, qint64 b) {
    qint64 sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

// A stored number as a whole count, truncated: a value beyond the 64-bit range (a hand-edited
// 1e19, or an infinity) stays at the range's end, and NaN counts as 0. Converting such a
// double directly is undefined and in practice gives the most negative number.
inline qint64 saturatingInteger(double value) {
    constexpr double kLimit = 9223372036854775808.0;  // 2^63, exactly representable
    if (std::isnan(value)) return 0;
    if (value >= kLimit) return std::numeric_limits<qint64>::max();
    if (value < -kLimit) return std::numeric_limits<qint64>::min();
    return qint64(value);
}
