/*
 * Writes a mel program, an encoder program and a tokenizer description into a folder and loads
 * them as a CtcModels whose output a test controls through plain samples. spell fills a map from
 * frame to token id, spellingAudio turns the map into block amplitudes, and the two programs turn
 * the amplitudes back into scores per frame. The two directions have to agree on the block size
 * and on the (id + 1) / 100 scale, so a change to one needs the same change in the other.
 */
#pragma once

#include "Korvane/VocabularyBoosting/CtcModelVariant.h"
#include "Korvane/VocabularyBoosting/CtcModels.h"
#include "Korvane/VocabularyBoosting/tests/RescorerFixtures.h"
#include "Korvane/VocabularyBoosting/tests/TokenizerFixture.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/testing/TestBundleWriter.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A CTC model set whose frames spell what the audio asks for: the mel model
// reports the peak magnitude of every 1250-sample block (192 frames of
// 78.125 ms per 15-second window), and the encoder turns a block of peak
// (id + 1) / 100 into a frame where token `id` is all but certain, silence
// into a blank frame. Tokens are those of the letter tokenizer (29 pieces,
// blank 29), whose "tokenizer.json" lies beside the bundles.
namespace korvane::testing {

// 15 seconds at 16000 samples per second. The program texts below also spell 240000 out as a
// literal, so the two must be changed together.
inline constexpr std::int64_t ctcWindowSamples = 240000;
inline constexpr std::int64_t ctcFrames = 192;
// 240000 / 192 is exactly 1250. The mel program's reshape needs a division without remainder,
// since blocks times block size must equal the window.
inline constexpr std::int64_t ctcBlockSamples = ctcWindowSamples / ctcFrames;
inline constexpr double ctcFrameDuration = static_cast<double>(ctcBlockSamples) / 16000.0;
// Ids 0 to 28 are pieces and the blank takes id 29, which is why the encoder's output is one
// column wider than this.
inline constexpr std::int64_t letterVocabularySize = 29;

// The body must define every name listed in the outputs and bring its own indentation and line
// ends.
inline std::string ctcProgram(const std::string& inputs, const std::string& body, const std::string& outputs) {
    return "program(1.3)\n{\n    func main<ios17>(" + inputs + ") {\n" + body + "        } -> (" + outputs + ");\n}\n";
}

// `encoderOutput` names the logits; a name other than the two the spotter
// knows makes a model set without a CTC head.
inline CtcModels writeSpellingCtcModels(const std::filesystem::path& folder,
                                        const std::string& encoderOutput = "ctc_head_raw_output") {
    using platform::coreml::testing::TestBundleWriter;
    using platform::coreml::testing::WeightDataType;
    const std::string f = std::to_string(ctcFrames);
    const std::string b = std::to_string(ctcBlockSamples);
    const std::string v = std::to_string(letterVocabularySize + 1);
    // Takes the magnitude, cuts the window into 192 rows of 1250 samples, keeps the largest value
    // of each row and lays the 192 peaks out as [1, 1, 192]. Adding zero hands the sample count on
    // unchanged as mel_length.
    const std::string melBody =
        "            tensor<fp32, [1, 240000]> magnitude = abs(x = audio)[name = string(\"magnitude\")];\n"
        "            tensor<int32, [3]> block_shape = const()[name = string(\"block_shape\"), val = tensor<int32, "
        "[3]>([1, " +
        f + ", " + b + "])];\n            tensor<fp32, [1, " + f + ", " + b +
        "]> blocks = reshape(shape = block_shape, x = magnitude)[name = string(\"blocks\")];\n"
        "            tensor<int32, [1]> block_axis = const()[name = string(\"block_axis\"), val = tensor<int32, "
        "[1]>([2])];\n"
        "            bool keep = const()[name = string(\"keep\"), val = bool(true)];\n"
        "            tensor<fp32, [1, " +
        f +
        ", 1]> peaks = reduce_max(axes = block_axis, keep_dims = keep, x = blocks)[name = string(\"peaks\")];\n"
        "            tensor<int32, [3]> mel_shape = const()[name = string(\"mel_shape\"), val = tensor<int32, [3]>([1, "
        "1, " +
        f +
        "])];\n"
        "            tensor<fp32, [1, 1, " +
        f +
        "]> melspectrogram_features = reshape(shape = mel_shape, x = peaks)[name = "
        "string(\"melspectrogram_features\")];\n"
        "            int32 zero = const()[name = string(\"zero\"), val = int32(0)];\n"
        "            tensor<int32, [1]> mel_length = add(x = audio_length, y = zero)[name = string(\"mel_length\")];\n";
    const auto mel = TestBundleWriter(ctcProgram("tensor<fp32, [1, 240000]> audio, tensor<int32, [1]> audio_length",
                                                 melBody, "melspectrogram_features, mel_length"))
                         .write(folder, "MelSpectrogram");

    // Multiplies the peaks by 100 and rounds, which removes the float error of the amplitudes,
    // then scores each column as -10 times its distance from the level. For id 12 the peak 0.13
    // becomes level 13: column 12 scores 0, columns 11 and 13 score -10, and the blank, whose code
    // is 0, scores -130. The {{codes}} mark refers to the weight of that name added below.
    const std::string encoderBody =
        "            fp32 hundredths = const()[name = string(\"hundredths\"), val = fp32(100.0)];\n"
        "            tensor<fp32, [1, 1, " +
        f +
        "]> scaled = mul(x = melspectrogram_features, y = hundredths)[name = string(\"scaled\")];\n"
        "            tensor<fp32, [1, 1, " +
        f +
        "]> level = round(x = scaled)[name = string(\"level\")];\n"
        "            tensor<int32, [3]> column_shape = const()[name = string(\"column_shape\"), val = tensor<int32, "
        "[3]>([1, " +
        f +
        ", 1])];\n"
        "            tensor<fp32, [1, " +
        f +
        ", 1]> column = reshape(shape = column_shape, x = level)[name = string(\"column\")];\n"
        "            tensor<fp32, [" +
        v +
        "]> codes = const()[name = string(\"codes\"), val = {{codes}}];\n"
        "            tensor<fp32, [1, " +
        f + ", " + v +
        "]> offset = sub(x = column, y = codes)[name = string(\"offset\")];\n"
        "            tensor<fp32, [1, " +
        f + ", " + v +
        "]> distance = abs(x = offset)[name = string(\"distance\")];\n"
        "            fp32 steep = const()[name = string(\"steep\"), val = fp32(-10.0)];\n"
        "            tensor<fp32, [1, " +
        f + ", " + v + "]> " + encoderOutput + " = mul(x = distance, y = steep)[name = string(\"" + encoderOutput +
        "\")];\n";
    // Column id holds id + 1, so that code 0 is left for silence. Without the shift, id 0 would
    // have the same amplitude as the blank.
    std::vector<double> codes;
    for (std::int64_t id = 0; id < letterVocabularySize; ++id) codes.push_back(static_cast<double>(id + 1));
    codes.push_back(0); // the blank, heard in silence
    const auto encoder = TestBundleWriter(ctcProgram("tensor<fp32, [1, 1, " + f +
                                                         "]> melspectrogram_features, tensor<int32, [1]> mel_length",
                                                     encoderBody, encoderOutput))
                             .addWeight("codes", WeightDataType::fp32, {letterVocabularySize + 1}, codes)
                             .write(folder, "AudioEncoder");

    // The folder is also handed to CtcModels below, and terms that come without ids are tokenized
    // with the description written here.
    writeTokenizerJson(folder, letterTokenizerJson);
    CtcModels::Vocabulary vocabulary;
    // The names are made up, such as "piece12", and do not show the letters; the link from letter
    // to id is in the tokenizer JSON alone.
    for (std::int64_t id = 0; id < letterVocabularySize; ++id) vocabulary[id] = "piece" + std::to_string(id);
    return CtcModels(std::make_shared<const platform::coreml::MLModel>(mel),
                     std::make_shared<const platform::coreml::MLModel>(encoder), CtcModels::defaultConfiguration(),
                     vocabulary, CtcModelVariant::ctc110m, folder);
}

// `frameCount` frames of audio, silent except where `tokens` puts a token
// id at a frame.
inline std::vector<float> spellingAudio(std::int64_t frameCount, const std::map<std::int64_t, std::int64_t>& tokens) {
    // 40 frames make 50000 samples, or 3.125 seconds. Frame keys must be below frameCount, or the
    // writes land outside the vector.
    std::vector<float> audio(static_cast<std::size_t>(frameCount * ctcBlockSamples), 0.0f);
    for (const auto& [frame, id] : tokens) {
        for (std::int64_t sample = 0; sample < ctcBlockSamples; ++sample) {
            // The whole block gets one constant value, so its peak is that value: id 12 gives
            // 0.13, and the highest piece, 28, gives 0.29.
            audio[static_cast<std::size_t>(frame * ctcBlockSamples + sample)] = static_cast<float>(id + 1) / 100.0f;
        }
    }
    return audio;
}

// `ids` spelled one per frame from `firstFrame` on.
inline void spell(std::map<std::int64_t, std::int64_t>& tokens, std::int64_t firstFrame,
                  const std::vector<std::int64_t>& ids) {
    // Eleven ids from frame 8 on fill frames 8 to 18. An id already set at one of those frames is
    // replaced.
    for (std::size_t index = 0; index < ids.size(); ++index)
        tokens[firstFrame + static_cast<std::int64_t>(index)] = ids[index];
}

} // namespace korvane::testing
