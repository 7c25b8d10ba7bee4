#pragma once

#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/coreml/testing/TestPackageWriter.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

// Tiny ML-program bundles under the transcribe-lite models' feature names
// and shapes, and the model set's other files, so that a test can see which
// windows the recognizer cuts and choose the ids the head answers.
namespace korvane::testing {

namespace transcribelite {

inline std::string ints(const std::vector<std::int64_t>& values) {
    std::string text = "tensor<int32, [" + std::to_string(values.size()) + "]>([";
    for (std::size_t i = 0; i < values.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(values[i]);
    return text + "])";
}

inline std::string line(const std::string& type, std::string_view name, const std::string& call) {
    return "            " + type + " " + std::string(name) + " = " + call + "[name = string(\"" + std::string(name) +
           "\")];\n";
}

inline std::string fp(std::string_view element, std::int64_t a, std::int64_t b, std::int64_t c) {
    return "tensor<" + std::string(element) + ", [" + std::to_string(a) + ", " + std::to_string(b) + ", " +
           std::to_string(c) + "]>";
}

inline std::string program(const std::string& inputs, const std::string& body, const std::string& outputs) {
    return "program(1.3)\n{\n    func main<ios17>(" + inputs + ") {\n" + body + "        } -> (" + outputs + ");\n}\n";
}

// "enc_len" as a [1, 1, frames] float row.
inline std::string lengthRow(std::int64_t frames) {
    std::string body = "            string to_fp32 = const()[name = string(\"to_fp32\"), val = string(\"fp32\")];\n";
    body += line("tensor<fp32, [1]>", "length", "cast(dtype = to_fp32, x = enc_len)");
    body += line(fp("fp32", 1, 1, 1), "length3", "reshape(shape = " + ints({1, 1, 1}) + ", x = length)");
    body += line(fp("fp32", 1, 1, frames), "lengths", "tile(reps = " + ints({1, 1, frames}) + ", x = length3)");
    return body;
}

} // namespace transcribelite

struct TranscribeLiteEncoderStandIn {
    // Frames and channels of "states" (the real model: 600 and 1280).
    std::int64_t frames = 600;
    std::int64_t channels = 1280;
    // Element type of "states": "fp32", "fp16" or "int32".
    std::string elementType = "fp32";
    // The output's name, "states" for the real model.
    std::string outputName = "states";
    // An uncompiled package instead of a compiled bundle.
    bool asPackage = false;

    // "mel" [1, 128, 4800] and "enc_len" [1] to "states" [1, channels,
    // frames]: channel 0 holds "enc_len" in every frame, channel 1 the first
    // mel bin of every 8th input frame (the first of each stack), the other
    // channels 0.
    std::filesystem::path write(const std::filesystem::path& folder, std::string_view name = "lite_encoder_w48") const {
        using namespace transcribelite;
        std::string body = lengthRow(frames);
        body += line(fp("fp32", 1, 1, frames), "bin0",
                     "slice_by_index(begin = " + ints({0, 0, 0}) + ", end = " + ints({1, 1, 8 * frames}) +
                         ", stride = " + ints({1, 1, 8}) + ", x = mel)");
        body += line(fp("fp32", 1, 2, frames), "both", "concat(axis = int32(1), values = (lengths, bin0))");
        const bool converted = elementType != "fp32";
        body += line(fp("fp32", 1, channels, frames), converted ? "padded" : outputName,
                     "pad(x = both, pad = " + ints({0, 0, 0, channels - 2, 0, 0}) +
                         ", mode = string(\"constant\"), constant_val = fp32(0.0))");
        if (converted) {
            body += "            string to_type = const()[name = string(\"to_type\"), val = string(\"" + elementType +
                    "\")];\n";
            body += line(fp(elementType, 1, channels, frames), outputName, "cast(dtype = to_type, x = padded)");
        }
        const std::string text =
            program("tensor<fp32, [1, 128, 4800]> mel, tensor<int32, [1]> enc_len", body, outputName);
        if (asPackage) return platform::coreml::testing::TestPackageWriter(text).write(folder, name);
        return platform::coreml::testing::TestBundleWriter(text).write(folder, name);
    }
};

// "states" [1, 1280, 600] and "enc_len" [1] to "token_ids" [1, positions]
// Int32: CTC frame 2e carries channel 0 of encoder frame e (which the
// encoder stand-in fills with its "enc_len"), CTC frame 2e + 1 the head's
// own "enc_len".
inline std::filesystem::path writeTranscribeLiteEchoHead(const std::filesystem::path& folder,
                                                         std::int64_t positions = 1200,
                                                         const std::string& outputName = "token_ids") {
    using namespace transcribelite;
    std::string body = lengthRow(600);
    body += line(fp("fp32", 1, 1, 600), "first",
                 "slice_by_index(begin = " + ints({0, 0, 0}) + ", end = " + ints({1, 1, 600}) + ", x = states)");
    body += line(fp("fp32", 1, 2, 600), "both", "concat(axis = int32(1), values = (first, lengths))");
    body += line(fp("fp32", 1, 600, 2), "pairs", "transpose(perm = " + ints({0, 2, 1}) + ", x = both)");
    body += line("tensor<fp32, [1, 1200]>", "flat", "reshape(shape = " + ints({1, 1200}) + ", x = pairs)");
    body += line("tensor<fp32, [1, " + std::to_string(positions) + "]>", "kept",
                 "slice_by_index(begin = " + ints({0, 0}) + ", end = " + ints({1, positions}) + ", x = flat)");
    body += "            string to_int32 = const()[name = string(\"to_int32\"), val = string(\"int32\")];\n";
    body +=
        line("tensor<int32, [1, " + std::to_string(positions) + "]>", outputName, "cast(dtype = to_int32, x = kept)");
    return platform::coreml::testing::TestBundleWriter(
               program("tensor<fp32, [1, 1280, 600]> states, tensor<int32, [1]> enc_len", body, outputName))
        .write(folder, "lite_ctc_head_w48");
}

// A head that answers `ids` (padded with the blank id to 1200 positions) for
// every window.
inline std::filesystem::path writeTranscribeLiteScriptedHead(const std::filesystem::path& folder,
                                                             std::vector<std::int64_t> ids,
                                                             std::string_view name = "lite_ctc_head_w48") {
    using namespace transcribelite;
    ids.resize(1200, 23862);
    std::string body =
        "            tensor<int32, [1200]> table = const()[name = string(\"table\"), val = " + ints(ids) + "];\n";
    // Keeping the inputs in use, as a real head does.
    body += line("tensor<int32, [1]>", "none", "mul(x = enc_len, y = int32(0))");
    body += line("tensor<int32, [1200]>", "answer", "add(x = table, y = none)");
    body += line("tensor<int32, [1, 1200]>", "token_ids", "reshape(shape = " + ints({1, 1200}) + ", x = answer)");
    return platform::coreml::testing::TestBundleWriter(
               program("tensor<fp32, [1, 1280, 600]> states, tensor<int32, [1]> enc_len", body, "token_ids"))
        .write(folder, name);
}

// 23862 pieces: id i is "▁t<i>" unless `overrides` names it.
inline std::string transcribeLiteVocabularyJson(const std::vector<std::pair<std::int64_t, std::string>>& overrides = {},
                                                std::int64_t count = 23862) {
    std::vector<std::string> pieces;
    for (std::int64_t i = 0; i < count; ++i) pieces.push_back("\u2581t" + std::to_string(i));
    for (const auto& [id, piece] : overrides)
        if (id < count) pieces[static_cast<std::size_t>(id)] = piece;
    std::string json = "[";
    for (std::size_t i = 0; i < pieces.size(); ++i) json += (i > 0 ? ", \"" : "\"") + pieces[i] + "\"";
    return json + "]";
}

inline std::string transcribeLiteFloatTable(const std::vector<float>& values) {
    std::string bytes;
    for (const float value : values) {
        const auto bits = std::bit_cast<std::uint32_t>(value);
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((bits >> shift) & 0xFF));
    }
    return bytes;
}

// A symmetric Hann window of 400 values.
inline std::vector<float> transcribeLiteWindow() {
    std::vector<float> window(400);
    for (std::size_t i = 0; i < window.size(); ++i)
        window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / 399.0));
    return window;
}

// 128 rows of 257: mel bin m takes FFT bins m + 1 and m + 2.
inline std::vector<float> transcribeLiteFilterbank() {
    std::vector<float> filterbank(128 * 257, 0.0f);
    for (std::size_t m = 0; m < 128; ++m) filterbank[m * 257 + m + 1] = filterbank[m * 257 + m + 2] = 0.5f;
    return filterbank;
}

inline void writeTranscribeLiteFile(const std::filesystem::path& file, const std::string& content) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

// The assets of a model folder: vocabulary and the two mel tables.
inline void writeTranscribeLiteAssets(const std::filesystem::path& folder, const std::string& vocabularyJson) {
    writeTranscribeLiteFile(folder / "assets" / "vocab.json", vocabularyJson);
    writeTranscribeLiteFile(folder / "assets" / "mel_window.bin", transcribeLiteFloatTable(transcribeLiteWindow()));
    writeTranscribeLiteFile(folder / "assets" / "mel_filterbank.bin",
                            transcribeLiteFloatTable(transcribeLiteFilterbank()));
}

} // namespace korvane::testing
