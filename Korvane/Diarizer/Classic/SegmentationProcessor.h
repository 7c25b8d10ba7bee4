#pragma once

#include "Korvane/ML/ANEMemoryOptimizer.h"
#include "Korvane/Shared/AppLogger.h"
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModel.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace korvane {

// [batch][frame][slot] activity of three local speakers, 1.0 or 0.0.
using BinarizedSegmentation = std::vector<std::vector<std::vector<float>>>;

// Runs the speaker-segmentation model on one chunk and turns its powerset
// class scores (7 per frame: nobody, one of three speakers, or one of the
// three pairs) into the activity of three local speakers per frame.
class SegmentationProcessor {
public:
    static constexpr std::int64_t speakerSlots = 3;
    static constexpr std::int64_t powersetClasses = 7;

    SegmentationProcessor() = default;
    // A value: a copy makes its own array maker.
    SegmentationProcessor(const SegmentationProcessor&) : SegmentationProcessor() {}
    SegmentationProcessor& operator=(const SegmentationProcessor&) { return *this; }

    struct Segments {
        BinarizedSegmentation segments;
        // Everything the model returned.
        std::unique_ptr<platform::coreml::MLFeatureProvider> output;
    };

    // Feeds the first `chunkSize` samples as "audio" [1, 1, chunkSize]
    // (zero-padded when the chunk is shorter) and converts the "segments"
    // output [1, F, 7]. DiarizerError(processingFailed) when that output is
    // missing, has fewer than three dimensions or no frames, or names a
    // class outside the seven, and for a negative chunk size; array and
    // prediction failures are passed on.
    Segments getSegments(std::span<const float> audioChunk, const platform::coreml::MLModel& segmentationModel,
                         std::int64_t chunkSize) const;

    // The best class of each frame (the lowest on a tie) as slot activity;
    // a frame without scores stays silent. F is the first batch entry's.
    BinarizedSegmentation powersetConversion(const std::vector<std::vector<std::vector<float>>>& scores) const;

private:
    static BinarizedSegmentation fallbackPowersetConversion(const std::vector<std::vector<std::vector<float>>>& scores,
                                                            std::size_t frames);

    AppLogger logger_{"Segmentation"};
    // Only its aligned-array maker is used, which leaves the pool alone.
    mutable ANEMemoryOptimizer memoryOptimizer_;
};

} // namespace korvane
