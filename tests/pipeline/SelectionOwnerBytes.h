#pragma once

#include <cstddef>
#include <string>

// The bytes vellicor-test-selection-owner answers a type with when given a size: a pattern of
// that type's own, so that no two types hold the same value and no part repeats the one before.
namespace SelectionOwnerBytes {
inline std::string of(const std::string& type, size_t size) {
    unsigned seed = 2166136261u;
    for (char c : type) seed = (seed ^ static_cast<unsigned char>(c)) * 16777619u;
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = char(seed >> 16);
    }
    return bytes;
}
}  // namespace SelectionOwnerBytes
