/*
 * Writes preprocessor and encoder bundles that carry facts about their input through to the
 * encoder frames, and decodes such a frame value back into flags. The preprocessor packs the
 * declared length and a sound mark into every mel element; the encoder unpacks them, compares the
 * length with constants fixed at writing time, and adds the resulting code to each frame index.
 * declaredAudio and encoderFrames communicate only by the names of program values (declared, loud,
 * mel_count and, at times, full), so those names must match. A fused preprocessor joins both
 * halves in one program and skips the mel stage.
 */
#include "Korvane/ASR/testing/ScriptedFrontEnd.h"

#include "Korvane/ASR/testing/ProgramText.h"
#include "platform/coreml/testing/TestBundleWriter.h"

#include <stdexcept>
#include <vector>

namespace korvane::testing {

using platform::coreml::testing::TestBundleWriter;
using platform::coreml::testing::WeightDataType;

namespace {

using namespace programtext;

// Has to exceed every frame index, or t would spill into the code. The default 1501 mel frames
// give indices up to 187.
constexpr std::int64_t framesPerCode = 200;

// The program text adds these values as floats and frontEndFrame tests them as bits, which agrees
// because each bit is added at most once. The highest code is 31, so five flags need 32 × 200 =
// 6400 frame values.
enum CodeBit : std::int64_t {
    melLengthFullBit = 1,
    trimmedLengthBit = 2,
    wholeWindowBit = 4,
    soundBit = 8,
    ladderBit = 16,
};

// Rounds up: 1501 mel frames give 188, and 8 give 1.
std::int64_t encoderFramesOf(std::int64_t melFrames) {
    return (melFrames + 7) / 8;
}

// The shape in which single values travel; it broadcasts against the [1, 1, frames] row of
// indices.
const std::string cell = tensorType("fp32", {1, 1, 1});

// From the [1, 1, 1] values "declared" (the declared audio length) and
// "loud" (1 when the audio holds sound) and, when given, the [1] value
// "full" (1 when every mel frame counts): the [1, hidden, frames] output
// "encoder" whose frame t holds t + 200 × code, and "encoder_length" from
// the [1] Int32 value "mel_count".
std::string encoderFrames(std::int64_t windowSamples, std::int64_t trimmedAudioLength, bool withFullFlag,
                          bool isLadderFunction, std::int64_t hiddenSize, std::int64_t frames) {
    std::string body;
    // Lengths are compared as fp32, which holds every whole number up to 16777216 exactly, so
    // equality is reliable up to there.
    body += constant("fp32", "window_samples", fp32(static_cast<double>(windowSamples)));
    // With the default of -1 no real length is equal, and the trimmed flag stays 0.
    body += constant("fp32", "trimmed_samples", fp32(static_cast<double>(trimmedAudioLength)));
    body += constant("fp32", "two", fp32(trimmedLengthBit));
    body += constant("fp32", "four", fp32(wholeWindowBit));
    body += constant("fp32", "eight", fp32(soundBit));
    // Known when the bundle is written, so it goes in as a constant and needs no input.
    body += constant("fp32", "ladder_code", fp32(isLadderFunction ? static_cast<double>(ladderBit) : 0.0));
    body += constant("fp32", "per_code", fp32(framesPerCode));
    // Named differently from the to_float constant of the callers' lines, which holds the same
    // text, because both end up in one program.
    body += constant("string", "as_float", "string(\"fp32\")");
    body += operation(tensorType("bool", {1, 1, 1}), "is_whole", "equal(x = declared, y = window_samples)");
    body += operation(tensorType("bool", {1, 1, 1}), "is_trimmed", "equal(x = declared, y = trimmed_samples)");
    body += operation(cell, "whole_flag", "cast(dtype = as_float, x = is_whole)");
    body += operation(cell, "trimmed_flag", "cast(dtype = as_float, x = is_trimmed)");
    body += operation(cell, "whole_code", "mul(x = whole_flag, y = four)");
    body += operation(cell, "trimmed_code", "mul(x = trimmed_flag, y = two)");
    body += operation(cell, "sound_code", "mul(x = loud, y = eight)");
    body += operation(cell, "code_a", "add(x = whole_code, y = trimmed_code)");
    body += operation(cell, "code_b", "add(x = code_a, y = sound_code)");
    body += operation(cell, "code_c", "add(x = code_b, y = ladder_code)");
    std::string code = "code_c";
    // A fused preprocessor has no mel_length input to compare, so it defines no "full". The flag
    // has the value 1 and is added without a multiplication.
    if (withFullFlag) {
        body += operation(cell, "code_d", "add(x = code_c, y = full)");
        code = "code_d";
    }
    // A whole window with sound has code 4 + 8 = 12, or 13 with the full flag, so frame 3 holds 3
    // + 13 × 200 = 2603.
    body += operation(cell, "offset", "mul(x = " + code + ", y = per_code)");

    body += constant("fp32", "zero", fp32(0));
    body += constant("fp32", "one", fp32(1));
    body += constant("fp32", "frame_count", fp32(static_cast<double>(frames)));
    body += operation(tensorType("fp32", {frames}), "indices", "range_1d(end = frame_count, start = zero, step = one)");
    body += constant(tensorType("int32", {3}), "row_shape", intVector({1, 1, frames}));
    body += operation(tensorType("fp32", {1, 1, frames}), "row", "reshape(shape = row_shape, x = indices)");
    body += operation(tensorType("fp32", {1, 1, frames}), "shifted", "add(x = row, y = offset)");
    // Copies the row into each hidden channel, so a reader may take the value from whichever
    // channel it likes.
    body += constant(tensorType("int32", {3}), "hidden_reps", intVector({1, hiddenSize, 1}));
    body += operation(tensorType("fp32", {1, hiddenSize, frames}), "encoder", "tile(reps = hidden_reps, x = shifted)");

    body += constant("int32", "seven", "int32(7)");
    body += constant("int32", "subsampling", "int32(8)");
    // Applies encoderFramesOf to the run-time length, so the reported count can be smaller than
    // the fixed output width: mel_count 101 gives 13.
    body += operation(tensorType("int32", {1}), "rounded_up", "add(x = mel_count, y = seven)");
    body += operation(tensorType("int32", {1}), "encoder_length", "floor_div(x = rounded_up, y = subsampling)");
    return body;
}

// "declared" and "loud" ([1, 1, 1]) of the preprocessor's inputs, and
// "mel_count" ([1] Int32), the mel frames of the declared audio.
std::string declaredAudio(std::int64_t windowSamples) {
    std::string body;
    body += constant("int32", "hop", "int32(" + number(melHop) + ")");
    body += constant("int32", "first_frame", "int32(1)");
    // A declared length of 16000 gives 100 hops and a mel_count of 101.
    body += operation(tensorType("int32", {1}), "hops", "floor_div(x = audio_length, y = hop)");
    body += operation(tensorType("int32", {1}), "mel_count", "add(x = hops, y = first_frame)");
    body += constant("string", "to_float", "string(\"fp32\")");
    body += operation(tensorType("fp32", {1}), "length_value", "cast(dtype = to_float, x = audio_length)");
    body += constant(tensorType("int32", {3}), "cell_shape", intVector({1, 1, 1}));
    body += operation(cell, "declared", "reshape(shape = cell_shape, x = length_value)");
    body += operation(tensorType("fp32", {1, windowSamples}), "magnitude", "abs(x = audio_signal)");
    // Reduces over all samples of the window, including those past the declared length, so sound
    // there sets the flag too.
    body += constant(tensorType("int32", {2}), "all_axes", intVector({0, 1}));
    body += constant("bool", "keep", "bool(true)");
    body +=
        operation(tensorType("fp32", {1, 1}), "peak", "reduce_max(axes = all_axes, keep_dims = keep, x = magnitude)");
    // The comparison is greater-or-equal on the magnitude, so quieter noise counts as silence.
    body += constant("fp32", "audible", fp32(0.01));
    body += operation(tensorType("bool", {1, 1}), "is_loud", "greater_equal(x = peak, y = audible)");
    body += operation(tensorType("fp32", {1, 1}), "loud_flat", "cast(dtype = to_float, x = is_loud)");
    body += operation(cell, "loud", "reshape(shape = cell_shape, x = loud_flat)");
    return body;
}

// Shared by the fused and the plain preprocessor, so that both present the same inputs to the
// recognizer.
std::string preprocessorInputs(std::int64_t windowSamples) {
    return tensorType("int32", {1}) + " audio_length, " + tensorType("fp32", {1, windowSamples}) + " audio_signal";
}

} // namespace

FrontEndFrame frontEndFrame(std::int64_t frameValue) {
    // Undoes t + 200 × code: 2603 gives code 13 = 1 + 4 + 8 and t = 3, that is mel length full,
    // whole window and sound.
    const std::int64_t code = frameValue / framesPerCode;
    // The values are matched to fields by position, so they must keep the order in which
    // FrontEndFrame declares them.
    return FrontEndFrame{
        frameValue % framesPerCode,   (code & melLengthFullBit) != 0, (code & trimmedLengthBit) != 0,
        (code & wholeWindowBit) != 0, (code & soundBit) != 0,         (code & ladderBit) != 0,
    };
}

std::filesystem::path ScriptedPreprocessor::write(const std::filesystem::path& folder, std::string_view name) const {
    // Checked before any text is built, so nothing is written for a window shorter than 160
    // samples.
    if (windowSamples < melHop) throw std::invalid_argument("a scripted preprocessor needs at least one mel hop");
    const std::int64_t melFrames = melFramesOf(windowSamples);
    std::string body = declaredAudio(windowSamples);
    // The fused form emits encoder frames directly. melBins plays no part here, and
    // encoderHiddenSize sets the width.
    if (fused) {
        body += encoderFrames(windowSamples, trimmedAudioLength, false, false, encoderHiddenSize,
                              encoderFramesOf(melFrames));
        return TestBundleWriter(program(preprocessorInputs(windowSamples), body, "encoder, encoder_length"))
            .write(folder, name);
    }
    // Lengths are whole numbers, so the fraction is free to carry the sound mark: 240000 samples
    // with sound become 240000.5. An fp32 can still hold a half at any length below 8388608.
    body += constant("fp32", "half", fp32(0.5));
    body += operation(cell, "sound_mark", "mul(x = loud, y = half)");
    body += operation(cell, "marked", "add(x = declared, y = sound_mark)");
    body += constant(tensorType("int32", {3}), "mel_reps", intVector({1, melBins, melFrames}));
    body += operation(tensorType("fp32", {1, melBins, melFrames}), "mel", "tile(reps = mel_reps, x = marked)");
    // Only gives mel_count the name under which it leaves the program.
    body += operation(tensorType("int32", {1}), "mel_length", "identity(x = mel_count)");
    return TestBundleWriter(program(preprocessorInputs(windowSamples), body, "mel, mel_length")).write(folder, name);
}

std::filesystem::path ScriptedEncoder::write(const std::filesystem::path& folder, std::string_view name) const {
    // Leaving out one output is allowed, but a program with neither would return nothing.
    if (omitEncoderOutput && omitEncoderLength) throw std::invalid_argument("a scripted encoder needs an output");
    std::string body;
    // Every mel element holds the same number, so reading the first one is enough.
    body += constant(tensorType("int32", {3}), "origin", intVector({0, 0, 0}));
    body += constant(tensorType("int32", {3}), "single", intVector({1, 1, 1}));
    body += operation(cell, "first", "slice_by_size(begin = origin, size = single, x = mel)");
    // Splits the number back into its parts: 240000.5 gives declared = 240000 and fraction = 0.5.
    body += operation(cell, "declared", "floor(x = first)");
    body += operation(cell, "fraction", "sub(x = first, y = declared)");
    // Halfway between the two possible fractions, 0 and 0.5, so a small error can't flip the flag.
    body += constant("fp32", "quarter", fp32(0.25));
    body += operation(tensorType("bool", {1, 1, 1}), "is_loud", "greater(x = fraction, y = quarter)");
    body += constant("string", "to_float", "string(\"fp32\")");
    body += operation(cell, "loud", "cast(dtype = to_float, x = is_loud)");
    body += constant("int32", "mel_frames", "int32(" + number(melFrames) + ")");
    // Compares with the width of the mel tensor. For the flags to describe the same audio,
    // melFrames must match windowSamples, as the defaults do: 240000 / 160 + 1 = 1501.
    body += operation(tensorType("bool", {1}), "is_full", "equal(x = mel_length, y = mel_frames)");
    body += operation(tensorType("fp32", {1}), "full", "cast(dtype = to_float, x = is_full)");
    // encoderFrames reads the length under the name mel_count, which in the preprocessor comes
    // from declaredAudio.
    body += operation(tensorType("int32", {1}), "mel_count", "identity(x = mel_length)");
    body += encoderFrames(windowSamples, trimmedAudioLength, true, isLadderFunction, hiddenSize,
                          encoderFramesOf(melFrames));

    std::vector<double> identity;
    if (throughInt8Product) {
        const std::int64_t frames = encoderFramesOf(melFrames);
        // The tiled frames must give up the name "encoder", since the rounded product below takes
        // it. The search text depends on the exact spacing that operation writes, and the check
        // below stops the write if that ever changes.
        const std::string produced = " encoder = tile(";
        const auto at = body.find(produced);
        if (at == std::string::npos) throw std::logic_error("the scripted encoder's frames are not where expected");
        body.replace(at, produced.size(), " tiled = tile(");
        // Swapping the last two axes is its own inverse, so the same constant turns frames into
        // rows for the linear layer and back into columns afterwards.
        body += constant(tensorType("int32", {3}), "to_rows", intVector({0, 2, 1}));
        body += operation(tensorType("fp32", {1, frames, hiddenSize}), "rows", "transpose(perm = to_rows, x = tiled)");
        body += "            " + tensorType("fp32", {hiddenSize, hiddenSize}) +
                " identity = constexpr_blockwise_shift_scale(data = {{identity_q}}, scale = {{identity_s}})"
                "[name = string(\"identity\")];\n";
        body +=
            operation(tensorType("fp32", {1, frames, hiddenSize}), "multiplied", "linear(weight = identity, x = rows)");
        body += operation(tensorType("fp32", {1, hiddenSize, frames}), "columns",
                          "transpose(perm = to_rows, x = multiplied)");
        // Brings each value back to a whole number; an error of less than half a unit disappears
        // here, while a larger one shows up as a different frame value.
        body += operation(tensorType("fp32", {1, hiddenSize, frames}), "encoder", "round(x = columns)");
        // A row-major square of zeros with ones on the diagonal. At the default width of 1024 it
        // has 1048576 entries.
        identity.assign(static_cast<std::size_t>(hiddenSize * hiddenSize), 0.0);
        for (std::int64_t i = 0; i < hiddenSize; ++i) identity[static_cast<std::size_t>(i * hiddenSize + i)] = 1;
    }

    std::string inputs =
        tensorType("fp32", {1, melBins, melFrames}) + " mel, " + tensorType("int32", {1}) + " mel_length";
    // Each extra name becomes an input of the signature only; no operation reads it.
    for (const std::string& extra : extraInputs) inputs += ", " + tensorType("int32", {1}) + " " + extra;
    std::string outputs;
    if (!omitEncoderOutput) outputs = "encoder";
    // The separator is needed only when "encoder" comes before it.
    if (!omitEncoderLength) outputs += std::string(outputs.empty() ? "" : ", ") + "encoder_length";
    // The blockwise scale operation belongs to the ios18 opset, so only the int8 variant asks for
    // it.
    TestBundleWriter writer(program(inputs, body, outputs, throughInt8Product ? "ios18" : "ios17"));
    if (throughInt8Product) {
        // The two weights fill the placeholders in the identity line, so they are added under the
        // same condition. The scale has shape [hiddenSize, 1], one factor per row. Moving is fine
        // because the matrix isn't read again.
        writer.addWeight("identity_q", WeightDataType::int8, {hiddenSize, hiddenSize}, std::move(identity));
        writer.addWeight("identity_s", WeightDataType::fp32, {hiddenSize, 1},
                         std::vector<double>(static_cast<std::size_t>(hiddenSize), 1.0));
    }
    return writer.write(folder, name);
}

} // namespace korvane::testing
