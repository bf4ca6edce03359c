/*
 * Converts between IEEE 754 half and single precision. Widening is a lookup in a 65536-entry table
 * that decode fills once, on first use. Narrowing rounds to nearest, ties to even, working
 * directly on the bit pattern.
 */
#include "engines/local/whisper/WhisperHalf.h"

#include <cstring>
#include <vector>

namespace {
float decode(uint16_t h) {
    const uint32_t sign = uint32_t(h & 0x8000u) << 16;
    uint32_t exponent = (h >> 10) & 0x1fu;
    uint32_t mantissa = h & 0x3ffu;
    uint32_t bits;
    // An all-ones exponent means infinity or NaN; the mantissa is kept so that a NaN stays a NaN.
    if (exponent == 0x1f) {
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else if (exponent != 0) {
        // Adding 112 moves from the half bias of 15 to the float bias of 127. For example, 0x3c00
        // has exponent 15, which becomes 127, giving 1.0.
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {  // subnormal: normalise
        // Shifts the leading one up to bit 10, lowering the exponent once per shift. The smallest
        // subnormal, mantissa 1, shifts ten times to exponent 103, which is 2^-24.
        exponent = 113;
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --exponent;
        }
        bits = sign | (exponent << 23) | ((mantissa & 0x3ffu) << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

const std::vector<float>& table() {
    // A function-local static is initialised once even under concurrent first calls, so later
    // calls only index the finished table.
    static const std::vector<float> values = [] {
        std::vector<float> t(65536);
        for (uint32_t i = 0; i < 65536; ++i) t[i] = decode(uint16_t(i));
        return t;
    }();
    return values;
}
}  // namespace

float WhisperHalf::toFloat(uint16_t half) { return table()[half]; }

void WhisperHalf::toFloat(const uint16_t* in, float* out, size_t count) {
    const float* t = table().data();
    for (size_t i = 0; i < count; ++i) out[i] = t[in[i]];
}

uint16_t WhisperHalf::fromFloat(float value) {
    uint32_t x;
    std::memcpy(&x, &value, 4);
    const uint32_t sign = (x >> 16) & 0x8000u;
    const uint32_t absolute = x & 0x7fffffffu;
    // A NaN gets 0x200 set, so its half mantissa is never zero and it cannot come out as infinity.
    if (absolute >= 0x7f800000u) return uint16_t(sign | 0x7c00u | (absolute > 0x7f800000u ? 0x200u : 0));
    if (absolute >= 0x477ff000u) return uint16_t(sign | 0x7c00u);  // overflow to infinity
    if (absolute < 0x38800000u) {                                   // subnormal or zero
        if (absolute < 0x33000000u) return uint16_t(sign);
        const uint32_t exponent = absolute >> 23;
        const uint32_t mantissa = (absolute & 0x7fffffu) | 0x800000u;
        // value = mantissa * 2^(exponent - 150); a half subnormal counts units of 2^-24
        const uint32_t total = 126 - exponent;
        // For 2^-24, the exponent is 103, so total is 23 and 0x800000 >> 23 gives half 1. The bits
        // shifted out decide the rounding; a tie goes to the even result.
        uint32_t half = mantissa >> total;
        const uint32_t remainder = mantissa & ((1u << total) - 1);
        const uint32_t halfway = 1u << (total - 1);
        if (remainder > halfway || (remainder == halfway && (half & 1u))) ++half;
        return uint16_t(sign | half);
    }
    // Subtracting 112 << 23 rebiases the exponent, and the shift drops 13 mantissa bits. When
    // rounding up carries out of the mantissa, the carry moves into the exponent field.
    uint32_t half = ((absolute - 0x38000000u) >> 13);
    const uint32_t remainder = absolute & 0x1fffu;
    if (remainder > 0x1000u || (remainder == 0x1000u && (half & 1u))) ++half;
    return uint16_t(sign | half);
}
