/*
 * Writes miniature models as program text whose answers a test can work out by hand. Small helpers
 * assemble statements into a program, one writer per model builds on them, and writeCanaryModels()
 * puts a complete folder together. Decoder and projection share a convention: the decoder returns
 * the number of filled positions as its hidden state, and the projection looks that number up to
 * find the token for the step. The prompt length therefore has to agree with the first position
 * the projection was written for.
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

// Tiny ML-program bundles under the Canary models' feature names: the
// preprocessor echoes the sample count, the encoder yields constant frames,
// and decoder plus projection answer a scripted token for each number of
// filled decoder positions.
namespace korvane::testing {

namespace canarystandin {

// The element count is taken from the list, so type and values cannot disagree: {0, 0} gives
// tensor<int32, [2]>([0, 0]).
inline std::string ints(const std::vector<std::int64_t>& values) {
    std::string text = "tensor<int32, [" + std::to_string(values.size()) + "]>([";
    for (std::size_t i = 0; i < values.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(values[i]);
    return text + "])";
}

// The name is used twice, for the variable that later statements refer to and for the operation's
// name attribute, so it should occur once per program.
inline std::string line(std::string_view type, std::string_view name, const std::string& call) {
    return "            " + std::string(type) + " " + std::string(name) + " = " + call + "[name = string(\"" +
           std::string(name) + "\")];\n";
}

// The body must consist of finished statements with their line ends, as line() returns them. Each
// output has to name a value assigned there or an input.
inline std::string program(const std::string& inputs, const std::string& body, const std::string& outputs) {
    return "program(1.3)\n{\n    func main<ios17>(" + inputs + ") {\n" + body + "        } -> (" + outputs + ");\n}\n";
}

inline void write(const std::string& text, const std::filesystem::path& folder, std::string_view name, bool asPackage) {
    if (asPackage)
        platform::coreml::testing::TestPackageWriter(text).write(folder, name);
    else
        platform::coreml::testing::TestBundleWriter(text).write(folder, name);
}

} // namespace canarystandin

// "audio_signal" [1, 240000] and "audio_length" [1] to "processed" (the
// first eight samples) and "processed_length" (the sample count).
inline void writeCanaryPreprocessor(const std::filesystem::path& folder) {
    using namespace canarystandin;
    std::string body =
        line("tensor<fp32, [1, 8]>", "processed",
             "slice_by_index(begin = " + ints({0, 0}) + ", end = " + ints({1, 8}) + ", x = audio_signal)");
    // The count passed in comes out unchanged, which lets a test see the length that the manager
    // declared for its samples.
    body += line("tensor<int32, [1]>", "processed_length", "identity(x = audio_length)");
    write(program("tensor<fp32, [1, 240000]> audio_signal, tensor<int32, [1]> audio_length", body,
                  "processed, processed_length"),
          folder, "Preprocessor", false);
}

// The default channels and frames are the ones the decoder context requires; other values serve to
// provoke a shape error.
struct CanaryEncoderShape {
    std::int64_t channels = 1024;
    std::int64_t frames = 188;
    bool fp16 = false;
    // Echo "features_length" as "encoder_length".
    bool withLength = true;
    std::string outputName = "encoder";
};

// "features" [1, 8] and "features_length" [1] to "encoder" [1, C, T] of
// 0.5 everywhere.
inline void writeCanaryEncoder(const std::filesystem::path& folder, std::string_view name = "Encoder",
                               const CanaryEncoderShape& shape = {}) {
    using namespace canarystandin;
    const std::string dims = "[1, " + std::to_string(shape.channels) + ", " + std::to_string(shape.frames) + "]";
    // 0x1p-1 is 0.5, which half precision holds exactly, so tests can compare both output types
    // with the same number.
    const std::string fill = "fill(shape = " + ints({1, shape.channels, shape.frames}) + ", value = fp32(0x1p-1))";
    std::string body;
    // The frames are filled as fp32 and cast in a last step. The output name has to go to the
    // cast, or the program would return the fp32 values.
    if (shape.fp16) {
        body += line("tensor<fp32, " + dims + ">", "frames", fill);
        body += "            string to_half = const()[name = string(\"to_half\"), val = string(\"fp16\")];\n";
        body += line("tensor<fp16, " + dims + ">", shape.outputName, "cast(dtype = to_half, x = frames)");
    } else {
        body += line("tensor<fp32, " + dims + ">", shape.outputName, fill);
    }
    std::string outputs = shape.outputName;
    // The statement and the entry in the output list are added together, since an output without
    // its statement would name a value that does not exist.
    if (shape.withLength) {
        body += line("tensor<int32, [1]>", "encoder_length", "identity(x = features_length)");
        outputs += ", encoder_length";
    }
    write(program("tensor<fp32, [1, 8]> features, tensor<int32, [1]> features_length", body, outputs), folder, name,
          false);
}

struct CanaryDecoderShape {
    // The declared length of "input_ids" and "decoder_mask".
    std::int64_t length = 16;
    std::int64_t channels = 1024;
    bool fp16 = false;
    std::string outputName = "decoder";
    bool asPackage = false;
};

// The four decoder inputs to "decoder" [1, L, C] holding, everywhere, the
// number of filled positions (the sum of "decoder_mask").
inline void writeCanaryDecoder(const std::filesystem::path& folder, std::string_view name = "Decoder",
                               const CanaryDecoderShape& shape = {}) {
    using namespace canarystandin;
    const std::string length = std::to_string(shape.length);
    const std::string dims = "[1, " + length + ", " + std::to_string(shape.channels) + "]";
    // The mask is 1 at each filled position, so its sum along axis 1 is their number: 10 after the
    // standard prompt, 11 after one more token.
    std::string body = line("tensor<fp32, [1, 1]>", "filled",
                            "reduce_sum(axes = " + ints({1}) + ", keep_dims = bool(true), x = decoder_mask)");
    // The count gets a third dimension so that adding it to the zeros spreads it over all
    // positions and channels.
    body += line("tensor<fp32, [1, 1, 1]>", "filled3", "reshape(shape = " + ints({1, 1, 1}) + ", x = filled)");
    body += line("tensor<fp32, " + dims + ">", "zeros",
                 "fill(shape = " + ints({1, shape.length, shape.channels}) + ", value = fp32(0x0p+0))");
    // Half precision holds whole numbers up to 2048 exactly, so the projection can still compare
    // the count for equality after the cast.
    if (shape.fp16) {
        body += line("tensor<fp32, " + dims + ">", "states", "add(x = zeros, y = filled3)");
        body += "            string to_half = const()[name = string(\"to_half\"), val = string(\"fp16\")];\n";
        body += line("tensor<fp16, " + dims + ">", shape.outputName, "cast(dtype = to_half, x = states)");
    } else {
        body += line("tensor<fp32, " + dims + ">", shape.outputName, "add(x = zeros, y = filled3)");
    }
    // The token ids and the encoder inputs are declared because a decoder is fed with them, but no
    // statement reads them. Neither the audio nor the tokens chosen so far change the answer.
    write(program("tensor<int32, [1, " + length + "]> input_ids, tensor<fp32, [1, " + length +
                      "]> decoder_mask, tensor<fp32, [1, 188, 1024]> encoder_embeddings, "
                      "tensor<fp32, [1, 188]> encoder_mask",
                  body, shape.outputName),
          folder, name, shape.asPackage);
}

// "hidden" [1, 1024] to "logits" [1, V]: one-hot at `script[s]` when the
// hidden state's first value is `firstPosition + s`, all zero past the
// script. V is 32.
inline void writeCanaryProjection(const std::filesystem::path& folder, const std::vector<std::int64_t>& script,
                                  std::int64_t firstPosition = 10) {
    using namespace canarystandin;
    // Script ids must lie between 0 and 31, because they index a row of the table. The tensor
    // types below spell out 32, so they have to change together with this constant.
    constexpr std::int64_t vocabulary = 32;
    const auto steps = static_cast<std::int64_t>(script.size());
    std::vector<double> positions;
    std::vector<double> table(static_cast<std::size_t>(steps * vocabulary), 0.0);
    // Row s of the table answers step s. With the script {5, 7, 3} the positions are 10, 11 and
    // 12, and the ones sit at 5, 32 + 7 = 39 and 64 + 3 = 67.
    for (std::int64_t s = 0; s < steps; ++s) {
        positions.push_back(static_cast<double>(firstPosition + s));
        table[static_cast<std::size_t>(s * vocabulary + script[static_cast<std::size_t>(s)])] = 1.0;
    }
    const std::string stepsText = std::to_string(steps);
    std::string body = "            tensor<fp32, [1, " + stepsText +
                       "]> positions = const()[name = string(\"positions\"), val = {{positions}}];\n";
    body += "            tensor<fp32, [" + stepsText +
            ", 32]> table = const()[name = string(\"table\"), val = {{table}}];\n";
    body += line("tensor<fp32, [1, 1]>", "first",
                 "slice_by_index(begin = " + ints({0, 0}) + ", end = " + ints({1, 1}) + ", x = hidden)");
    // A count of 11 matches only the second position, so the product with the table picks row 1
    // and its token. Past the script nothing matches and all logits are 0, for which argmax gives
    // id 0 and not end of text; a script without a 3 therefore runs until the sequence is full.
    body += line("tensor<bool, [1, " + stepsText + "]>", "at", "equal(x = first, y = positions)");
    body += "            string to_float = const()[name = string(\"to_float\"), val = string(\"fp32\")];\n";
    body += line("tensor<fp32, [1, " + stepsText + "]>", "chosen", "cast(dtype = to_float, x = at)");
    body += line("tensor<fp32, [1, 32]>", "logits", "matmul(x = chosen, y = table)");
    platform::coreml::testing::TestBundleWriter writer(program("tensor<fp32, [1, 1024]> hidden", body, "logits"));
    // The weight names must equal the placeholders in double braces in the program text, which
    // stand for these values.
    writer.addWeight("positions", platform::coreml::testing::WeightDataType::fp32, {1, steps}, positions);
    writer.addWeight("table", platform::coreml::testing::WeightDataType::fp32, {steps, vocabulary}, table);
    writer.write(folder, "Projection");
}

inline constexpr std::string_view canaryVocabulary =
    R"({"0": "<unk>", "3": "<|endoftext|>", "5": "\u2581Hello", "6": "<|en|>", "7": "\u2581world", "8": " "})";

inline void writeCanaryVocabulary(const std::filesystem::path& folder, std::string_view json = canaryVocabulary) {
    std::filesystem::create_directories(folder);
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before a test loads it.
    std::ofstream(folder / "vocab.json", std::ios::binary) << json;
}

// A complete fp16 folder (or the precision's encoder and decoder names).
inline void writeCanaryModels(const std::filesystem::path& folder, const std::vector<std::int64_t>& script,
                              std::string_view encoderName = "Encoder", std::string_view decoderName = "Decoder",
                              const CanaryDecoderShape& decoder = {}) {
    writeCanaryPreprocessor(folder);
    writeCanaryEncoder(folder, encoderName);
    writeCanaryDecoder(folder, decoderName, decoder);
    // The first position keeps its default of 10, which fits a ten-token prompt. For another
    // prompt length the projection has to be written again after this call.
    writeCanaryProjection(folder, script);
    writeCanaryVocabulary(folder);
}

} // namespace korvane::testing
