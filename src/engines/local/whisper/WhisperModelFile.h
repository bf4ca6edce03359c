#pragma once

#include "engines/local/whisper/WhisperError.h"
#include "engines/local/whisper/WhisperModel.h"

#include <QString>
#include <functional>

// Reader of Whisper models in the community "ggml" file format:
//   u32 magic 0x67676d6c, eleven i32 hyper-parameters,
//   i32 n_mel, i32 n_fft, n_mel x n_fft f32 mel filter bank,
//   i32 word count, then per word u32 length + raw bytes,
//   then tensors until the end of the file: i32 n_dims, i32 name length, i32 type (0 f32, 1 f16),
//   n_dims x i32 extents (innermost first), the name, the data.
// f16 tensors are converted to f32 while they are read, so the file is never held twice.
namespace WhisperModelFile {
inline constexpr uint32_t kMagic = 0x67676d6c;

// Progress from 0 to 1; returning false cancels the read.
using ProgressHandler = std::function<bool(double fraction)>;

// The header, filter bank and vocabulary only (files without weights are fine here).
WhisperExpected<WhisperModelHeader> readHeader(const QString& path);
// The whole model; every tensor of the architecture must be present with its exact shape.
WhisperExpected<WhisperModel> read(const QString& path, const ProgressHandler& progress = {});
}  // namespace WhisperModelFile
