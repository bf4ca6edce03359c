#pragma once

#include <cstddef>
#include <cstdint>

// The fuzzer's bytes taken one at a time to build a value; past their end, zeros.
struct FuzzBytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
    bool empty() const { return at >= size; }
};
