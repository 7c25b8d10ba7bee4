/*
 * Writes tiny Core ML stage models into a folder so that a test can run a synthesis pipeline
 * against tensors it chose itself. writeModel turns a list of Output values into program text
 * whose outputs are constants, then hands the text and the weights to a bundle or package writer.
 * writeStageSet uses it for the stages with constant outputs, taking durations, audio and the
 * shape mark from a ScriptedChain. When framesPerId is set, three stages are spelled out by hand
 * instead, because their outputs have to be computed from their inputs. One stage's output names
 * reappear as a later stage's input names, so a rename has to be made on both sides.
 */
#pragma once

#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/coreml/testing/TestPackageWriter.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvane::testing {

using platform::coreml::testing::TestBundleWriter;
using platform::coreml::testing::TestPackageWriter;
using platform::coreml::testing::WeightDataType;

// The token inputs of the stages that read the phonemes.
inline const std::string idsAndMask = "tensor<int32, [1, ?]> input_ids, tensor<int32, [1, ?]> attention_mask";

// One constant output of a model. The name serves as program variable, output name and weight key
// at once, so it has to be unique within a model. The product of the shape should equal the number
// of values: {1, 4, 768} goes with 3072 of them.
struct Output {
    std::string name;
    std::vector<std::int64_t> shape;
    std::vector<double> values;
};

// The count must not be negative: the cast would turn -1 into a huge size and the vector
// constructor would throw.
inline std::vector<double> filledWith(std::int64_t count, double value) {
    return std::vector<double>(static_cast<std::size_t>(count), value);
}

inline std::string dims(const std::vector<std::int64_t>& shape) {
    std::string text;
    // {1, 4, 768} becomes "1, 4, 768", and an empty shape gives an empty string. The brackets are
    // left to the caller. The parentheses around the conditional are needed because + binds
    // tighter than ?:.
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text;
}

// A model that ignores its inputs and returns fixed half-precision tensors
// (as the real graphs do), so that a test scripts durations, frame counts and
// which outputs exist.
// `attributes` go on the function ("[FlexibleShapeInformation = ...]").
inline void writeModel(const std::filesystem::path& folder, const std::string& name, const std::string& inputs,
                       const std::vector<Output>& outputs, bool asPackage = false, const std::string& attributes = "") {
    std::string body;
    std::string names;
    for (const auto& output : outputs) {
        // An output F0 of shape {1, 16} becomes a line declaring tensor<fp16, [1, 16]> F0 whose
        // value is the placeholder {{F0}}. The weight added below under the same name supplies the
        // data, so the two spellings must stay equal.
        body += "            tensor<fp16, [" + dims(output.shape) + "]> " + output.name +
                " = const()[name = string(\"" + output.name + "\"), val = {{" + output.name + "}}];\n";
        names += (names.empty() ? "" : ", ") + output.name;
    }
    // The attributes land between the input list and the opening brace with no separator after
    // them, which is why flexibleShapeMark ends its text with a space.
    TestBundleWriter writer("program(1.3)\n{\n    func main<ios18>(" + inputs + ") " + attributes + "{\n" + body +
                            "        } -> (" + names + ");\n}\n");
    // A package is built from the same program text but by its own writer, so the weights are
    // added to that writer and the early return keeps a bundle from being written as well.
    if (asPackage) {
        TestPackageWriter package(writer.programText());
        for (const auto& output : outputs)
            package.addWeight(output.name, WeightDataType::fp16, output.shape, output.values);
        package.write(folder, name);
        return;
    }
    for (const auto& output : outputs) writer.addWeight(output.name, WeightDataType::fp16, output.shape, output.values);
    writer.write(folder, name);
}

// A default shape for one input: marks a stage bundle as carrying
// flexible-shape metadata, which the resource downloader requires of a
// cached bundle before it trusts it.
inline std::string flexibleShapeMark(const std::string& input, const std::vector<std::int64_t>& shape) {
    // For input_ids and {1, 4} the entry reads {{"input_ids", [1, 4]}}. The double braces here
    // belong to the dictionary literal, unlike the {{name}} placeholders that stand for weights in
    // writeModel.
    return "[FlexibleShapeInformation = tuple<tuple<string, dict<string, tensor<int32, [?]>>>>(((\"DefaultShapes\", "
           "{{\"" +
           input + "\", [" + dims(shape) + "]}})))] ";
}

// How a set of the seven legacy stage bundles behaves.
struct ScriptedChain {
    // Frames per input id, framing ids included, so that a longer input
    // needs more frames; without it the durations are `fixedDurations`.
    std::optional<double> framesPerId;
    // One value per token: the number of entries also becomes the second dimension of the duration
    // output, [1, 3] by default. Ignored once framesPerId is set.
    std::vector<double> fixedDurations = {2.0, 3.0, 5.0};
    // What the tail returns, whatever the input.
    std::vector<double> audio = filledWith(6, 0.25);
    // Shares its name with the free function above. writeStageSet reads the flag through the chain
    // and calls the function unqualified, so the two do not clash there.
    bool flexibleShapeMark = false;
};

inline const std::string stageIdsAndMask = "tensor<int32, [1, ?]> input_ids, tensor<int32, [1, ?]> attention_mask";

// The seven legacy bundles in `folder`, each returning fixed tensors except,
// when `framesPerId` is set, the durations and the pitch and noise curves.
inline void writeStageSet(const std::filesystem::path& folder, const ScriptedChain& chain) {
    // With the flag off this yields an empty string, so the function carries no attribute and the
    // rest of the program text stays the same.
    auto mark = [&](const std::string& input, const std::vector<std::int64_t>& shape) {
        return chain.flexibleShapeMark ? flexibleShapeMark(input, shape) : std::string();
    };
    writeModel(folder, "KokoroAlbert", stageIdsAndMask, {{"bert_dur", {1, 4, 768}, filledWith(4 * 768, 0.5)}}, false,
               mark("input_ids", {1, 4}));
    const std::string postInputs = "tensor<fp16, [1, ?, ?]> bert_dur, " + stageIdsAndMask +
                                   ", tensor<fp16, [1, 128]> style_s, tensor<fp16, [1]> speed";
    // Durations are computed as attention_mask times per_id, which writeModel cannot express since
    // it emits only constants. With framesPerId = 2.0, a mask of five ones gives five durations of
    // 2, ten frames in all; a zero in the mask gives a duration of 0.
    if (chain.framesPerId) {
        TestBundleWriter writer("program(1.3)\n{\n    func main<ios18>(" + postInputs + ") " +
                                mark("input_ids", {1, 4}) +
                                "{\n"
                                "            string to_float = const()[name = string(\"to_float\"), val = "
                                "string(\"fp32\")];\n"
                                "            tensor<fp32, [1, ?]> ones = cast(dtype = to_float, x = "
                                "attention_mask)[name = string(\"ones\")];\n"
                                "            tensor<fp32, [1]> per_id = const()[name = string(\"per_id\"), val = "
                                "{{per_id}}];\n"
                                "            tensor<fp32, [1, ?]> duration = mul(x = ones, y = per_id)[name = "
                                "string(\"duration\")];\n"
                                "            tensor<fp16, [1, 4, 4]> d = const()[name = string(\"d\"), val = {{d}}];\n"
                                "            tensor<fp16, [1, 4, 4]> t_en = const()[name = string(\"t_en\"), val = "
                                "{{t_en}}];\n"
                                "        } -> (duration, d, t_en);\n}\n");
        // A single fp32 value that broadcasts over the whole mask. It has the type of the cast
        // mask because mul needs both operands alike, so duration is fp32 here and fp16 in the
        // other branch.
        writer.addWeight("per_id", WeightDataType::fp32, {1}, {*chain.framesPerId});
        writer.addWeight("d", WeightDataType::fp16, {1, 4, 4}, filledWith(16, 0.1));
        writer.addWeight("t_en", WeightDataType::fp16, {1, 4, 4}, filledWith(16, 0.1));
        writer.write(folder, "KokoroPostAlbert");
    } else {
        // Taking the shape from the list keeps shape and values in step when a test sets more or
        // fewer durations.
        const auto count = static_cast<std::int64_t>(chain.fixedDurations.size());
        writeModel(folder, "KokoroPostAlbert", postInputs,
                   {{"duration", {1, count}, chain.fixedDurations},
                    {"d", {1, 4, 4}, filledWith(16, 0.1)},
                    {"t_en", {1, 4, 4}, filledWith(16, 0.1)}},
                   false, mark("input_ids", {1, 4}));
    }
    const std::string alignmentInputs =
        "tensor<int32, [1, ?]> pred_dur, tensor<fp16, [1, ?, ?]> d, tensor<fp16, [1, ?, ?]> t_en";
    const std::string prosodyInputs = "tensor<fp16, [1, ?, ?]> en, tensor<fp16, [1, 128]> style_s";
    // The alignment stage sums pred_dur over axis 1 and appends the total to [1, 2] to form the
    // shape of en. Durations 2, 3 and 5 total 10, so en is a [1, 2, 10] tensor of zeros.
    if (chain.framesPerId) {
        // The curves follow the frame count (two values a frame), so that
        // forced pauses can be written into them.
        TestBundleWriter alignment("program(1.3)\n{\n    func main<ios18>(" + alignmentInputs + ") " +
                                   mark("pred_dur", {1, 4}) +
                                   "{\n"
                                   "            tensor<int32, [1]> total = reduce_sum(axes = tensor<int32, [1]>([1]), "
                                   "keep_dims = bool(false), x = pred_dur)[name = string(\"total\")];\n"
                                   "            tensor<int32, [2]> lead = const()[name = string(\"lead\"), val = "
                                   "tensor<int32, [2]>([1, 2])];\n"
                                   "            tensor<int32, [3]> en_shape = concat(axis = int32(0), values = (lead, "
                                   "total))[name = string(\"en_shape\")];\n"
                                   "            tensor<fp16, [1, 2, ?]> en = fill(shape = en_shape, value = "
                                   "fp16(0x0p+0))[name = string(\"en\")];\n"
                                   "            tensor<fp16, [1, 4, 8]> asr = const()[name = string(\"asr\"), val = "
                                   "{{asr}}];\n"
                                   "        } -> (asr, en);\n}\n");
        // Only en grows with the durations; asr keeps its fixed shape, which suffices because the
        // vocoder written below ignores its inputs.
        alignment.addWeight("asr", WeightDataType::fp16, {1, 4, 8}, filledWith(32, 0.2));
        alignment.write(folder, "KokoroAlignment");
        // Flattening en with [1, -1] turns [1, 2, 10] into 20 zeros, and adding a constant gives
        // each curve its level: 0x1.2cp+7 is 150 and -0x1p+0 is -1, the same levels as in the
        // fixed branch. No weights are added, as the constants stand in the text.
        TestBundleWriter(
            "program(1.3)\n{\n    func main<ios18>(" + prosodyInputs + ") " + mark("en", {1, 2, 8}) +
            "{\n"
            "            tensor<int32, [2]> flat = const()[name = string(\"flat\"), val = tensor<int32, [2]>([1, "
            "-1])];\n"
            "            tensor<fp16, [1, ?]> row = reshape(shape = flat, x = en)[name = string(\"row\")];\n"
            "            tensor<fp16, [1, ?]> F0 = add(x = row, y = fp16(0x1.2cp+7))[name = string(\"F0\")];\n"
            "            tensor<fp16, [1, ?]> N = add(x = row, y = fp16(-0x1p+0))[name = string(\"N\")];\n"
            "        } -> (F0, N);\n}\n")
            .write(folder, "KokoroProsody_v2");
    } else {
        // These curves keep 16 values whatever the durations are. At two values a frame that
        // covers 8 frames, while the default durations add up to 10, so tests that write pauses
        // into the curves need framesPerId.
        writeModel(folder, "KokoroAlignment", alignmentInputs,
                   {{"asr", {1, 4, 8}, filledWith(32, 0.2)}, {"en", {1, 4, 8}, filledWith(32, 0.3)}}, false,
                   mark("pred_dur", {1, 4}));
        writeModel(folder, "KokoroProsody_v2", prosodyInputs,
                   {{"F0", {1, 16}, filledWith(16, 150.0)}, {"N", {1, 16}, filledWith(16, -1.0)}}, false,
                   mark("en", {1, 4, 8}));
    }
    // F0_curve is fp32 here, although the prosody stage returns F0 as fp16 and the vocoder takes
    // it as fp16, so one curve is used in two precisions.
    writeModel(folder, "KokoroNoise_v2", "tensor<fp32, [1, ?]> F0_curve, tensor<fp32, [1, 128]> style_timbre",
               {{"x_source_0", {1, 2, 2}, filledWith(4, 0.1)}, {"x_source_1", {1, 2, 2}, filledWith(4, 0.1)}}, false,
               mark("F0_curve", {1, 16}));
    writeModel(folder, "KokoroVocoder",
               "tensor<fp16, [1, ?, ?]> asr, tensor<fp16, [1, ?]> F0_curve, tensor<fp16, [1, ?]> N_pred, "
               "tensor<fp16, [1, 128]> style_timbre, tensor<fp16, [1, ?, ?]> x_source_0, "
               "tensor<fp16, [1, ?, ?]> x_source_1",
               {{"x_pre", {1, 2, 2}, filledWith(4, 0.1)}}, false, mark("asr", {1, 4, 8}));
    // The audio length follows chain.audio, not the frame count. The default 0.25 is exact in half
    // precision, so samples can be compared for equality.
    writeModel(folder, "KokoroTail_v2", "tensor<fp32, [1, ?, ?]> x_pre",
               {{"audio", {1, static_cast<std::int64_t>(chain.audio.size())}, chain.audio}}, false,
               mark("x_pre", {1, 2, 2}));
}

} // namespace korvane::testing
