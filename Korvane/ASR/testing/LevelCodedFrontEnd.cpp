/*
 * Writes ML-program bundles that turn audio into small whole numbers, and takes those numbers
 * apart again. In the preprocessor, samples become hop peaks; in the encoder, hop peaks become
 * block levels, which are packed with the frame index into one value for the joint to look up.
 * Both reductions go through groupPeaks, and levelCodedFrame undoes the packing on the C++ side.
 * The two bundles must be written for the same windowSamples, because the mel width in both
 * signatures is derived from it. writeLevelCodedSet ties the bundles to a scripted joint, and
 * levelCodedRecording makes audio whose blocks line up with the encoder's frames.
 */
#include "Korvane/ASR/testing/LevelCodedFrontEnd.h"

#include "Korvane/ASR/testing/ProgramText.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/testing/TestBundleWriter.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

namespace korvane::testing {

using platform::coreml::testing::TestBundleWriter;

namespace {

using namespace programtext;

// Also the limit on frames per window: an index of 200 or more would run into the level. The
// default window of 240000 samples gives 188 frames, which fits.
constexpr std::int64_t framesPerLevel = 200;
constexpr std::int64_t hopsPerFrame = 8;
constexpr std::int64_t blockSamples = melHop * hopsPerFrame;

// The peak of `input` ([1, length], or [1, 1, length] with `threeDimensional`)
// over `groups` groups of `group` values, padded with zeros at the end:
// "<prefix>peaks" [1, groups].
std::string groupPeaks(const std::string& input, std::int64_t length, std::int64_t group, std::int64_t groups,
                       bool threeDimensional, const std::string& prefix) {
    // Each name carries the prefix because the lines are pasted into a larger program, where a
    // second value of the same name would clash.
    std::string body;
    // Reshaping needs exactly groups × group values, so the pad must not be negative. For 240000
    // samples in 1501 groups of 160 it is 240160 - 240000 = 160; for 1501 mel frames in 188 groups
    // of 8 it is 1504 - 1501 = 3. The pair holds the zeros before and after along the last axis.
    // Zero padding can't raise a peak, since the values passed in are magnitudes.
    body += constant(tensorType("int32", {2}), prefix + "pads", intVector({0, groups * group - length}));
    body += constant("fp32", prefix + "pad_value", fp32(0));
    body += constant("string", prefix + "pad_mode", "string(\"constant\")");
    const std::vector<std::int64_t> paddedShape = threeDimensional ? std::vector<std::int64_t>{1, 1, groups * group}
                                                                   : std::vector<std::int64_t>{1, groups * group};
    body += operation(tensorType("fp32", paddedShape), prefix + "padded",
                      "pad(constant_val = " + prefix + "pad_value, mode = " + prefix + "pad_mode, pad = " + prefix +
                          "pads, x = " + input + ")");
    body += constant(tensorType("int32", {3}), prefix + "group_shape", intVector({1, groups, group}));
    body += operation(tensorType("fp32", {1, groups, group}), prefix + "groups",
                      "reshape(shape = " + prefix + "group_shape, x = " + prefix + "padded)");
    body += constant(tensorType("int32", {1}), prefix + "group_axis", intVector({2}));
    // Dropping the reduced axis leaves [1, groups], the shape the callers' next operations
    // declare.
    body += constant("bool", prefix + "no_keep", "bool(false)");
    body += operation(tensorType("fp32", {1, groups}), prefix + "peaks",
                      "reduce_max(axes = " + prefix + "group_axis, keep_dims = " + prefix + "no_keep, x = " + prefix +
                          "groups)");
    return body;
}

} // namespace

LevelCodedFrame levelCodedFrame(std::int64_t frameValue) {
    // Undoes the encoder's t + 200 × level. For 1003 this gives t = 3 and level = 5.
    return {frameValue % framesPerLevel, frameValue / framesPerLevel};
}

std::filesystem::path LevelCodedPreprocessor::write(const std::filesystem::path& folder, std::string_view name) const {
    // Below one hop there would be no full group of samples, only a padded one.
    if (windowSamples < melHop) throw std::invalid_argument("a level-coded preprocessor needs at least one mel hop");
    const std::int64_t melFrames = melFramesOf(windowSamples);
    std::string body;
    body += constant("int32", "hop", "int32(" + number(melHop) + ")");
    body += constant("int32", "first_frame", "int32(1)");
    // The reported length follows the declared audio_length, while the peaks are taken over the
    // whole window. With audio_length 16000 in a 240000-sample window, mel_length is 101 but mel
    // still has 1501 values.
    body += operation(tensorType("int32", {1}), "hops", "floor_div(x = audio_length, y = hop)");
    body += operation(tensorType("int32", {1}), "mel_length", "add(x = hops, y = first_frame)");
    // Taking magnitudes first lets a negative block count by its size, so -0.5 is heard like 0.5.
    body += operation(tensorType("fp32", {1, windowSamples}), "magnitude", "abs(x = audio_signal)");
    // One more hop than the samples fill, as a centred spectrogram has.
    body += groupPeaks("magnitude", windowSamples, melHop, melFrames, false, "hop_");
    body += constant(tensorType("int32", {3}), "mel_shape", intVector({1, 1, melFrames}));
    // The encoder declares its mel input with three dimensions, so the [1, melFrames] peaks get a
    // middle axis of one.
    body += operation(tensorType("fp32", {1, 1, melFrames}), "mel", "reshape(shape = mel_shape, x = hop_peaks)");
    const std::string inputs =
        tensorType("int32", {1}) + " audio_length, " + tensorType("fp32", {1, windowSamples}) + " audio_signal";
    return TestBundleWriter(program(inputs, body, "mel, mel_length")).write(folder, name);
}

std::filesystem::path LevelCodedEncoder::write(const std::filesystem::path& folder, std::string_view name) const {
    const std::int64_t melFrames = melFramesOf(windowSamples);
    // Rounds up so that a last, partly filled group still gets a frame: 1501 mel frames give 1508
    // / 8 = 188. This fixed width is the size of the output tensor; encoder_length below is worked
    // out at run time from mel_length.
    const std::int64_t frames = (melFrames + hopsPerFrame - 1) / hopsPerFrame;
    std::string body = groupPeaks("mel", melFrames, hopsPerFrame, frames, true, "frame_");
    body += constant("fp32", "tenths", fp32(10));
    body += operation(tensorType("fp32", {1, frames}), "scaled", "mul(x = frame_peaks, y = tenths)");
    // Rounding removes the small float error of the product, so a block at 0.3 gives exactly level
    // 3. Without it the sum below might not be a whole number, and the joint's cast to int32 could
    // land on another row.
    body += operation(tensorType("fp32", {1, frames}), "level", "round(x = scaled)");
    body += constant("fp32", "per_level", fp32(framesPerLevel));
    body += operation(tensorType("fp32", {1, frames}), "offset", "mul(x = level, y = per_level)");
    body += constant("fp32", "zero", fp32(0));
    body += constant("fp32", "one", fp32(1));
    body += constant("fp32", "frame_count", fp32(static_cast<double>(frames)));
    // Counts 0, 1, ... up to but not including frame_count. These become the t part of every coded
    // value.
    body += operation(tensorType("fp32", {frames}), "indices", "range_1d(end = frame_count, start = zero, step = one)");
    body += constant(tensorType("int32", {2}), "row_shape", intVector({1, frames}));
    body += operation(tensorType("fp32", {1, frames}), "row", "reshape(shape = row_shape, x = indices)");
    // A peak of 0.5 in frame 3 gives 3 + 5 × 200 = 1003.
    body += operation(tensorType("fp32", {1, frames}), "coded", "add(x = row, y = offset)");
    body += constant(tensorType("int32", {3}), "cell_shape", intVector({1, 1, frames}));
    body += operation(tensorType("fp32", {1, 1, frames}), "shaped", "reshape(shape = cell_shape, x = coded)");
    // Every hidden channel gets the same value, so the joint can read the frame from the first
    // element alone.
    body += constant(tensorType("int32", {3}), "hidden_reps", intVector({1, hiddenSize, 1}));
    body += operation(tensorType("fp32", {1, hiddenSize, frames}), "encoder", "tile(reps = hidden_reps, x = shaped)");
    body += constant("int32", "seven", "int32(7)");
    body += constant("int32", "subsampling", "int32(8)");
    // The same rounding up as for frames above, applied to the reported length: mel_length 101
    // gives 108 / 8 = 13.
    body += operation(tensorType("int32", {1}), "rounded_up", "add(x = mel_length, y = seven)");
    body += operation(tensorType("int32", {1}), "encoder_length", "floor_div(x = rounded_up, y = subsampling)");
    const std::string inputs =
        tensorType("fp32", {1, 1, melFrames}) + " mel, " + tensorType("int32", {1}) + " mel_length";
    return TestBundleWriter(program(inputs, body, "encoder, encoder_length")).write(folder, name);
}

AsrModels writeLevelCodedSet(const std::filesystem::path& folder, AsrModelVersion version,
                             const TokenVocabulary& vocabulary, const LevelScript& script) {
    const auto load = [](const std::filesystem::path& bundle) {
        return std::make_shared<const platform::coreml::MLModel>(bundle);
    };
    // The encoder's output width and the joint's input width must agree, so both are set from this
    // one value.
    const std::int64_t hidden = encoderHiddenSize(version);
    const auto preprocessor = load(LevelCodedPreprocessor{}.write(folder));
    LevelCodedEncoder encoder;
    encoder.hiddenSize = hidden;
    const auto encoderModel = load(encoder.write(folder));

    CountingDecoder decoder;
    decoder.layers = decoderLayers(version);
    ScriptedJoint joint;
    joint.encoderHiddenSize = hidden;
    // The joint's table has one row set for each value from 0 to 2199, the last being t = 199 at
    // level 10. A peak that rounds to level 11 or more would point past its end.
    joint.frames = levelCodedFrameValues;
    // The joint calls this while its bundle is being written, once for each frame value and step,
    // and stores the replies; nothing here runs during inference. The script is therefore also
    // asked about frames and levels that no recording contains. The step is ignored, so an answer
    // depends on the frame alone.
    joint.answer = [script, version](std::int64_t frame, std::int64_t) {
        // With an empty script, every frame is answered with the version's blank token.
        if (script) return script(levelCodedFrame(frame));
        return ScriptedJointAnswer{blankId(version), 1.0f, 1};
    };
    return AsrModels(encoderModel, preprocessor, load(decoder.write(folder)), load(joint.write(folder)), nullptr, {},
                     {}, vocabulary, version);
}

std::vector<float> levelCodedRecording(std::int64_t totalSamples,
                                       const std::vector<std::pair<std::int64_t, float>>& frameAmplitudes) {
    std::vector<float> samples(static_cast<std::size_t>(totalSamples), 0.0f);
    for (const auto& [frame, amplitude] : frameAmplitudes) {
        // Frame 2 starts at sample 2560 and ends before 3840, exactly the samples of the encoder's
        // third group of hops.
        const std::int64_t begin = frame * blockSamples;
        // A block must fit completely; one cut off by the end of the recording is refused, not
        // shortened. If a frame is listed twice, the later amplitude overwrites the earlier one.
        if (begin < 0 || begin + blockSamples > totalSamples)
            throw std::invalid_argument("a level block must lie inside the recording");
        std::fill(samples.begin() + begin, samples.begin() + begin + blockSamples, amplitude);
    }
    return samples;
}

} // namespace korvane::testing
