#pragma once

#include "WhisperTestModel.h"

#include <vector>

// A plain, slow forward pass written straight from the published architecture (double
// precision, no BLAS, no caches), to check the engine against.
namespace WhisperReference {
// Log-mel frames [first, first + count) of `samples`, frame-major (frame x 80), by a direct DFT.
std::vector<double> logMel(const std::vector<float>& samples, const std::vector<float>& filters, int first, int count);
// mel: (2 * audioCtx) x 80, frame-major. Result audioCtx x audioState.
std::vector<double> encode(const WhisperTestModel& model, const std::vector<float>& mel);
// Logits (tokens.size() x vocabulary) of every position of `tokens` given the encoder output.
std::vector<double> decode(const WhisperTestModel& model, const std::vector<double>& audio, const std::vector<int>& tokens);
}  // namespace WhisperReference
