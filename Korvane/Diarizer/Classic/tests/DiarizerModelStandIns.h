#pragma once

#include "platform/coreml/testing/TestBundleWriter.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Tiny ML-program bundles standing in for the classic diarizer's models, so
// that a test chooses what the segmentation sees and what each slot's
// embedding is.
namespace korvane::testing {

namespace diarizerstandin {

inline std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

inline std::string tensor(std::string_view type, const std::vector<std::int64_t>& shape) {
    return "tensor<" + std::string(type) + ", " + shapeText(shape) + ">";
}

inline std::string ints(const std::vector<std::int64_t>& values) {
    return tensor("int32", {static_cast<std::int64_t>(values.size())}) + "(" + shapeText(values) + ")";
}

inline std::string line(const std::string& type, std::string_view name, const std::string& call) {
    return "            " + type + " " + std::string(name) + " = " + call + "[name = string(\"" + std::string(name) +
           "\")];\n";
}

inline std::string constant(const std::string& type, std::string_view name, const std::string& value) {
    return "            " + type + " " + std::string(name) + " = const()[name = string(\"" + std::string(name) +
           "\"), val = " + value + "];\n";
}

inline std::string program(const std::string& inputs, const std::string& body, const std::string& outputs) {
    return "program(1.3)\n{\n    func main<ios17>(" + inputs + ") {\n" + body + "        } -> (" + outputs + ");\n}\n";
}

} // namespace diarizerstandin

// Powerset scores per frame, 7 classes: frame f's best class is `classes[f]`.
inline std::vector<std::vector<float>> scoresForClasses(const std::vector<int>& classes) {
    std::vector<std::vector<float>> scores;
    for (const int best : classes) {
        std::vector<float> row(7, 0.0f);
        row[static_cast<std::size_t>(best)] = 1.0f;
        scores.push_back(row);
    }
    return scores;
}

// The segmentation model: "audio" [1, 1, 160000] in, "segments" [1, F, 7]
// out holding the chosen `scores`, plus `gate` × the audio sample at
// `gateSample` when a gate is given (so a test can switch classes on through
// the audio it feeds), and "audio_echo", the input as the model saw it.
struct SegmentationStandIn {
    std::vector<std::vector<float>> scores;
    std::optional<std::vector<std::vector<float>>> gate;
    std::int64_t gateSample = 0;
    // Empty: no "segments" output at all.
    std::string outputName = "segments";

    std::filesystem::path write(const std::filesystem::path& folder,
                                std::string_view name = "pyannote_segmentation") const {
        using namespace diarizerstandin;
        const auto frames = static_cast<std::int64_t>(scores.size());
        const std::int64_t classes = frames > 0 ? static_cast<std::int64_t>(scores.front().size()) : 7;
        const std::string scoreType = tensor("fp32", {1, frames, classes});
        std::vector<double> values;
        for (const auto& row : scores) values.insert(values.end(), row.begin(), row.end());
        std::string body;
        body += constant(scoreType, "scores", "{{scores}}");
        body +=
            line(tensor("fp32", {1, 1, 1}), "probe",
                 "slice_by_size(begin = " + ints({0, 0, gateSample}) + ", size = " + ints({1, 1, 1}) + ", x = audio)");
        std::string outputs = "audio_echo";
        body += line(tensor("fp32", {1, 1, 160000}), "audio_echo", "identity(x = audio)");
        std::vector<double> gateValues;
        if (gate) {
            for (const auto& row : *gate) gateValues.insert(gateValues.end(), row.begin(), row.end());
            body += constant(scoreType, "gate", "{{gate}}");
            body += line(scoreType, "opened", "mul(x = gate, y = probe)");
        } else {
            body += constant("fp32", "nothing", "fp32(0x0p+0)");
            body += line(tensor("fp32", {1, 1, 1}), "opened", "mul(x = probe, y = nothing)");
        }
        if (!outputName.empty()) {
            body += line(scoreType, outputName, "add(x = scores, y = opened)");
            outputs = outputName + ", " + outputs;
        }
        platform::coreml::testing::TestBundleWriter writer(
            program("tensor<fp32, [1, 1, 160000]> audio", body, outputs));
        writer.addWeight("scores", platform::coreml::testing::WeightDataType::fp32, {1, frames, classes}, values);
        if (gate)
            writer.addWeight("gate", platform::coreml::testing::WeightDataType::fp32, {1, frames, classes}, gateValues);
        return writer.write(folder, name);
    }
};

// The embedding model: "waveform" [3, 160000] and "mask" [3, F] in,
// "embedding" [3, 256] out.
//   - With `rows` (F rows of 256): each batch row's embedding is the sum of
//     the rows of its mask's frames, weighted by the mask.
//   - Without: the embedding shows the inputs: the mask row's F values, then
//     the waveform row's samples at `waveformProbes`, then zeros.
// With `failWhenFirstFrameActive` a prediction fails when the first mask
// row's frame 0 is 1.
struct EmbeddingStandIn {
    std::int64_t frames = 0;
    std::vector<std::vector<float>> rows;
    std::vector<std::int64_t> waveformProbes;
    bool failWhenFirstFrameActive = false;

    std::filesystem::path write(const std::filesystem::path& folder, std::string_view name = "wespeaker_v2") const {
        using namespace diarizerstandin;
        using platform::coreml::testing::WeightDataType;
        std::string body;
        const std::string embeddingType = tensor("fp32", {3, 256});
        std::vector<double> rowValues;
        if (!rows.empty()) {
            for (const auto& row : rows) rowValues.insert(rowValues.end(), row.begin(), row.end());
            body += constant(tensor("fp32", {frames, 256}), "rows", "{{rows}}");
            body += line(embeddingType, "pooled", "matmul(x = mask, y = rows)");
        } else {
            const auto probes = static_cast<std::int64_t>(waveformProbes.size());
            body += constant("int32", "sample_axis", "int32(1)");
            body += constant(tensor("int32", {probes}), "probe_positions", ints(waveformProbes));
            body += line(tensor("fp32", {3, probes}), "probed",
                         "gather(axis = sample_axis, indices = probe_positions, x = waveform)");
            body += constant(tensor("fp32", {3, 256 - frames - probes}), "padding", "{{padding}}");
            body += constant("bool", "no_interleave", "bool(false)");
            body += line(embeddingType, "pooled",
                         "concat(axis = sample_axis, interleave = no_interleave, values = (mask, probed, padding))");
        }
        std::string result = "pooled";
        if (failWhenFirstFrameActive) {
            body += line(tensor("fp32", {1, 1}), "first_frame",
                         "slice_by_size(begin = " + ints({0, 0}) + ", size = " + ints({1, 1}) + ", x = mask)");
            body += constant("fp32", "far", "fp32(0x1.f4p+9)");
            body += line(tensor("fp32", {1, 1}), "scaled", "mul(x = first_frame, y = far)");
            body += constant("string", "to_int", "string(\"int32\")");
            body += line(tensor("int32", {1, 1}), "index", "cast(dtype = to_int, x = scaled)");
            body += constant("int32", "table_axis", "int32(0)");
            body += constant(tensor("fp32", {2}), "table", "{{table}}");
            body += line(tensor("fp32", {1, 1}), "picked", "gather(axis = table_axis, indices = index, x = table)");
            body += line(embeddingType, "checked", "add(x = pooled, y = picked)");
            result = "checked";
        }
        body += line(embeddingType, "embedding", "identity(x = " + result + ")");
        platform::coreml::testing::TestBundleWriter writer(
            program("tensor<fp32, [3, 160000]> waveform, " + tensor("fp32", {3, frames}) + " mask", body, "embedding"));
        if (!rows.empty())
            writer.addWeight("rows", WeightDataType::fp32, {frames, 256}, rowValues);
        else {
            const auto width = 256 - frames - static_cast<std::int64_t>(waveformProbes.size());
            writer.addWeight("padding", WeightDataType::fp32, {3, width},
                             std::vector<double>(static_cast<std::size_t>(3 * width), 0.0));
        }
        if (failWhenFirstFrameActive) writer.addWeight("table", WeightDataType::fp32, {2}, {0.0, 0.0});
        return writer.write(folder, name);
    }
};

} // namespace korvane::testing
