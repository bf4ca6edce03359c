#pragma once

#include <cmath>
#include <vector>

// Energy of `frequency` in mono samples (Goertzel), normalised by length.
inline double toneEnergy(const std::vector<float>& samples, double rate, double frequency) {
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * frequency / rate);
    double s1 = 0, s2 = 0;
    for (float sample : samples) {
        const double s0 = sample + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / double(samples.size() * samples.size());
}
