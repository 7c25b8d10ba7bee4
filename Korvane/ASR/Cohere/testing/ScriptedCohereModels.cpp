/*
 * Writes small Core ML bundles whose graphs are assembled as ML program text, so that a pipeline
 * can be run against predictable answers. The helpers at the top print types, constants and
 * operations, and the two write methods chain them into a program by value name, so an operation
 * must be added after the values it uses. The encoder copies selected input values into its
 * output, where a caller can check them. The decoder looks up scripted scores by position and,
 * within the same graph, compares the caches and mask it receives with what that step should
 * bring. Any mismatch is scaled into a large bonus for the end token.
 */
#include "Korvane/ASR/Cohere/testing/ScriptedCohereModels.h"

#include "platform/coreml/testing/TestBundleWriter.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace korvane::testing {

using platform::coreml::testing::TestBundleWriter;
using platform::coreml::testing::WeightDataType;

namespace {

std::string number(std::int64_t value) {
    return std::to_string(value);
}

// A negative extent prints as a flexible dimension: {1, 1, 1, -1} with fp32 gives "tensor<fp32,
// [1, 1, 1, ?]>".
std::string tensorType(std::string_view type, const std::vector<std::int64_t>& shape) {
    std::string text = "tensor<" + std::string(type) + ", [";
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += (i > 0 ? ", " : "") + (shape[i] < 0 ? std::string("?") : number(shape[i]));
    return text + "]>";
}

// Prints the element count into the type as well: {0, 127, 3499} gives "tensor<int32, [3]>([0,
// 127, 3499])".
std::string intVector(const std::vector<std::int64_t>& values) {
    std::string text = "tensor<int32, [" + number(static_cast<std::int64_t>(values.size())) + "]>([";
    for (std::size_t i = 0; i < values.size(); ++i) text += (i > 0 ? ", " : "") + number(values[i]);
    return text + "])";
}

// The value goes in verbatim, so callers pass a complete typed literal or a weight placeholder
// such as "{{table}}".
std::string constant(std::string_view type, std::string_view name, const std::string& value) {
    return "            " + std::string(type) + " " + std::string(name) + " = const()[name = string(\"" +
           std::string(name) + "\"), val = " + value + "];\n";
}

// The name becomes both the identifier that later operations refer to and the operation's name
// attribute, so it has to be unique within a program.
std::string operation(const std::string& type, std::string_view name, std::string_view call) {
    return "            " + type + " " + std::string(name) + " = " + std::string(call) + "[name = string(\"" +
           std::string(name) + "\")];\n";
}

std::string program(const std::string& inputs, const std::string& body, const std::string& outputs) {
    return "program(1.3)\n{\n    func main<ios17>(" + inputs + ") {\n" + body + "        } -> (" + outputs + ");\n}\n";
}

// The hexadecimal form writes the exact binary value, with no decimal rounding: 10000.0 is
// 0x1.388p+13.
std::string floatLiteral(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "fp32(%a)", value);
    return text;
}

} // namespace

std::filesystem::path ScriptedCohereEncoder::write(const std::filesystem::path& folder) const {
    const std::string one = tensorType("fp32", {1, 1, 1});
    std::string body;
    body += constant(tensorType("int32", {3}), "single", intVector({1, 1, 1}));
    body += constant(tensorType("int32", {3}), "first", intVector({0, 0, 0}));
    // The far corner of the [1, 128, 3500] input: last mel row, last frame.
    body += constant(tensorType("int32", {3}), "last", intVector({0, 127, 3499}));
    body += constant(tensorType("int32", {3}), "second_row", intVector({0, 1, 0}));
    body += constant(tensorType("int32", {3}), "reps", intVector({1, frames, 1}));
    body += constant("string", "to_float", "string(\"fp32\")");
    // The length arrives as int32 and must become a float before it can be joined with the mel
    // values in one tensor.
    body += operation(tensorType("fp32", {1}), "length", "cast(dtype = to_float, x = feature_length)");
    body += operation(one, "length_cell", "reshape(shape = single, x = length)");
    body += operation(one, "first_cell", "slice_by_size(begin = first, size = single, x = input_features)");
    body += operation(one, "last_cell", "slice_by_size(begin = last, size = single, x = input_features)");
    body += operation(one, "second_cell", "slice_by_size(begin = second_row, size = single, x = input_features)");
    body += operation(tensorType("fp32", {1, 1, 4}), "frame",
                      "concat(axis = int32(2), values = (length_cell, first_cell, last_cell, second_cell))");
    const std::string output = omitHiddenStates ? "states" : "hidden_states";
    // Repeats the single [1, 1, 4] frame along the middle axis, giving [1, frames, 4].
    body += operation(tensorType("fp32", {1, frames, 4}), output, "tile(reps = reps, x = frame)");
    return TestBundleWriter(
               program("tensor<fp32, [1, 128, 3500]> input_features, tensor<int32, [1]> feature_length", body, output))
        .write(folder, "cohere_encoder");
}

// These are the names CoherePipeline looks for when loading a decoder, less the extension.
std::string_view ScriptedCohereDecoder::fileName() const {
    switch (variant) {
    case Variant::v3:
        return "cohere_decoder_cache_external_v3";
    case Variant::v2:
        return "cohere_decoder_cache_external_v2";
    case Variant::v1:
        break;
    }
    return "cohere_decoder_cache_external";
}

std::filesystem::path ScriptedCohereDecoder::write(const std::filesystem::path& folder) const {
    // The vocabulary must reach id 3, the end token that is boosted below, and an empty script
    // would leave no row to clamp positions to.
    if (script.empty() || vocabularySize < 4) throw std::invalid_argument("a scripted decoder needs a script");
    const std::string cacheElement = float32Caches ? "fp32" : "fp16";
    const std::vector<std::int64_t> cacheShape = {1, 8, cacheLength, 128};
    const std::string cacheType = tensorType(cacheElement, cacheShape);
    const std::string cell = tensorType("fp32", {1, 1, 1, 1});
    // Only v1 takes a mask that grows with each step; its last dimension is written as -1 and so
    // printed as flexible.
    const bool staticMask = variant != Variant::v1;
    const std::int64_t rows = static_cast<std::int64_t>(script.size());

    // One row of scores per script entry, stored row after row. With 32 ids, token 5 of row 1 sits
    // at 1 * 32 + 5 = 37.
    std::vector<double> table(static_cast<std::size_t>(rows * vocabularySize), 0.0);
    for (std::int64_t row = 0; row < rows; ++row) {
        const std::int64_t token = script[static_cast<std::size_t>(row)];
        if (token < 0 || token >= vocabularySize) throw std::invalid_argument("scripted token outside the vocabulary");
        table[static_cast<std::size_t>(row * vocabularySize + token)] = 10.0;
        // Written after the scripted score, so it replaces that score when the scripted token is
        // itself 0.
        if (firstScore) table[static_cast<std::size_t>(row * vocabularySize)] = *firstScore;
    }
    // Runs last and overwrites the scripted scores and firstScore alike.
    if (everyScore) std::fill(table.begin(), table.end(), *everyScore);
    std::vector<double> endBoost(static_cast<std::size_t>(vocabularySize), 0.0);
    // Large enough that a mismatch of 1 adds 1000000 to the end token, against 10 for the scripted
    // one. With no mismatch the product is zero and the script decides.
    endBoost[3] = 1e6;

    std::string inputs = "tensor<int32, [1, 1]> input_id, tensor<int32, [1, 1]> position_id, " +
                         tensorType("fp32", {1, encoderFrames, 4}) + " encoder_hidden_states, " +
                         tensorType(cacheElement, {1, 1, 1, encoderFrames}) + " cross_attention_mask, " +
                         tensorType(cacheElement, {1, 1, 1, staticMask ? cacheLength : -1}) + " attention_mask";
    std::string body;
    body += constant("string", "to_float", "string(\"fp32\")");
    body += constant(tensorType("int32", {4}), "origin", intVector({0, 0, 0, 0}));
    body += constant(tensorType("int32", {4}), "single", intVector({1, 1, 1, 1}));
    body += constant(tensorType("int32", {1}), "mask_axis", intVector({3}));
    body += constant(tensorType("fp32", {rows, vocabularySize}), "table", "{{table}}");
    body += constant(tensorType("fp32", {vocabularySize}), "end_boost", "{{end_boost}}");
    // Positions past the script stay on its last row: with three entries, position 7 reads row 2.
    body +=
        operation(tensorType("int32", {1, 1}), "row", "minimum(x = position_id, y = int32(" + number(rows - 1) + "))");
    body += operation(tensorType("fp32", {1, 1, vocabularySize}), "scores",
                      "gather(axis = int32(0), indices = row, x = table)");
    body += operation(tensorType("fp32", {1, 1}), "position", "cast(dtype = to_float, x = position_id)");

    // Every cache's first value should be the step number.
    std::string outputs = omitLogits ? "" : "logits";
    std::string total;
    for (std::int64_t layer = 0; layer < 8; ++layer) {
        for (const char* kind : {"k_cache_", "v_cache_"}) {
            const std::string name = kind + number(layer);
            inputs += ", " + cacheType + " " + name;
            body += operation(tensorType(cacheElement, {1, 1, 1, 1}), name + "_cell",
                              "slice_by_size(begin = origin, size = single, x = " + name + ")");
            body += operation(cell, name + "_first", "cast(dtype = to_float, x = " + name + "_cell)");
            // total holds the name of the latest partial sum, not a number. The first cache starts
            // the chain and the others each add one operation to it.
            if (total.empty()) {
                total = name + "_first";
            } else {
                body += operation(cell, name + "_sum", "add(x = " + total + ", y = " + name + "_first)");
                total = name + "_sum";
            }
            // Multiplying by zero keeps the shape and element type, so a forgetful decoder differs
            // from a normal one in its values only.
            const std::string step = forgetsCaches ? "mul(x = " + name + ", y = " + cacheElement + "(0x0p+0))"
                                                   : "add(x = " + name + ", y = " + cacheElement + "(0x1p+0))";
            // The layer still takes its inputs and counts towards the total, but neither its key
            // nor its value cache is listed as an output.
            if (omitCacheOutputOfLayer == layer) {
                body += operation(cacheType, name + "_next", step);
                continue;
            }
            body += operation(cacheType, name + "_out", step);
            // The list is still empty at this point when logits are omitted, so the separator
            // depends on it.
            outputs += std::string(outputs.empty() ? "" : ", ") + name + "_out";
        }
    }
    // Eight layers with two caches each make 16 first values, all equal to the step: at step 3 the
    // total should be 48.
    body += operation(tensorType("fp32", {1, 1}), "expected_total", "mul(x = position, y = fp32(0x1p+4))");
    body += operation(cell, "cache_error", "sub(x = " + total + ", y = expected_total)");

    // The self-attention mask: static masks block every slot after the
    // step (sum −10000 × (C − 1 − step)); growing ones have step + 1 zeros.
    body += operation(tensorType("fp32", {1, 1, 1, staticMask ? cacheLength : -1}), "mask",
                      "cast(dtype = to_float, x = attention_mask)");
    // With 24 slots at step 3, 20 slots are blocked and the mask sums to -200000. The expected
    // value agrees: 3 * 10000 - 23 * 10000 = -200000.
    if (staticMask) {
        body += operation(cell, "mask_sum", "reduce_sum(axes = mask_axis, keep_dims = bool(true), x = mask)");
        body +=
            operation(tensorType("fp32", {1, 1}), "open_slots", "mul(x = position, y = " + floatLiteral(10000.0) + ")");
        body +=
            operation(tensorType("fp32", {1, 1}), "expected_mask",
                      "sub(x = open_slots, y = " + floatLiteral(10000.0 * static_cast<double>(cacheLength - 1)) + ")");
    } else {
        // Adding 1 turns each open slot's zero into a one, so the sum counts slots: a mask of
        // three zeros at step 2 gives 3, as expected. A blocked slot or a wrong length changes the
        // sum.
        body += operation(tensorType("fp32", {1, 1, 1, -1}), "ones", "add(x = mask, y = fp32(0x1p+0))");
        body += operation(cell, "mask_sum", "reduce_sum(axes = mask_axis, keep_dims = bool(true), x = ones)");
        body += operation(tensorType("fp32", {1, 1}), "expected_mask", "add(x = position, y = fp32(0x1p+0))");
    }
    body += operation(cell, "mask_error", "sub(x = mask_sum, y = expected_mask)");
    // Each error is made positive before they are added; otherwise a cache error and a mask error
    // of opposite sign could cancel out.
    body += operation(cell, "cache_miss", "abs(x = cache_error)");
    body += operation(cell, "mask_miss", "abs(x = mask_error)");
    body += operation(cell, "miss", "add(x = cache_miss, y = mask_miss)");
    body += operation(tensorType("fp32", {1, 1, 1, vocabularySize}), "penalty", "mul(x = miss, y = end_boost)");
    body += operation(tensorType("fp32", {1, 1, 1, vocabularySize}), omitLogits ? "scores_out" : "logits",
                      "add(x = scores, y = penalty)");
    // At most one layer is left out, so the list already holds cache names and the leading comma
    // is valid.
    if (omitLogits) outputs += ", scores_out";

    TestBundleWriter writer(program(inputs, body, outputs));
    // The weight names and shapes must match the placeholders and types of the two constants in
    // the body.
    writer.addWeight("table", WeightDataType::fp32, {rows, vocabularySize}, table)
        .addWeight("end_boost", WeightDataType::fp32, {vocabularySize}, endBoost);
    return writer.write(folder, fileName());
}

} // namespace korvane::testing
