#pragma once

#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavArrays.h"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace korvane {

// The model-free steps of a v3 run and load: bucket sizes from file names,
// the checks and rounding of predicted durations, the frame cap, and cutting
// or extending the time axis of an array to a bucket length. Kept apart from
// the model chain so that they need no ML runtime.
class RaruraVavV3PipelineSteps {
public:
    using Array = RaruraVavArrays::Array;

    static constexpr std::int32_t maxFrames = 2000;

    // The sizes n of the "<prefix>n.mlpackage" and "<prefix>n.mlmodelc"
    // entries of `folder`, ascending and without repeats. A listing failure is
    // thrown as std::filesystem::filesystem_error.
    static std::vector<std::int64_t> buckets(const std::filesystem::path& folder, std::string_view prefix);

    // Rounds each predicted duration half away from zero, at least 1 frame.
    // Throws invalidInput("Invalid predicted durations") for a value that is
    // not finite, negative or above 2000.
    static std::vector<std::int32_t> durations(const std::vector<float>& predicted);

    // T, the total of the durations: at least 2 (invalidInput) and at most
    // 2000 (acousticFramesExceedCap).
    static std::int64_t acousticFrames(const std::vector<std::int32_t>& durations);

    // A Float16 array of rank 2 or 3 with first dimension 1, its last axis
    // cut to `length` or extended with zeros. Throws
    // invalidInput("Invalid resize shape") otherwise or for length <= 0.
    static Array resizeTime(const platform::coreml::MLMultiArray& array, std::int64_t length);
};

} // namespace korvane
