/*
 * Writes decoder, joint and fused-step bundles whose answers are looked up in tables filled from a
 * callback. The callback runs for each frame and step while the bundle is written, and at run time
 * the program only computes a row number and gathers from the tables. The frame number comes from
 * the encoder value and the step from the decoder's h state, which grows by one per call, so
 * together they select a row. Every {{placeholder}} put in the program text needs a weight of the
 * same name, added under the same condition. frameIndexEncoderOutput builds encoder frames
 * directly, without a model.
 */
#include "Korvane/ASR/testing/ScriptedTdtModels.h"

#include "Korvane/ASR/testing/ProgramText.h"
#include "platform/coreml/testing/TestBundleWriter.h"

#include <stdexcept>
#include <string>

namespace korvane::testing {
namespace {

// Lines that pass `source` [1, 1, width] through a linear layer with the
// identity `weight` and round the result into `target`.
std::string throughIdentity(const std::string& source, const std::string& weight, const std::string& target,
                            std::int64_t width) {
    // Multiplying by the identity leaves the values as they were, and rounding removes small
    // errors of the product. The table lookup afterwards thus sees whole numbers, unless the
    // product is off by half or more.
    const std::string row = tensorType("fp32", {1, 1, width});
    return operation(row, target + "_product", "linear(weight = " + weight + ", x = " + source + ")") +
           operation(row, target, "round(x = " + target + "_product)");
}

// Row-major, with the diagonal at i × width + i: for a width of 3 the ones are at 0, 4 and 8.
std::vector<double> identityValues(std::int64_t width) {
    std::vector<double> values(static_cast<std::size_t>(width * width), 0.0);
    for (std::int64_t i = 0; i < width; ++i) values[static_cast<std::size_t>(i * width + i)] = 1.0;
    return values;
}

} // namespace

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::testing::TestBundleWriter;
using platform::coreml::testing::WeightDataType;
using namespace programtext;

std::filesystem::path ScriptedJoint::write(const std::filesystem::path& folder, std::string_view name) const {
    // With no rows there would be nothing to gather from, and last_step would be -1.
    if (frames < 1 || steps < 1) throw std::invalid_argument("a scripted joint needs at least one frame and step");
    const std::int64_t rows = frames * steps;
    std::vector<double> tokens, probabilities, durations, ids, logits;
    // The loop order fixes the table layout: all steps of frame 0, then all steps of frame 1. The
    // program's row formula below relies on it.
    for (std::int64_t frame = 0; frame < frames; ++frame) {
        for (std::int64_t step = 0; step < steps; ++step) {
            // Called once per row, here and not during inference, so the callback must be set
            // before writing and must cover every pair in range.
            const ScriptedJointAnswer reply = answer(frame, step);
            tokens.push_back(static_cast<double>(reply.tokenId));
            probabilities.push_back(reply.probability);
            durations.push_back(static_cast<double>(reply.durationClass));
            // Without top-K outputs the ids and logits stay empty, and no tables are declared for
            // them.
            if (topK == TopK::none) continue;
            // An empty list is accepted and stored as zeros. Any other length must match, since
            // one short row would shift all rows after it in the flat table.
            if (!reply.topKIds.empty() && static_cast<std::int64_t>(reply.topKIds.size()) != topKIdCount)
                throw std::invalid_argument("scripted top-K ids of the wrong length");
            if (!reply.topKLogits.empty() && static_cast<std::int64_t>(reply.topKLogits.size()) != topKLogitCount)
                throw std::invalid_argument("scripted top-K logits of the wrong length");
            for (std::int64_t i = 0; i < topKIdCount; ++i)
                ids.push_back(reply.topKIds.empty() ? 0.0 : static_cast<double>(reply.topKIds[std::size_t(i)]));
            for (std::int64_t i = 0; i < topKLogitCount; ++i)
                logits.push_back(reply.topKLogits.empty() ? 0.0 : reply.topKLogits[std::size_t(i)]);
        }
    }

    const std::string one = tensorType("int32", {1, 1, 1});
    std::string body;
    body += constant(tensorType("int32", {3}), "origin", intVector({0, 0, 0}));
    body += constant(tensorType("int32", {3}), "single", intVector({1, 1, 1}));
    body += constant("string", "to_int", "string(\"int32\")");
    body += constant("int32", "row_width", "int32(" + number(steps) + ")");
    body += constant("int32", "last_step", "int32(" + number(steps - 1) + ")");
    body += constant("int32", "table_axis", "int32(0)");
    // Names of the values that the slices below read; the one-row variant redirects them to its
    // rounded products.
    std::string encoderSource = "encoder_step", decoderSource = "decoder_step";
    if (throughOneRowProducts) {
        // The inputs come as columns [1, width, 1], but the linear layer multiplies along the last
        // axis, so they are first turned into rows.
        body += constant(tensorType("int32", {3}), "to_row", intVector({0, 2, 1}));
        body += constant(tensorType("fp32", {encoderHiddenSize, encoderHiddenSize}), "encoder_identity",
                         "{{encoder_identity}}");
        body += constant(tensorType("fp32", {640, 640}), "decoder_identity", "{{decoder_identity}}");
        body += operation(tensorType("fp32", {1, 1, encoderHiddenSize}), "encoder_row",
                          "transpose(perm = to_row, x = encoder_step)");
        body += operation(tensorType("fp32", {1, 1, 640}), "decoder_row", "transpose(perm = to_row, x = decoder_step)");
        body += throughIdentity("encoder_row", "encoder_identity", "encoder_read", encoderHiddenSize);
        body += throughIdentity("decoder_row", "decoder_identity", "decoder_read", 640);
        encoderSource = "encoder_read";
        decoderSource = "decoder_read";
    }
    // One element is enough, because the scripted encoders and the counting decoder put the same
    // number in every channel.
    body += operation(tensorType("fp32", {1, 1, 1}), "frame_value",
                      "slice_by_size(begin = origin, size = single, x = " + encoderSource + ")");
    body += operation(tensorType("fp32", {1, 1, 1}), "step_value",
                      "slice_by_size(begin = origin, size = single, x = " + decoderSource + ")");
    // The cast drops any fraction, so the value must already be whole for the right row to be
    // found.
    body += operation(one, "frame", "cast(dtype = to_int, x = frame_value)");
    body += operation(one, "step", "cast(dtype = to_int, x = step_value)");
    // Later steps reuse the last column, so a script with few steps still answers long decodes.
    // The frame isn't limited in this way: a frame value must be below `frames`.
    body += operation(one, "column", "minimum(x = step, y = last_step)");
    body += operation(one, "row_start", "mul(x = frame, y = row_width)");
    // With steps = 4, frame 3 and step 6: the column is min(6, 3) = 3, and the row is 3 × 4 + 3 =
    // 15.
    body += operation(one, "row", "add(x = row_start, y = column)");
    body += constant(tensorType("int32", {rows}), "token_table", "{{token_table}}");
    body += constant(tensorType("fp32", {rows}), "prob_table", "{{prob_table}}");
    body += constant(tensorType("int32", {rows}), "duration_table", "{{duration_table}}");
    // The override returns one fixed float for every frame and step, and token_id then has type
    // fp32 instead of int32. The token table stays declared, so its weight is still added below.
    if (tokenIdValue) {
        body += constant(tensorType("fp32", {1, 1, 1}), "token_value", "{{token_value}}");
        body += operation(tensorType("fp32", {1, 1, 1}), "token_id", "identity(x = token_value)");
    } else {
        body += operation(one, "token_id", "gather(axis = table_axis, indices = row, x = token_table)");
    }
    body += operation(tensorType("fp32", {1, 1, 1}), "token_prob",
                      "gather(axis = table_axis, indices = row, x = prob_table)");
    body += operation(one, "duration", "gather(axis = table_axis, indices = row, x = duration_table)");
    // duration is always present and comes last, so the optional names can carry their own
    // trailing commas.
    std::string outputs =
        std::string(omitTokenId ? "" : "token_id, ") + (omitTokenProb ? "" : "token_prob, ") + "duration";
    if (topK != TopK::none) {
        // The row index has shape [1, 1, 1] and replaces the table's first axis, so the result
        // gains a fourth dimension holding the K ids.
        body += constant(tensorType("int32", {rows, topKIdCount}), "ids_table", "{{ids_table}}");
        body += operation(tensorType("int32", {1, 1, 1, topKIdCount}), "top_k_ids",
                          "gather(axis = table_axis, indices = row, x = ids_table)");
        outputs += ", top_k_ids";
    }
    // The same choice must be made for the weight's data type further down, or the declared type
    // and the stored data would differ.
    const std::string logitType = logitsInFloat16 ? "fp16" : "fp32";
    if (topK == TopK::pair) {
        body += constant(tensorType(logitType, {rows, topKLogitCount}), "logits_table", "{{logits_table}}");
        body += operation(tensorType(logitType, {1, 1, 1, topKLogitCount}), "top_k_logits",
                          "gather(axis = table_axis, indices = row, x = logits_table)");
        outputs += ", top_k_logits";
    }

    TestBundleWriter writer(program("tensor<fp32, [1, 640, 1]> decoder_step, " +
                                        tensorType("fp32", {1, encoderHiddenSize, 1}) + " encoder_step",
                                    body, outputs));
    // These three tables are declared in every variant, so they are added unconditionally; the
    // weights below repeat the conditions under which their placeholders were written.
    writer.addWeight("token_table", WeightDataType::int32, {rows}, tokens)
        .addWeight("prob_table", WeightDataType::fp32, {rows}, probabilities)
        .addWeight("duration_table", WeightDataType::int32, {rows}, durations);
    if (tokenIdValue) writer.addWeight("token_value", WeightDataType::fp32, {1, 1, 1}, {*tokenIdValue});
    if (topK != TopK::none) writer.addWeight("ids_table", WeightDataType::int32, {rows, topKIdCount}, ids);
    if (topK == TopK::pair)
        writer.addWeight("logits_table", logitsInFloat16 ? WeightDataType::fp16 : WeightDataType::fp32,
                         {rows, topKLogitCount}, logits);
    if (throughOneRowProducts) {
        writer.addWeight("encoder_identity", WeightDataType::fp32, {encoderHiddenSize, encoderHiddenSize},
                         identityValues(encoderHiddenSize));
        writer.addWeight("decoder_identity", WeightDataType::fp32, {640, 640}, identityValues(640));
    }
    return writer.write(folder, name);
}

// The h state is the step counter of the whole scripted set: from an all-zero state the first call
// returns 1 in every element, the second 2. The c state records the last token fed in. A caller
// that puts back an earlier state therefore also puts back the step the joint sees.
std::filesystem::path CountingDecoder::write(const std::filesystem::path& folder, std::string_view name) const {
    const std::string state = tensorType("fp32", {layers, 1, 640});
    std::string body;
    body += constant("fp32", "one", "fp32(0x1p+0)");
    body += constant("fp32", "zero", "fp32(0x0p+0)");
    body += constant("string", "to_float", "string(\"fp32\")");
    body += constant(tensorType("int32", {3}), "origin", intVector({0, 0, 0}));
    body += constant(tensorType("int32", {3}), "row_size", intVector({1, 1, 640}));
    body += operation(state, "h_out", "add(x = h_in, y = one)");
    body += operation(tensorType("fp32", {1, 1}), "token", "cast(dtype = to_float, x = targets)");
    // Clearing c_in gives zeros of the state's shape, to which the [1, 1] token broadcasts. Token
    // 42 thus fills all of c_out, whatever finite values came in.
    body += operation(state, "cleared", "mul(x = c_in, y = zero)");
    body += operation(state, "c_out", "add(x = cleared, y = token)");
    std::string outputs = "h_out, c_out";
    if (!omitDecoderOutput) {
        // The state has one row per layer and each is raised by one; the output shows the count of
        // layer 0.
        body += operation(tensorType("fp32", {1, 1, 640}), "first_layer",
                          "slice_by_size(begin = origin, size = row_size, x = h_out)");
        std::string row = "first_layer";
        if (throughOneRowProduct) {
            body += constant(tensorType("fp32", {640, 640}), "identity", "{{identity}}");
            body += throughIdentity("first_layer", "identity", "read", 640);
            row = "read";
        }
        // Time-major output keeps the [1, 1, 640] row. Otherwise the axes are swapped to [1, 640,
        // 1], the shape the scripted joint declares for decoder_step.
        if (timeMajorOutput) {
            body += operation(tensorType("fp32", {1, 1, 640}), "decoder", "identity(x = " + row + ")");
        } else {
            body += constant(tensorType("int32", {3}), "swap", intVector({0, 2, 1}));
            body += operation(tensorType("fp32", {1, 640, 1}), "decoder", "transpose(perm = swap, x = " + row + ")");
        }
        outputs = "decoder, " + outputs;
    }
    TestBundleWriter writer(program(state + " c_in, " + state +
                                        " h_in, tensor<int32, [1]> target_length, tensor<int32, [1, 1]> targets",
                                    body, outputs));
    // The placeholder is written only inside the decoder output branch, so both conditions are
    // needed here.
    if (throughOneRowProduct && !omitDecoderOutput)
        writer.addWeight("identity", WeightDataType::fp32, {640, 640}, identityValues(640));
    return writer.write(folder, name);
}

// Does the counting decoder's and the joint's work in a single program, with one layer of state.
// Only the token id of each answer is used; the probability, duration and top-K values of the
// callback's reply are dropped.
std::filesystem::path ScriptedFusedStep::write(const std::filesystem::path& folder, std::string_view name) const {
    if (frames < 1 || steps < 1) throw std::invalid_argument("a scripted fused step needs at least one frame and step");
    const std::int64_t rows = frames * steps;
    std::vector<double> tokens;
    // Same layout as the joint's tables, with the step running fastest.
    for (std::int64_t frame = 0; frame < frames; ++frame)
        for (std::int64_t step = 0; step < steps; ++step)
            tokens.push_back(static_cast<double>(answer(frame, step).tokenId));

    const std::string state = tensorType("fp32", {1, 1, 640});
    const std::string one = tensorType("int32", {1, 1, 1});
    std::string body;
    body += constant("fp32", "one", "fp32(0x1p+0)");
    body += constant("fp32", "zero", "fp32(0x0p+0)");
    body += constant("string", "to_float", "string(\"fp32\")");
    body += constant("string", "to_int", "string(\"int32\")");
    body += constant(tensorType("int32", {3}), "origin", intVector({0, 0, 0}));
    body += constant(tensorType("int32", {3}), "single", intVector({1, 1, 1}));
    body += constant("int32", "row_width", "int32(" + number(steps) + ")");
    body += constant("int32", "last_step", "int32(" + number(steps - 1) + ")");
    body += constant("int32", "table_axis", "int32(0)");
    body += operation(state, "h_out", "add(x = h_in, y = one)");
    body += operation(tensorType("fp32", {1, 1}), "token", "cast(dtype = to_float, x = targets)");
    body += operation(state, "cleared", "mul(x = c_in, y = zero)");
    body += operation(state, "c_out", "add(x = cleared, y = token)");
    body += operation(tensorType("fp32", {1, 1, 1}), "frame_value",
                      "slice_by_size(begin = origin, size = single, x = encoder_step)");
    // The step is read from the state after it has been raised. Starting from zeros, the first
    // call looks up step 1, and with steps = 4 and frame 2 that is row 2 × 4 + 1 = 9.
    body += operation(tensorType("fp32", {1, 1, 1}), "step_value",
                      "slice_by_size(begin = origin, size = single, x = h_out)");
    body += operation(one, "frame", "cast(dtype = to_int, x = frame_value)");
    body += operation(one, "step", "cast(dtype = to_int, x = step_value)");
    // From step steps - 1 onward the last column answers every call.
    body += operation(one, "column", "minimum(x = step, y = last_step)");
    body += operation(one, "row_start", "mul(x = frame, y = row_width)");
    body += operation(one, "row", "add(x = row_start, y = column)");
    body += constant(tensorType("int32", {rows}), "token_table", "{{token_table}}");
    body += operation(one, "token_id", "gather(axis = table_axis, indices = row, x = token_table)");
    // The output states are meant to be passed back as h_in and c_in of the next call; the program
    // itself keeps nothing between calls.
    return TestBundleWriter(program(state + " c_in, " + tensorType("fp32", {1, encoderHiddenSize, 1}) +
                                        " encoder_step, " + state + " h_in, tensor<int32, [1, 1]> targets",
                                    body, "token_id, h_out, c_out"))
        .addWeight("token_table", WeightDataType::int32, {rows}, tokens)
        .write(folder, name);
}

// Fills every channel of frame t with the number t, which is also what a scripted encoder gives
// when its code is 0.
std::shared_ptr<MLMultiArray> frameIndexEncoderOutput(std::int64_t hiddenSize, std::int64_t frames, bool hiddenFirst) {
    const std::vector<std::int64_t> shape = hiddenFirst ? std::vector<std::int64_t>{1, hiddenSize, frames}
                                                        : std::vector<std::int64_t>{1, frames, hiddenSize};
    auto array = std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::float32);
    auto* data = static_cast<float*>(array->dataPointer());
    // The index assumes elements packed in row-major order. With hiddenSize 4 and 3 frames,
    // channel 2 of frame 1 is element 2 × 3 + 1 = 7 when hidden comes first, and 1 × 4 + 2 = 6
    // otherwise.
    for (std::int64_t t = 0; t < frames; ++t)
        for (std::int64_t h = 0; h < hiddenSize; ++h)
            data[hiddenFirst ? h * frames + t : t * hiddenSize + h] = static_cast<float>(t);
    return array;
}

} // namespace korvane::testing
