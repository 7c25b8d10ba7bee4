/*
 * Writes a tiny small-model pack for tests: JSON descriptions, constants, voices and Core ML
 * programs whose results can be worked out by hand. SmallPack::write produces the data files,
 * while SmallStateBundle::write and SmallMimiDecoder::write assemble MIL text from shared helpers
 * and store it with its weights. The programs do no real synthesis; they copy their inputs,
 * counters and positions into caches and audio samples, so a test can read back what it was given.
 * The helpers refer to values by name in the text, so each must be declared before its first use.
 */
#include "Korvane/TTS/PocketTTSSmall/testing/PocketTtsSmallTestPack.h"

#include "Korvane/TTS/PocketTTS/testing/MilProgramText.h"
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestFiles.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/foundation/JsonWriter.h"

namespace korvane::pocketttssmall::testing {

namespace fs = std::filesystem;
using platform::coreml::testing::TestBundleWriter;
using platform::coreml::testing::WeightDataType;
using platform::foundation::JsonValue;
using namespace korvane::pockettts::testing;

// Returned by value, so a caller can change members of its own copy before a pack is written from
// it. The sizes agree with one another: 2 heads of 4 channels make the attention width of 8.
Object archObject() {
    return Object{{"model_id", "tiny-small"},
                  {"d_model", 8},
                  {"num_layers", 2},
                  {"num_heads", 2},
                  {"num_kv_heads", 2},
                  {"head_dim", 4},
                  {"attn_dim", 8},
                  {"kv_dim", 8},
                  {"ff_dim", 16},
                  {"z_dim", 4},
                  {"ldim", 4},
                  {"flow_type", "lsd"},
                  {"rope_max_period", 10000.0},
                  {"eos_threshold", -4.0},
                  {"temperature", 0.7},
                  {"min_frames_before_eos", 2},
                  {"text_vocab", 40},
                  {"insert_bos_before_voice", false},
                  {"sample_rate", 24000},
                  {"frame_size", 16},
                  {"upsample_stride", 16},
                  {"mimi_decoder_dim", 8},
                  {"mimi_decoder_layers", 1},
                  {"mimi_decoder_heads", 2},
                  {"mimi_decoder_head_dim", 4},
                  {"mimi_decoder_context", 8}};
}

namespace {

// Turns each shape into a JSON array of integers under its tensor name, the form in which the
// state description stores its tables.
JsonValue shapes(const std::map<std::string, std::vector<std::int64_t>>& table) {
    Object object;
    for (const auto& [name, shape] : table) {
        JsonValue::Array sizes;
        for (std::int64_t size : shape) sizes.emplace_back(size);
        object.emplace(name, JsonValue(std::move(sizes)));
    }
    return JsonValue(std::move(object));
}

} // namespace

// These numbers pass the consistency check made on loading: capacity 8 over 2 tokens per frame
// gives 4 slots, and the 8 phases are twice that.
Object stateObject() {
    return Object{{"functions", JsonValue::Array{"prefill", "generate", "generate_decode"}},
                  {"kv_cache_len", 512},
                  {"cond_prefill_t_max", 4},
                  {"mimi_phases", 8},
                  {"mimi_capacity", 8},
                  {"mimi_tokens_per_frame", 2},
                  {"mimi_conv_io", shapes({{"conv_a", {1, 2}}, {"conv_b", {1, 3}}})},
                  {"mimi_state", shapes({{"mimi_buf", {1, 2}}})}};
}

void writeJson(const fs::path& file, const Object& object) {
    writeBytes(file, platform::foundation::writeJson(JsonValue(object)));
}

// The key must be present and hold an integer, since the result is dereferenced directly.
std::int64_t integerField(const Object& object, const std::string& key) {
    return *object.at(key).asSignedInteger();
}

std::string snapshotVoiceFile(int layers, std::int64_t n, std::int64_t heads, std::int64_t headDim,
                              std::optional<std::int64_t> offset) {
    std::vector<SafetensorsEntry> entries;
    // The leading 2 stands for the two halves of the cache tensor, keys and then values.
    const auto count = static_cast<std::size_t>(2 * n * heads * headDim);
    for (int layer = 0; layer < layers; ++layer) {
        std::vector<float> values(count);
        // The integer division gives each run of eight elements one number. With 2 heads of 4
        // channels a run is exactly one position, so with n = 3 in layer 1 the key of position 2
        // is 102 and its value is 105, because the value half starts counting at n.
        for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<float>(layer * 100) + static_cast<float>(i / 8);
        const std::string prefix = "transformer.layers." + std::to_string(layer) + ".self_attn/";
        entries.push_back({prefix + "cache", "F32", {2, 1, n, heads, headDim}, floatBytes(values)});
        // A scalar entry with an empty shape. Passing an offset other than n makes the stored
        // length disagree with the tensor's own size.
        entries.push_back({prefix + "offset", "I64", {}, int64Bytes(offset.value_or(n))});
    }
    return safetensorsFile(entries);
}

std::string conditioningVoiceFile(std::int64_t rows, std::int64_t width, const std::string& name) {
    std::vector<float> values(static_cast<std::size_t>(rows * width));
    // Each row is filled with its index plus one, so no row is all zeros: at width 8, element 17
    // lies in row 2 and holds 3.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i / static_cast<std::size_t>(width) + 1);
    return safetensorsFile({{name, "F32", {1, rows, width}, floatBytes(values)}});
}

void SmallPack::write(const fs::path& pack) const {
    writeJson(pack / "arch.json", arch);
    writeJson(pack / "pocket_state.json", state);
    // The sizes of the files below come from the arch object, so a change made there carries over
    // to the constants and voices.
    const std::int64_t width = integerField(arch, "d_model");
    const std::int64_t vocab = integerField(arch, "text_vocab");
    const std::int64_t ldim = integerField(arch, "ldim");
    const fs::path constants = pack / "constants_bin";
    writeFloats(constants / "bos_emb.bin", ramp(static_cast<std::size_t>(ldim), 0.5f));
    std::vector<float> table(static_cast<std::size_t>(vocab * width));
    // The row of a token holds the token's own id in each column: at width 8, elements 24 to 31
    // belong to token 3 and are all 3. A sum over embedded rows thus tells which tokens went in.
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<float>(i / static_cast<std::size_t>(width));
    writeFloats(constants / "text_embed_table.bin", table);
    fs::copy_file(sentencePieceModel(), constants / "tokenizer.model", fs::copy_options::overwrite_existing);
    const auto layers = static_cast<int>(integerField(arch, "num_layers"));
    // The two kinds of voice go to different folders: snapshots beside the constants, conditioning
    // voices under "voices".
    for (const std::string& voice : snapshotVoices)
        writeBytes(constants / (voice + ".safetensors"),
                   snapshotVoiceFile(layers, snapshotPositions, integerField(arch, "num_kv_heads"),
                                     integerField(arch, "head_dim")));
    for (const std::string& voice : conditioningVoices)
        writeBytes(pack / "voices" / (voice + ".safetensors"), conditioningVoiceFile(conditioningRows, width));
}

namespace {

std::string stateType(const std::vector<std::int64_t>& shape) {
    return "state<" + fp16(shape) + ">";
}

// 0, 1, ..., phases - 1: weighs a one-hot phase into its index.
std::vector<double> phaseRamp(std::int64_t phases) {
    std::vector<double> weights(static_cast<std::size_t>(phases));
    for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<double>(i);
    return weights;
}

std::vector<std::int64_t> filledWith(std::size_t rank, std::int64_t value) {
    return std::vector<std::int64_t>(rank, value);
}

// Replaces the contents of the state `target` by the fp32 [1] value `source`.
void overwriteState(MilFunction& f, const std::string& target, const std::string& source,
                    const std::vector<std::int64_t>& shape, const std::string& prefix) {
    // Multiplying the old contents by zero yields a zero array of the right shape, and adding the
    // one-element value spreads it over all elements: a source of 3 leaves a state full of 3s.
    // Whole numbers up to 2048 pass through fp16 exactly. The prefix must be unique within the
    // function, because it names the intermediate values.
    f.op(fp16(shape), prefix + "_old", "read_state(input = " + target + ")")
        .op(fp16({1}), prefix + "_value", "cast(dtype = to16, x = " + source + ")")
        .op(fp16(shape), prefix + "_cleared", "mul(x = " + prefix + "_old, y = zero16)")
        .op(fp16(shape), prefix + "_new", "add(x = " + prefix + "_cleared, y = " + prefix + "_value)")
        .statement("write_state(data = " + prefix + "_new, input = " + target + ")", prefix + "_write");
}

MilFunction withConstants(std::string name) {
    MilFunction f;
    f.name = std::move(name);
    // The helpers refer to these names literally in their text, so a function that uses them has
    // to start from here.
    f.constant("string", "to16", "string(\"fp16\")")
        .constant("string", "to32", "string(\"fp32\")")
        .constant("string", "to32i", "string(\"int32\")")
        .constant("fp16", "zero16", "fp16(0x0p+0)")
        .constant("fp16", "one16", "fp16(0x1p+0)")
        .constant("fp32", "one", fp32Value(1));
    return f;
}

// The same names and shapes are declared in each function of the bundle, so one set of caches fits
// them all.
void addCaches(MilFunction& f, const SmallStateBundle& b) {
    for (int i = 0; i < b.layers; ++i) {
        f.input(stateType(b.cacheShape), "k_cache" + std::to_string(i));
        f.input(stateType(b.cacheShape), "v_cache" + std::to_string(i));
    }
}

// "latent_final" and "is_eos" from sequence, latent_init and position;
// leaves the whole sum in "latent_sum".
void addStep(MilFunction& f, const SmallStateBundle& b) {
    // The table must not be empty, or the last row below would be -1.
    const auto rows = static_cast<std::int64_t>(b.eosByPosition.size());
    f.input(fp32({1, 1, b.ldim}), "sequence").input(fp32({1, b.ldim}), "latent_init").input(fp32({1}), "position");
    // The end-of-speech output is looked up by cache position, so a test decides at which step
    // speech ends. Positions past the table reuse its last row: with 5 entries, position 7 reads
    // row 4.
    f.constant(int32({2}), "flat_shape", ints({1, b.ldim}))
        .constant(int32({3}), "eos_shape", ints({1, 1, 1}))
        .constant("int32", "last_row", "int32(" + std::to_string(rows - 1) + ")")
        .constant(fp32({rows}), "eos_table", "{{eos_table}}")
        .op(fp32({1, b.ldim}), "sequence_flat", "reshape(shape = flat_shape, x = sequence)")
        .op(fp32({1, b.ldim}), "latent_sum", "add(x = sequence_flat, y = latent_init)")
        .op(int32({1}), "row_index", "cast(dtype = to32i, x = position)")
        .op(int32({1}), "row", "minimum(x = row_index, y = last_row)")
        .op(fp32({1}), "eos_value", "gather(axis = int32(0), indices = row, x = eos_table)")
        .op(fp32({1, 1, 1}), "is_eos", "reshape(shape = eos_shape, x = eos_value)");
    if (b.latentOutputs == b.ldim) {
        f.op(fp32({1, b.ldim}), "latent_final", "identity(x = latent_sum)");
    } else {
        // Cuts the output to its first values, so latentOutputs must not exceed ldim. With ldim 4
        // and 3 outputs the fourth value is left out here but stays in "latent_sum", which the
        // audio uses.
        f.constant(int32({2}), "latent_begin", ints({0, 0}))
            .constant(int32({2}), "latent_size", ints({1, b.latentOutputs}))
            .op(fp32({1, b.latentOutputs}), "latent_final",
                "slice_by_size(begin = latent_begin, size = latent_size, x = latent_sum)");
    }
}

// The first value of a [shape] fp32 array as [1, 1].
std::string firstValue(MilFunction& f, const std::string& source, const std::vector<std::int64_t>& shape,
                       const std::string& prefix) {
    const auto rank = static_cast<std::int64_t>(shape.size());
    // For a shape of {1, 3} this slices from (0, 0) with size (1, 1). The reshape afterwards
    // brings any rank down to two, as the concatenation in addAudio needs.
    f.constant(int32({rank}), prefix + "_begin", ints(filledWith(shape.size(), 0)))
        .constant(int32({rank}), prefix + "_size", ints(filledWith(shape.size(), 1)))
        .constant(int32({2}), prefix + "_shape", ints({1, 1}))
        .op(fp32(filledWith(shape.size(), 1)), prefix + "_slice",
            "slice_by_size(begin = " + prefix + "_begin, size = " + prefix + "_size, x = " + source + ")")
        .op(fp32({1, 1}), prefix, "reshape(shape = " + prefix + "_shape, x = " + prefix + "_slice)");
    // Returns the name of the value, ready to be set into the text of a later operation.
    return prefix;
}

// The audio of one frame and the convolution outputs; `count` and
// `position` are [1, 1] values or empty for zeros.
void addAudio(MilFunction& f, const std::map<std::string, std::vector<std::int64_t>>& conv, std::int64_t phases,
              std::int64_t frameSize, std::int64_t latentSize, const std::string& latent, std::string count,
              std::string position, const std::optional<std::string>& omitted) {
    for (const auto& [name, shape] : conv) f.input(fp32(shape), name);
    // Relies on the caller having declared the "phase" input. For a one-hot phase the weighted sum
    // is its index: a one in place 5 meets the weight 5 and the rest add nothing.
    f.constant(fp32({1, phases}), "phase_ramp", "{{phase_ramp}}")
        .op(fp32({1, phases}), "phase_weighted", "mul(x = phase, y = phase_ramp)")
        .op(fp32({1, 1}), "phase_index",
            "reduce_sum(axes = " + ints({1}) + ", keep_dims = bool(true), x = phase_weighted)");
    f.filled({1, 1}, "zero_slot", 0);
    if (count.empty()) count = "zero_slot";
    if (position.empty()) position = "zero_slot";
    // The map is ordered by name, so the tensor shown is the alphabetically first, "conv_a" in the
    // default state object.
    const std::string convFirst =
        conv.empty() ? "zero_slot" : firstValue(f, conv.begin()->first, conv.begin()->second, "conv_first");
    // The samples are, in order, phase index, count, first convolution value, position, the latent
    // and a filler of ones. A frame of 16 with a latent of 4 leaves 8 filler samples; the frame
    // must be longer than the latent by more than 4.
    f.filled({1, frameSize - 4 - latentSize}, "filler", 1)
        .op(fp32({1, frameSize}), "audio_flat",
            "concat(axis = int32(1), interleave = bool(false), values = (phase_index, " + count + ", " + convFirst +
                ", " + position + ", " + latent + ", filler))")
        .constant(int32({3}), "audio_shape", ints({1, 1, frameSize}))
        .op(fp32({1, 1, frameSize}), "audio", "reshape(shape = audio_shape, x = audio_flat)");
    // An empty optional differs from every name, so nothing is left out by default. An omitted
    // value is still computed and merely not declared as an output.
    if (omitted != "audio") f.output("audio");
    for (const auto& [name, shape] : conv) {
        // Each output is its input plus one, so a caller that starts from zeros and feeds the
        // outputs back sees 0, 1, 2 and so on in the audio, and a state that was not carried over
        // shows up at once.
        f.op(fp32(shape), name + "_out", "add(x = " + name + ", y = one)");
        if (omitted != name + "_out") f.output(name + "_out");
    }
}

} // namespace

// Builds up to three functions over the same caches and writes them as one bundle. Prefill is
// always present; the two generating functions depend on flags, so a bundle can also be made
// without them.
fs::path SmallStateBundle::write(const fs::path& folder, const std::string& name) const {
    std::vector<MilFunction> functions;

    MilFunction prefill = withConstants("prefill");
    addCaches(prefill, *this);
    prefill.input(fp32({1, window, dModel}), "conditioning").input(fp32({1}), "valid_len").input(fp32({1}), "position");
    // Saves the keys of layer 0 into its values before they are overwritten. After two calls with
    // 4 and then 2 valid rows, k_cache0 holds 2 and v_cache0 holds 4, so the caches show the last
    // two calls.
    prefill.op(fp16(cacheShape), "first_keys", "read_state(input = k_cache0)")
        .statement("write_state(data = first_keys, input = v_cache0)", "keep_keys");
    overwriteState(prefill, "k_cache0", "valid_len", cacheShape, "rows");
    // A single-layer bundle has no k_cache1 to write to, so the sum and the position are recorded
    // only from two layers on.
    if (layers >= 2) {
        prefill.constant(int32({3}), "all_axes", ints({0, 1, 2}))
            .constant(int32({1}), "one_shape", ints({1}))
            .op(fp32({1, 1, 1}), "total_3d", "reduce_sum(axes = all_axes, keep_dims = bool(true), x = conditioning)")
            .op(fp32({1}), "total", "reshape(shape = one_shape, x = total_3d)");
        // The sum covers the whole window, padding included: rows of width 8 filled with 3 and 5,
        // with zeros elsewhere, leave 64 in k_cache1.
        overwriteState(prefill, "k_cache1", "total", cacheShape, "sum");
        overwriteState(prefill, "v_cache1", "position", cacheShape, "where");
    }
    if (newPositionExtra) {
        // An extra of 0 reports the true end position, and any other value shifts it: position 10
        // with 3 valid rows and an extra of 1 gives 14.
        prefill.constant("fp32", "extra", fp32Value(*newPositionExtra))
            .op(fp32({1}), "advanced", "add(x = position, y = valid_len)")
            .op(fp32({1}), "new_position", "add(x = advanced, y = extra)")
            .output("new_position");
    } else {
        // Without the extra the function reports no position, only the number of rows it was
        // given.
        prefill.op(fp32({1}), "accepted", "identity(x = valid_len)").output("accepted");
    }
    functions.push_back(prefill);

    if (withGenerate) {
        MilFunction generate = withConstants("generate");
        addCaches(generate, *this);
        addStep(generate, *this);
        generate.output("latent_final").output("is_eos");
        functions.push_back(generate);
    }
    if (withGenerateDecode) {
        // Combines the step and the audio in one function, so the audio is built from "latent_sum"
        // and needs no separate decoder call.
        MilFunction fused = withConstants("generate_decode");
        addCaches(fused, *this);
        for (const auto& [buffer, shape] : mimiState) fused.input(stateType(shape), buffer);
        addStep(fused, *this);
        fused.input(fp32({1, phases}), "phase");
        std::string count;
        // With no Mimi buffers the count stays an empty name, which addAudio turns into a zero
        // sample.
        if (!mimiState.empty()) {
            const auto& [buffer, shape] = *mimiState.begin();
            // The audio shows the value read before the increment is written back: a buffer that
            // starts at zero gives 0 for the first frame and 1 for the second. Only the first
            // buffer by name is counted.
            fused.op(fp16(shape), "mimi_old", "read_state(input = " + buffer + ")")
                .op(fp32(shape), "mimi_old32", "cast(dtype = to32, x = mimi_old)")
                .op(fp16(shape), "mimi_next", "add(x = mimi_old, y = one16)")
                .statement("write_state(data = mimi_next, input = " + buffer + ")", "mimi_count");
            count = firstValue(fused, "mimi_old32", shape, "mimi_first");
        }
        // The position comes in with one dimension and needs two to be joined with the other
        // samples.
        fused.constant(int32({2}), "position_shape", ints({1, 1}))
            .op(fp32({1, 1}), "position_2d", "reshape(shape = position_shape, x = position)");
        if (omittedOutput != "latent_final") fused.output("latent_final");
        if (omittedOutput != "is_eos") fused.output("is_eos");
        addAudio(fused, conv, phases, frameSize, ldim, "latent_sum", count, "position_2d", omittedOutput);
        functions.push_back(fused);
    }

    std::vector<double> table(eosByPosition.begin(), eosByPosition.end());
    TestBundleWriter writer(programText(functions));
    // Fills the "{{eos_table}}" placeholder that addStep leaves in the program text.
    writer.setDefaultFunctionName("prefill")
        .addWeight("eos_table", WeightDataType::fp32, {static_cast<std::int64_t>(table.size())}, table);
    // Only generate_decode refers to the phase weights in this bundle, so they are stored just
    // when it is present.
    if (withGenerateDecode) writer.addWeight("phase_ramp", WeightDataType::fp32, {1, phases}, phaseRamp(phases));
    return writer.write(folder, name);
}

// The separate decoder keeps no state of its own. It passes empty names for count and position, so
// samples 1 and 3 of its audio are zero, while the phase, the convolution value and the latent sit
// in the same places as in fused audio.
fs::path SmallMimiDecoder::write(const fs::path& folder) const {
    MilFunction f = withConstants("main");
    f.input(fp32({1, latentSize}), "latent").input(fp32({1, phases}), "phase");
    addAudio(f, conv, phases, frameSize, latentSize, "latent", "", "", omittedOutput);
    return TestBundleWriter(programText({f}))
        .addWeight("phase_ramp", WeightDataType::fp32, {1, phases}, phaseRamp(phases))
        .write(folder, "mimi_decoder");
}

} // namespace korvane::pocketttssmall::testing
