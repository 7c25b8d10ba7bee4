/*
 * Holds the arithmetic of the v3 pipeline on file names, durations and array shapes, and keeps no
 * state between calls. `buckets` reads sizes out of a directory listing through `decimal` and
 * skips names that do not fit. `durations` makes whole frame counts from floats, `acousticFrames`
 * sums such counts under the same `maxFrames` cap, and `resizeTime` fits an array to a length;
 * these three throw on bad input.
 */
#include "Korvane/TTS/RaruraVav/V3/RaruraVavV3PipelineSteps.h"

#include "Korvane/TTS/RaruraVav/RaruraVavError.h"
#include "Korvane/TTS/RaruraVav/V3/RaruraVavV3Error.h"
#include "platform/coreml/MLMultiArray.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>
#include <string>

namespace korvane {

namespace fs = std::filesystem;

namespace {

// A decimal integer as a whole: an optional sign, then digits only, within
// 64 bits.
std::optional<std::int64_t> decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::string_view digits = text.front() == '-' ? text.substr(1) : text;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t value = 0;
    // The digits are already checked, so an error here means a value beyond 64 bits, which gives
    // no result.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

std::vector<std::int64_t> RaruraVavV3PipelineSteps::buckets(const fs::path& folder, std::string_view prefix) {
    // The set sorts the sizes and merges repeats, so a size present both as a package and as a
    // compiled bundle counts once.
    std::set<std::int64_t> sizes;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const fs::path& path = entry.path();
        auto extension = path.extension().string();
        if (extension != ".mlpackage" && extension != ".mlmodelc") continue;
        auto name = path.filename().string();
        if (!name.starts_with(prefix)) continue;
        auto stem = path.stem().string();
        // The prefix was matched against the full name, extension included, so the stem can be
        // shorter than it, and substr would then throw.
        if (stem.size() < prefix.size()) continue;
        if (auto size = decimal(std::string_view(stem).substr(prefix.size()))) sizes.insert(*size);
    }
    return {sizes.begin(), sizes.end()};
}

std::vector<std::int32_t> RaruraVavV3PipelineSteps::durations(const std::vector<float>& predicted) {
    std::vector<std::int32_t> result;
    result.reserve(predicted.size());
    for (float value : predicted) {
        // `value < 0` lets a negative zero through, as it should.
        if (!std::isfinite(value) || value < 0 || value > static_cast<float>(maxFrames))
            throw RaruraVavV3Error::invalidInput("Invalid predicted durations");
        // The range check must come before this cast, since converting NaN or a float outside the
        // int range is undefined. 2.5 becomes 3; 0.3 rounds to 0 and is raised to 1.
        result.push_back(std::max<std::int32_t>(1, static_cast<std::int32_t>(std::round(value))));
    }
    return result;
}

std::int64_t RaruraVavV3PipelineSteps::acousticFrames(const std::vector<std::int32_t>& durations) {
    if (durations.empty()) throw RaruraVavV3Error::invalidInput("Expected at least 2 acoustic frames");
    std::int64_t total = 0;
    for (std::int32_t duration : durations) total += duration;
    // Durations that each pass the cap can exceed it together: 1500 and 600 total 2100 and throw.
    if (total > maxFrames) throw RaruraVavError::acousticFramesExceedCap(total, maxFrames);
    if (total < 2) throw RaruraVavV3Error::invalidInput("Expected at least 2 acoustic frames");
    return total;
}

RaruraVavV3PipelineSteps::Array RaruraVavV3PipelineSteps::resizeTime(const platform::coreml::MLMultiArray& array,
                                                                     std::int64_t length) {
    const auto& shape = array.shape();
    const std::size_t rank = shape.size();
    if ((rank != 2 && rank != 3) || shape[0] != 1 ||
        array.dataType() != platform::coreml::MLMultiArrayDataType::float16 || length <= 0)
        throw RaruraVavV3Error::invalidInput("Invalid resize shape");
    auto resizedShape = shape;
    resizedShape.back() = length;
    auto resized = RaruraVavArrays::makeArray(resizedShape, platform::coreml::MLMultiArrayDataType::float16);

    const auto& strides = array.strides();
    const std::int64_t channels = rank == 3 ? shape[1] : 1;
    const std::int64_t channelStride = rank == 3 ? strides[1] : 0;
    const std::int64_t stepStride = strides.back();
    const std::int64_t steps = std::min(length, shape.back());
    const auto* source = static_cast<const std::uint16_t*>(array.dataPointer());
    auto* destination = static_cast<std::uint16_t*>(resized->dataPointer());
    // The source is read through its strides, but the result is written as packed rows: with
    // length 6, step 3 of channel 2 lands at 2 * 6 + 3 = 15. Steps past the source's end are not
    // written, so the zero tail depends on makeArray returning cleared, contiguous memory.
    for (std::int64_t c = 0; c < channels; ++c)
        for (std::int64_t j = 0; j < steps; ++j)
            destination[c * length + j] = source[c * channelStride + j * stepStride];
    return resized;
}

} // namespace korvane
