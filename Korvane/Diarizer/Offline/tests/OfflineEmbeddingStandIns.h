#pragma once

#include "Korvane/Diarizer/Classic/tests/DiarizerModelStandIns.h"
#include "Korvane/VAD/tests/VadModelStandIns.h"
#include "platform/coreml/testing/TestBundleWriter.h"

#include <cstdint>
#include <filesystem>
#include <string>

// Stand-ins for the offline filterbank and embedding models. The filterbank
// picks every 160th sample of its 160000-sample window as one bin of 1000
// frames; the embedding model answers [sum of the features, sum of the
// weights], so a test sees both what reached the filterbank and which
// weights came with it (repeated to a wider embedding when asked).
namespace korvane::testing {

struct OfflineFbankStandIn {
    static constexpr std::int64_t samples = 160000;
    static constexpr std::int64_t hop = 160;
    static constexpr std::int64_t frames = samples / hop;

    std::filesystem::path write(const std::filesystem::path& folder) const {
        using namespace diarizerstandin;
        std::string body;
        body += line(tensor("fp32", {1, 1, frames}), "picked",
                     "slice_by_index(begin = " + ints({0, 0, 0}) + ", end = " + ints({1, 1, samples}) +
                         ", stride = " + ints({1, 1, hop}) + ", x = audio)");
        body += line(tensor("fp32", {1, 1, 1, frames}), "fbank_features",
                     "reshape(shape = " + ints({1, 1, 1, frames}) + ", x = picked)");
        platform::coreml::testing::TestBundleWriter writer(
            program(tensor("fp32", {1, 1, samples}) + " audio", body, "fbank_features"));
        return writer.write(folder, "Fbank");
    }
};

struct OfflineEmbeddingStandIn {
    std::string weightsName = "weights";
    std::int64_t weightFrames = 589;
    // 256 repeats the pair 128 times, the width the PLDA transform takes.
    std::int64_t width = 2;

    std::filesystem::path write(const std::filesystem::path& folder) const {
        using namespace diarizerstandin;
        const std::int64_t frames = OfflineFbankStandIn::frames;
        std::string body;
        body += line(tensor("fp32", {1, 1}), "feature_sum",
                     "reduce_sum(axes = " + ints({2, 3}) + ", keep_dims = bool(false), x = fbank_features)");
        body += line(tensor("fp32", {1, 1}), "weight_sum",
                     "reduce_sum(axes = " + ints({1}) + ", keep_dims = bool(true), x = " + weightsName + ")");
        const std::string pairName = width == 2 ? "embedding" : "pair";
        body += line(tensor("fp32", {1, 2}), pairName, "concat(axis = int32(1), values = (feature_sum, weight_sum))");
        if (width != 2)
            body +=
                line(tensor("fp32", {1, width}), "embedding", "tile(reps = " + ints({1, width / 2}) + ", x = pair)");
        platform::coreml::testing::TestBundleWriter writer(
            program(tensor("fp32", {1, 1, 1, frames}) + " fbank_features, " + tensor("fp32", {1, weightFrames}) + " " +
                        weightsName,
                    body, "embedding"));
        return writer.write(folder, "Embedding");
    }
};

} // namespace korvane::testing
