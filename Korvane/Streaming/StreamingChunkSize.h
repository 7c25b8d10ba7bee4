#pragma once

#include "Korvane/ModelHub/Repo.h"

#include <cstdint>
#include <string_view>

namespace korvane {

// The window sizes of the end-of-utterance models.
enum class StreamingChunkSize { ms160, ms320, ms1280 };

// Window length in ms (630 for ms320: its window is longer than its name).
std::int64_t durationMs(StreamingChunkSize size);
// Samples of one encoder window at 16 kHz.
std::int64_t chunkSamples(StreamingChunkSize size);
// Samples by which the window advances.
std::int64_t shiftSamples(StreamingChunkSize size);
// Mel frames of one window.
std::int64_t melFrames(StreamingChunkSize size);
// Encoder frames of each window that are decoded.
std::int64_t validOutputLen(StreamingChunkSize size);
// Frames of the mel pre-cache tensor.
std::int64_t preCacheSize(StreamingChunkSize size);
// "160ms", "320ms", "1280ms": the last part of the repository id.
std::string_view modelSubdirectory(StreamingChunkSize size);
// Duration of one decoded encoder frame: the shift spread over the valid
// frames, rounded half away from zero (40 ms at ms160, 80 ms otherwise).
std::int64_t frameDurationMs(StreamingChunkSize size);
// The model repository of the size.
Repo repo(StreamingChunkSize size);

} // namespace korvane
