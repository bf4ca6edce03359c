#pragma once

#include <QtGlobal>
#include <concepts>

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
