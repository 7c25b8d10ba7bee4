/*
 * Writes small ML programs as text so that chosen inputs give known outputs. The first value of
 * each 560-sample frame survives the preprocessor's reshape and the encoder's cut, and the alphas
 * program returns it as that frame's firing weight; paraformerAudio builds samples for exactly
 * this path. The decoder program reads only the token count and otherwise answers with a constant
 * table. Input and output names have to match what the recognizer asks for, which is why tests can
 * provoke a failure by changing an output name.
 */
#pragma once

#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/coreml/testing/TestPackageWriter.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

// Tiny ML-program bundles with the Paraformer models' feature names and
// shapes, so that a test chooses the features, firing weights and logits
// through the audio it feeds and the table it writes.
namespace korvane::testing {

namespace paraformerstandin {

// Builds a typed literal whose length comes from the values: {1, -1, 560} becomes tensor<int32,
// [3]>([1, -1, 560]). bools() does the same for masks.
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

// The name serves both as the variable and as the operation's name attribute. A result that is to
// leave the program must therefore be given the output's name here.
inline std::string line(std::string_view type, std::string_view name, const std::string& call) {
    return "            " + std::string(type) + " " + std::string(name) + " = " + call + "[name = string(\"" +
           std::string(name) + "\")];\n";
}

// The body must consist of whole lines, each ending in a newline, because the closing brace
// follows it directly. The outputs are bare names that the body has assigned.
inline std::string program(const std::string& inputs, const std::string& body, const std::string& outputs) {
    return "program(1.3)\n{\n    func main<ios17>(" + inputs + ") {\n" + body + "        } -> (" + outputs + ");\n}\n";
}

} // namespace paraformerstandin

// "waveform" [1, n] to "features" [1, n / 560, 560]: the scaled samples cut
// into frames (n a multiple of 560).
inline std::filesystem::path writeParaformerPreprocessor(const std::filesystem::path& folder,
                                                         std::string_view outputName = "features") {
    using namespace paraformerstandin;
    // The -1 lets the reshape work out the number of frames: 1120 samples become [1, 2, 560].
    const std::string body =
        line("tensor<fp32, [1, ?, 560]>", outputName, "reshape(shape = " + ints({1, -1, 560}) + ", x = waveform)");
    return platform::coreml::testing::TestBundleWriter(
               program("tensor<fp32, [1, ?]> waveform", body, std::string(outputName)))
        .write(folder, "ParaformerPreprocessor");
}

// "speech" [1, B, 560] and "speech_lengths" [1] to "enc_out" [1, B, 512]:
// each frame's first 512 features.
inline std::filesystem::path writeParaformerEncoder(const std::filesystem::path& folder,
                                                    std::string_view name = "ParaformerEncoder",
                                                    std::string_view outputName = "enc_out") {
    using namespace paraformerstandin;
    // A true entry in end_mask makes the slice run to the end of that axis, so the first two end
    // values have no effect and only the feature axis is cut, from 560 to 512.
    const std::string body = line("tensor<fp32, [1, ?, 512]>", outputName,
                                  "slice_by_index(begin = " + ints({0, 0, 0}) + ", end = " + ints({1, 1, 512}) +
                                      ", end_mask = " + bools({true, true, false}) + ", x = speech)");
    return platform::coreml::testing::TestBundleWriter(
               program("tensor<fp32, [1, ?, 560]> speech, tensor<int32, [1]> speech_lengths", body,
                       std::string(outputName)))
        .write(folder, name);
}

// "enc_out" [1, T, 512] to "alphas" [1, T]: each frame's first value. With
// `asPackage` an uncompiled "ParaformerCifAlphas.mlpackage" is written.
inline std::filesystem::path writeParaformerCifAlphas(const std::filesystem::path& folder,
                                                      std::string_view outputName = "alphas", bool asPackage = false) {
    using namespace paraformerstandin;
    // Picks feature 0 of each frame. The squeeze mask then drops the last axis, turning [1, T, 1]
    // into the [1, T] that is declared as the result.
    const std::string body = line("tensor<fp32, [1, ?]>", outputName,
                                  "slice_by_index(begin = " + ints({0, 0, 0}) + ", end = " + ints({1, 1, 1}) +
                                      ", end_mask = " + bools({true, true, false}) +
                                      ", squeeze_mask = " + bools({false, false, true}) + ", x = enc_out)");
    const std::string text = program("tensor<fp32, [1, ?, 512]> enc_out", body, std::string(outputName));
    // The package is given the shape range of its input separately: the frame axis varies from 1
    // upwards, with 128 as the default, while the other two axes are fixed.
    if (asPackage)
        return platform::coreml::testing::TestPackageWriter(text)
            .setShapeRange("enc_out", {{1, 1}, {1, -1}, {512, 512}}, {1, 128, 512})
            .write(folder, "ParaformerCifAlphas");
    return platform::coreml::testing::TestBundleWriter(text).write(folder, "ParaformerCifAlphas");
}

// "enc" [1, 512, 512], "elen" [1], "ac" [1, 128, 512], "tn" [1] to
// "logits" [1, 128, V]: the chosen rows (repeated to 128), plus "tn" times
// `tokenCountGate` (V values) in every row when a gate is given.
inline std::filesystem::path writeParaformerDecoder(const std::filesystem::path& folder,
                                                    const std::vector<std::vector<float>>& logits,
                                                    std::string_view name = "ParaformerDecoder",
                                                    std::string_view outputName = "logits",
                                                    const std::vector<float>& tokenCountGate = {}) {
    using namespace paraformerstandin;
    // The first row sets the vocabulary size for the entire table, so there must be at least one
    // row and all rows must have the same length.
    const auto vocabulary = static_cast<std::int64_t>(logits.front().size());
    std::vector<double> values;
    for (std::int64_t row = 0; row < 128; ++row) {
        // The rows repeat in turn until 128 are filled. With rows picking 7 and 8, position 0
        // picks 7, position 1 picks 8 and position 2 picks 7 again.
        const auto& source = logits[static_cast<std::size_t>(row) % logits.size()];
        values.insert(values.end(), source.begin(), source.end());
    }
    const std::string type = "tensor<fp32, [1, 128, " + std::to_string(vocabulary) + "]>";
    const std::string gateType = "tensor<fp32, [" + std::to_string(vocabulary) + "]>";
    // The names in double braces are the ones passed to addWeight below and must stay the same in
    // both places.
    std::string body = "            " + type + " table = const()[name = string(\"table\"), val = {{table}}];\n";
    body += "            " + gateType + " gate = const()[name = string(\"gate\"), val = {{gate}}];\n";
    body += "            string to_float = const()[name = string(\"to_float\"), val = string(\"fp32\")];\n";
    // The token count arrives as an integer and has to be a float before it can be multiplied with
    // the gate.
    body += line("tensor<fp32, [1]>", "count", "cast(dtype = to_float, x = tn)");
    body += line(gateType, "opened", "mul(x = gate, y = count)");
    // The opened gate has one value per vocabulary entry and is broadcast, so the same amount is
    // added in all 128 rows.
    body += line(type, outputName, "add(x = table, y = opened)");
    // Starting from zeros means that without a gate the sum leaves the table unchanged. A short
    // gate is padded with zeros, and values beyond the vocabulary are ignored.
    std::vector<double> gate(static_cast<std::size_t>(vocabulary), 0.0);
    for (std::size_t i = 0; i < tokenCountGate.size() && i < gate.size(); ++i) gate[i] = tokenCountGate[i];
    platform::coreml::testing::TestBundleWriter writer(
        program("tensor<fp32, [1, 512, 512]> enc, tensor<int32, [1]> elen, tensor<fp32, [1, 128, 512]> ac, "
                "tensor<int32, [1]> tn",
                body, std::string(outputName)));
    writer.addWeight("table", platform::coreml::testing::WeightDataType::fp32, {1, 128, vocabulary}, values);
    writer.addWeight("gate", platform::coreml::testing::WeightDataType::fp32, {vocabulary}, gate);
    return writer.write(folder, name);
}

// Audio whose feature frame f (560 samples) fires with weight `alphas[f]`
// through the stand-ins: its first sample carries the weight.
inline std::vector<float> paraformerAudio(const std::vector<float>& alphas) {
    std::vector<float> audio(alphas.size() * 560, 0.0f);
    // The division undoes the scaling applied to samples before the preprocessor, so a weight of
    // 1.0 comes out as 1.0 again. Dividing by a power of two adds no rounding error for ordinary
    // weights. Frame 2 has its weight at sample 1120.
    for (std::size_t f = 0; f < alphas.size(); ++f) audio[f * 560] = alphas[f] / 32768.0f;
    return audio;
}

// A complete model folder of either precision with a vocabulary of `json`
// and a decoder answering `logits`.
inline void writeParaformerModels(const std::filesystem::path& folder, const std::vector<std::vector<float>>& logits,
                                  std::string_view json, bool int8 = false) {
    // Only the encoder and decoder names depend on the precision; the preprocessor, the alphas
    // model and the vocabulary are the same for both.
    writeParaformerPreprocessor(folder);
    writeParaformerEncoder(folder, int8 ? "ParaformerEncoder_int8" : "ParaformerEncoder");
    writeParaformerCifAlphas(folder);
    writeParaformerDecoder(folder, logits, int8 ? "ParaformerDecoder_int8" : "ParaformerDecoder");
    // An output stream does not create missing folders and would fail without throwing, so the
    // folder is ensured first.
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "vocab.json", std::ios::binary) << json;
}

// Opening the stream truncates an existing file, so calling this after writeParaformerModels swaps
// the vocabulary and leaves the bundles alone. Binary mode writes the JSON byte for byte.
inline void writeParaformerVocabulary(const std::filesystem::path& folder, std::string_view json) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "vocab.json", std::ios::binary) << json;
}

} // namespace korvane::testing
