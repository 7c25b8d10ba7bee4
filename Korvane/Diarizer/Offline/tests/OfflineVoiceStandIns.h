#pragma once

#include "Korvane/Diarizer/Classic/tests/DiarizerModelStandIns.h"
#include "Korvane/Diarizer/Offline/tests/OfflineSegmentationStandIn.h"
#include "platform/coreml/testing/TestBundleWriter.h"

#include <cstdint>
#include <filesystem>
#include <string>

// Stand-ins that tell two scripted voices apart: a voice is a constant
// sample value, +1 for voice A and −1 for voice B, silence is 0. The
// segmentation makes voice A local speaker 0 and voice B local speaker 1;
// the filterbank picks one sample per embedding frame (589 per window, laid
// out as one frame per row, so no frame ever counts as padding); the
// embedding is the speaker's weighted sample sum beside its weight sum,
// which points voice A and voice B in different directions.
namespace korvane::testing {

inline OfflineSegmentationStandIn twoVoiceSegmentation() {
    OfflineSegmentationStandIn segmentation;
    segmentation.speakerWeight = {0, 1, -1, 0, 0, 0, 0};
    return segmentation;
}

struct OfflineVoiceFbankStandIn {
    static constexpr std::int64_t samples = 160000;
    static constexpr std::int64_t hop = 272;
    static constexpr std::int64_t frames = 589;

    std::filesystem::path write(const std::filesystem::path& folder) const {
        using namespace diarizerstandin;
        std::string body;
        body += line(tensor("fp32", {1, 1, frames}), "picked",
                     "slice_by_index(begin = " + ints({0, 0, 0}) + ", end = " + ints({1, 1, samples}) +
                         ", stride = " + ints({1, 1, hop}) + ", x = audio)");
        body += line(tensor("fp32", {1, 1, frames, 1}), "fbank_features",
                     "reshape(shape = " + ints({1, 1, frames, 1}) + ", x = picked)");
        platform::coreml::testing::TestBundleWriter writer(
            program(tensor("fp32", {1, 1, samples}) + " audio", body, "fbank_features"));
        return writer.write(folder, "Fbank");
    }
};

struct OfflineVoiceEmbeddingStandIn {
    std::filesystem::path write(const std::filesystem::path& folder) const {
        using namespace diarizerstandin;
        const std::int64_t frames = OfflineVoiceFbankStandIn::frames;
        std::string body;
        body +=
            line(tensor("fp32", {1, frames}), "flat", "reshape(shape = " + ints({1, frames}) + ", x = fbank_features)");
        body += line(tensor("fp32", {1, frames}), "weighted", "mul(x = flat, y = weights)");
        body += line(tensor("fp32", {1, 1}), "voiced",
                     "reduce_sum(axes = " + ints({1}) + ", keep_dims = bool(true), x = weighted)");
        body += line(tensor("fp32", {1, 1}), "present",
                     "reduce_sum(axes = " + ints({1}) + ", keep_dims = bool(true), x = weights)");
        body += line(tensor("fp32", {1, 4}), "quad",
                     "concat(axis = int32(1), values = (voiced, voiced, present, present))");
        body += line(tensor("fp32", {1, 256}), "embedding", "tile(reps = " + ints({1, 64}) + ", x = quad)");
        platform::coreml::testing::TestBundleWriter writer(
            program(tensor("fp32", {1, 1, frames, 1}) + " fbank_features, " + tensor("fp32", {1, frames}) + " weights",
                    body, "embedding"));
        return writer.write(folder, "Embedding");
    }
};

} // namespace korvane::testing
