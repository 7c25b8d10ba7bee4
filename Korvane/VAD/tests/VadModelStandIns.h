#pragma once

#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/coreml/testing/TestPackageWriter.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Tiny ML-program bundles standing in for the detectors' models, so that the
// tests choose every probability through the audio they feed.
namespace korvane::testing {

namespace standin {

inline std::string ints(const std::vector<std::int64_t>& values) {
    std::string text = "tensor<int32, [" + std::to_string(values.size()) + "]>([";
    for (std::size_t i = 0; i < values.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(values[i]);
    return text + "])";
}

inline std::string bools(const std::vector<bool>& values) {
    std::string text = "tensor<bool, [" + std::to_string(values.size()) + "]>([";
    for (std::size_t i = 0; i < values.size(); ++i)
        text += std::string(i > 0 ? ", " : "") + (values[i] ? "true" : "false");
    return text + "])";
}

inline std::string line(std::string_view type, std::string_view name, const std::string& call) {
    return "            " + std::string(type) + " " + std::string(name) + " = " + call + "[name = string(\"" +
           std::string(name) + "\")];\n";
}

inline std::string program(const std::string& signature, const std::string& body, const std::string& outputs) {
    return "program(1.3)\n{\n    func main<ios17>(" + signature + " {\n" + body + "        } -> (" + outputs +
           ");\n}\n";
}

// A function attribute letting `input` take any size in the dimensions
// whose range is given as {lower, -1}.
inline std::string flexible(std::string_view input, const std::vector<std::int64_t>& defaultShape,
                            const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges) {
    std::string shape = "[";
    for (std::size_t i = 0; i < defaultShape.size(); ++i)
        shape += (i > 0 ? ", " : "") + std::to_string(defaultShape[i]);
    shape += "]";
    std::string range = "[";
    for (std::size_t i = 0; i < ranges.size(); ++i)
        range += std::string(i > 0 ? ", " : "") + "[" + std::to_string(ranges[i].first) + ", " +
                 std::to_string(ranges[i].second) + "]";
    range += "]";
    return "[FlexibleShapeInformation = tuple<tuple<string, dict<string, tensor<int32, [?]>>>, tuple<string, "
           "dict<string, list<tensor<int32, [2]>, ?>>>>(((\"DefaultShapes\", {{\"" +
           std::string(input) + "\", " + shape + "}}), (\"RangeDims\", {{\"" + std::string(input) + "\", " + range +
           "}})))]";
}

} // namespace standin

// The recurrent detector's model: "audio_input" [1, 4160], "hidden_state"
// and "cell_state" [1, 128] in. The probability output is element
// `probeIndex` of the audio input (64: the chunk's first new sample); the
// state outputs echo their inputs. An empty name leaves that output out;
// `extraOutputs` adds outputs of other names reading other audio elements.
struct SileroStandIn {
    std::int64_t probeIndex = 64;
    std::string probabilityName = "vad_output";
    std::string hiddenName = "new_hidden_state";
    std::string cellName = "new_cell_state";
    std::vector<std::pair<std::string, std::int64_t>> extraOutputs;

    std::filesystem::path write(const std::filesystem::path& folder,
                                std::string_view name = "silero-vad-unified-256ms-v6.2.1") const {
        using namespace standin;
        std::string body;
        std::vector<std::string> outputs;
        const auto probe = [&](const std::string& output, std::int64_t index) {
            body += "            tensor<int32, [2]> " + output + "_begin = const()[name = string(\"" + output +
                    "_begin\"), val = " + ints({0, index}) + "];\n";
            body += "            tensor<int32, [2]> " + output + "_size = const()[name = string(\"" + output +
                    "_size\"), val = " + ints({1, 1}) + "];\n";
            body += line("tensor<fp32, [1, 1]>", output,
                         "slice_by_size(begin = " + output + "_begin, size = " + output + "_size, x = audio_input)");
            outputs.push_back(output);
        };
        if (!probabilityName.empty()) probe(probabilityName, probeIndex);
        for (const auto& [output, index] : extraOutputs) probe(output, index);
        if (!hiddenName.empty()) {
            body += line("tensor<fp32, [1, 128]>", hiddenName, "identity(x = hidden_state)");
            outputs.push_back(hiddenName);
        }
        if (!cellName.empty()) {
            body += line("tensor<fp32, [1, 128]>", cellName, "identity(x = cell_state)");
            outputs.push_back(cellName);
        }
        std::string list;
        for (std::size_t i = 0; i < outputs.size(); ++i) list += (i > 0 ? ", " : "") + outputs[i];
        return platform::coreml::testing::TestBundleWriter(
                   program("tensor<fp32, [1, 4160]> audio_input, tensor<fp32, [1, 128]> hidden_state, "
                           "tensor<fp32, [1, 128]> cell_state)",
                           body, list))
            .write(folder, name);
    }
};

// The FSMN preprocessor: "waveform" [1, n] in, "features" [1, ⌈n / 160⌉, 400]
// out, frame f holding sample 160·f (as the model receives it, × 32768) in
// every value. `outputName` renames the output; `width` gives frames of
// another width than 400, and `describedAs` another element type.
inline std::filesystem::path
writeFsmnPreprocessor(const std::filesystem::path& folder, std::string_view outputName = "features",
                      std::int64_t width = 400,
                      std::optional<platform::coreml::MLMultiArrayDataType> describedAs = {}) {
    using namespace standin;
    const std::string out(outputName);
    const std::string w = std::to_string(width);
    std::string body;
    body += line("tensor<fp32, [1, ?]>", "picked",
                 "slice_by_index(begin = " + ints({0, 0}) + ", end = " + ints({1, 1}) +
                     ", end_mask = " + bools({true, true}) + ", stride = " + ints({1, 160}) + ", x = waveform)");
    body += line("tensor<fp32, [1, ?, 1]>", "column", "expand_dims(axes = " + ints({2}) + ", x = picked)");
    body += line("tensor<fp32, [1, ?, " + w + "]>", out, "tile(reps = " + ints({1, 1, width}) + ", x = column)");
    platform::coreml::testing::TestBundleWriter writer(
        program("tensor<fp32, [1, ?]> waveform) " + flexible("waveform", {1, 160}, {{1, 1}, {1, -1}}), body, out));
    if (describedAs) writer.setFeatureDataType(out, *describedAs);
    return writer.write(folder, "FsmnVadPreprocessor");
}

// The FSMN scorer: "feats" [1, B, 400] in, "scores" [1, B, 2] out, the
// first two feature values of each frame, so the silence probability of a
// frame is what the preprocessor put there. `asPackage` writes an
// uncompiled "FsmnVad.mlpackage" instead of the compiled bundle.
inline std::filesystem::path writeFsmnScorer(const std::filesystem::path& folder,
                                             std::string_view outputName = "scores", bool asPackage = false) {
    using namespace standin;
    const std::string out(outputName);
    const std::string body = line("tensor<fp32, [1, ?, 2]>", out,
                                  "slice_by_index(begin = " + ints({0, 0, 0}) + ", end = " + ints({1, 1, 2}) +
                                      ", end_mask = " + bools({true, true, false}) + ", x = feats)");
    const std::vector<std::pair<std::int64_t, std::int64_t>> ranges = {{1, 1}, {1, 3072}, {400, 400}};
    if (asPackage)
        return platform::coreml::testing::TestPackageWriter(program("tensor<fp32, [1, ?, 400]> feats)", body, out))
            .setShapeRange("feats", ranges, {1, 512, 400})
            .write(folder, "FsmnVad");
    return platform::coreml::testing::TestBundleWriter(
               program("tensor<fp32, [1, ?, 400]> feats) " + flexible("feats", {1, 512, 400}, ranges), body, out))
        .write(folder, "FsmnVad");
}

} // namespace korvane::testing
