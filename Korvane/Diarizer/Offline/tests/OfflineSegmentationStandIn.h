#pragma once

#include "Korvane/Diarizer/Classic/tests/DiarizerModelStandIns.h"
#include "Korvane/VAD/tests/VadModelStandIns.h"
#include "platform/coreml/testing/TestBundleWriter.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A stand-in for the offline segmentation model whose class scores follow
// the audio: "audio" [n, 1, 160000] in, 160 frames of 7 class scores out.
// Frame f of a window scores 0.5 for the empty class and the window's sample
// 1000·f times `speakerWeight` for the other classes; by default only class
// 1 (local speaker 0) follows the sample, so a sample of 1.0 there shows as
// speaker 0 talking and silence as nobody.
namespace korvane::testing {

struct OfflineSegmentationStandIn {
    enum class Rank { three, two, four };
    std::string outputName = "segments";
    Rank rank = Rank::three;
    // Scores as float16 rather than float32.
    bool halfPrecision = false;
    // The sample's factor in each class score.
    std::vector<double> speakerWeight = {0, 1, 0, 0, 0, 0, 0};

    static constexpr std::int64_t chunkSize = 160000;
    static constexpr std::int64_t frameStride = 1000;
    static constexpr std::int64_t frames = chunkSize / frameStride;

    std::filesystem::path write(const std::filesystem::path& folder) const {
        using namespace diarizerstandin;
        using platform::coreml::testing::WeightDataType;
        const std::string batchFrames = "tensor<fp32, [?, " + std::to_string(frames) + ", ";
        std::string body;
        body += line("tensor<fp32, [?, 1, " + std::to_string(frames) + "]>", "picked",
                     "slice_by_index(begin = " + ints({0, 0, 0}) + ", end = " + ints({1, 1, chunkSize}) +
                         ", end_mask = " + standin::bools({true, true, true}) +
                         ", stride = " + ints({1, 1, frameStride}) + ", x = audio)");
        body += line(batchFrames + "1]>", "column", "transpose(perm = " + ints({0, 2, 1}) + ", x = picked)");
        body += constant(tensor("fp32", {1, 1, 7}), "speaker_weight", "{{speaker_weight}}");
        body += constant(tensor("fp32", {1, 1, 7}), "bias", "{{bias}}");
        body += line(batchFrames + "7]>", "scaled", "mul(x = column, y = speaker_weight)");
        std::string result = rank == Rank::three && !halfPrecision ? outputName : "scores";
        body += line(batchFrames + "7]>", result, "add(x = scaled, y = bias)");
        if (rank == Rank::two) {
            body +=
                line(tensor("fp32", {1, frames, 7}), "first",
                     "slice_by_index(begin = " + ints({0, 0, 0}) + ", end = " + ints({1, frames, 7}) + ", x = scores)");
            body += line(tensor("fp32", {frames, 7}), outputName, "squeeze(axes = " + ints({0}) + ", x = first)");
        } else if (halfPrecision) {
            body += constant("string", "to_half", "string(\"fp16\")");
            body += line("tensor<fp16, [?, " + std::to_string(frames) + ", 7]>", outputName,
                         "cast(dtype = to_half, x = scores)");
        } else if (rank == Rank::four) {
            body += constant(tensor("fp32", {1, 2, 3, 4}), "block", "{{block}}");
            body += line(tensor("fp32", {1, 2, 3, 4}), outputName, "identity(x = block)");
        }
        platform::coreml::testing::TestBundleWriter writer(standin::program(
            "tensor<fp32, [?, 1, " + std::to_string(chunkSize) + "]> audio) " +
                standin::flexible("audio", {1, 1, chunkSize}, {{1, 32}, {1, 1}, {chunkSize, chunkSize}}),
            body, outputName));
        writer.addWeight("speaker_weight", WeightDataType::fp32, {1, 1, 7}, speakerWeight);
        writer.addWeight("bias", WeightDataType::fp32, {1, 1, 7}, {0.5, 0, 0, 0, 0, 0, 0});
        if (rank == Rank::four)
            writer.addWeight("block", WeightDataType::fp32, {1, 2, 3, 4}, std::vector<double>(24, 0.0));
        return writer.write(folder, "Segmentation");
    }
};

} // namespace korvane::testing
