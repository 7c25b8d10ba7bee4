#pragma once

#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/coreml/testing/TestPackageWriter.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

// Tiny ML-program bundles with the SenseVoice models' feature names and
// shapes: the test picks the speech frames' logits through the audio it
// feeds and the tag frames' logits through the table it writes.
namespace korvane::testing {

namespace sensevoicestandin {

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

} // namespace sensevoicestandin

// How the encoder's "speech" input declares the frame counts it accepts:
// one fixed shape [1, n, 560], a shape [1, n, 560] for each count, or any
// count up to 1800.
struct SpeechShapes {
    enum class Kind { fixed, enumerated, ranged } kind = Kind::ranged;
    std::vector<std::int64_t> frameCounts;
};

inline std::string speechType(const SpeechShapes& shapes) {
    if (shapes.kind == SpeechShapes::Kind::fixed)
        return "tensor<fp32, [1, " + std::to_string(shapes.frameCounts.front()) + ", 560]>";
    return "tensor<fp32, [1, ?, 560]>";
}

inline std::string speechShapeAttribute(const SpeechShapes& shapes) {
    const std::string head = "[FlexibleShapeInformation = tuple<tuple<string, dict<string, tensor<int32, [?]>>>, "
                             "tuple<string, dict<string, ";
    if (shapes.kind == SpeechShapes::Kind::ranged)
        return head + "list<tensor<int32, [2]>, ?>>>>(((\"DefaultShapes\", {{\"speech\", [1, 128, 560]}}), "
                      "(\"RangeDims\", {{\"speech\", [[1, 1], [1, 1800], [560, 560]]}})))]";
    if (shapes.kind == SpeechShapes::Kind::enumerated) {
        std::string entries;
        for (std::size_t i = 0; i < shapes.frameCounts.size(); ++i) {
            entries += std::string(i > 0 ? ", " : "") + "{\"shape" + std::to_string(i) + "\", {{\"speech\", [1, " +
                       std::to_string(shapes.frameCounts[i]) + ", 560]}}}";
        }
        return head + "dict<string, tensor<int32, [?]>>>>>(((\"DefaultShapes\", {{\"speech\", [1, " +
               std::to_string(shapes.frameCounts.front()) + ", 560]}}), (\"EnumeratedShapes\", {" + entries + "})))]";
    }
    return "";
}

// "waveform" [1, n] to "features" [1, n / 560, 560]: the scaled samples cut
// into frames (n a multiple of 560).
inline std::filesystem::path writeSenseVoicePreprocessor(const std::filesystem::path& folder) {
    using namespace sensevoicestandin;
    const std::string text =
        "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [1, ?]> waveform) {\n" +
        line("tensor<fp32, [1, ?, 560]>", "features", "reshape(shape = " + ints({1, -1, 560}) + ", x = waveform)") +
        "        } -> (features);\n}\n";
    return platform::coreml::testing::TestBundleWriter(text).write(folder, "SenseVoicePreprocessor");
}

// "speech" [1, B, 560], "speech_lengths", "language", "textnorm" to
// "ctc_logits" [1, 4 + B, V]: the four rows of `queryRows`, then the first V
// features of every speech frame.
// A package describes the flexible "speech" input itself (`inPackage`).
inline std::string senseVoiceEncoderProgram(std::int64_t vocabularySize, const SpeechShapes& shapes = {},
                                            bool inPackage = false) {
    using namespace sensevoicestandin;
    const std::string v = std::to_string(vocabularySize);
    std::string body =
        "            tensor<fp32, [1, 4, " + v + "]> query = const()[name = string(\"query\"), val = {{query}}];\n";
    body += line("tensor<fp32, [1, ?, " + v + "]>", "frames",
                 "slice_by_index(begin = " + ints({0, 0, 0}) + ", end = " + ints({1, 1, vocabularySize}) +
                     ", end_mask = " + bools({true, true, false}) + ", x = speech)");
    body += line("tensor<fp32, [1, ?, " + v + "]>", "ctc_logits", "concat(axis = int32(1), values = (query, frames))");
    return "program(1.3)\n{\n    func main<ios17>(" + speechType(shapes) +
           " speech, tensor<int32, [1]> speech_lengths, tensor<int32, [1]> language, tensor<int32, [1]> textnorm) " +
           (inPackage ? std::string() : speechShapeAttribute(shapes)) + " {\n" + body +
           "        } -> (ctc_logits);\n}\n";
}

inline std::vector<double> flatQueryRows(const std::vector<std::vector<float>>& queryRows) {
    std::vector<double> values;
    for (const auto& row : queryRows) values.insert(values.end(), row.begin(), row.end());
    return values;
}

inline std::filesystem::path writeSenseVoiceEncoder(const std::filesystem::path& folder,
                                                    const std::vector<std::vector<float>>& queryRows,
                                                    std::string_view name = "SenseVoiceSmall",
                                                    const SpeechShapes& shapes = {}) {
    const auto vocabularySize = static_cast<std::int64_t>(queryRows.front().size());
    platform::coreml::testing::TestBundleWriter writer(senseVoiceEncoderProgram(vocabularySize, shapes));
    writer.addWeight("query", platform::coreml::testing::WeightDataType::fp32, {1, 4, vocabularySize},
                     flatQueryRows(queryRows));
    return writer.write(folder, name);
}

// The same encoder as an uncompiled package.
inline std::filesystem::path writeSenseVoiceEncoderPackage(const std::filesystem::path& folder,
                                                           const std::vector<std::vector<float>>& queryRows,
                                                           std::string_view name) {
    const auto vocabularySize = static_cast<std::int64_t>(queryRows.front().size());
    platform::coreml::testing::TestPackageWriter writer(senseVoiceEncoderProgram(vocabularySize, {}, true));
    writer.setShapeRange("speech", {{1, 1}, {1, -1}, {560, 560}}, {1, 128, 560});
    writer.addWeight("query", platform::coreml::testing::WeightDataType::fp32, {1, 4, vocabularySize},
                     flatQueryRows(queryRows));
    return writer.write(folder, name);
}

inline void writeSenseVoiceVocabulary(const std::filesystem::path& folder, std::string_view json) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "vocab.json", std::ios::binary) << json;
}

// Audio whose feature frame f has the value 1 at feature `ids[f]` (no mark
// for a negative id), so that the stand-in encoder's row 4 + f picks it.
inline std::vector<float> senseVoiceAudio(const std::vector<std::int64_t>& ids) {
    std::vector<float> audio(ids.size() * 560, 0.0f);
    for (std::size_t f = 0; f < ids.size(); ++f)
        if (ids[f] >= 0) audio[f * 560 + static_cast<std::size_t>(ids[f])] = 1.0f / 32768.0f;
    return audio;
}

} // namespace korvane::testing
