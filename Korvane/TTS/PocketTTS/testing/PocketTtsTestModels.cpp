/*
 * Writes small Core ML bundles that take the place of the PocketTTS models and whose outputs
 * follow from their inputs by simple arithmetic. The usual path is to fill a MilFunction with
 * inputs, operations and outputs, turn it into text with programText and let TestBundleWriter put
 * it in a folder. Positions, lengths and call counts are carried through caches, states and hidden
 * values, so a test can read back what the caller passed in. FixturePack combines these models
 * with the constants into a whole language folder.
 */
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestModels.h"

#include "Korvane/TTS/PocketTTS/testing/MilProgramText.h"
#include "platform/coreml/testing/TestBundleWriter.h"

namespace korvane::pockettts::testing {

using platform::coreml::testing::TestBundleWriter;
using platform::coreml::testing::WeightDataType;

namespace {

std::string stateType(const std::vector<std::int64_t>& shape) {
    return "state<" + fp16(shape) + ">";
}

void addStates(MilFunction& function, int layers, const std::vector<std::int64_t>& shape) {
    for (int n = 0; n < layers; ++n) {
        // Keys and values alternate, k_cache0, v_cache0, k_cache1 and so on. States are declared
        // among the function's inputs, ahead of the ordinary ones added afterwards.
        function.input(stateType(shape), "k_cache" + std::to_string(n));
        function.input(stateType(shape), "v_cache" + std::to_string(n));
    }
}

// Fills the state `target` with the fp32 [1] value `source`.
void fillState(MilFunction& function, const std::string& target, const std::string& source,
               const std::vector<std::int64_t>& shape, const std::string& prefix) {
    // The old contents are multiplied by zero and the value is added, so broadcasting spreads the
    // single number over the state's full shape. The function must already define to16 and zero16,
    // and prefix must be unused in it, since five names are derived from it.
    function.op(fp16(shape), prefix + "_old", "read_state(input = " + target + ")");
    function.op(fp16({1}), prefix + "_value", "cast(dtype = to16, x = " + source + ")");
    function.op(fp16(shape), prefix + "_cleared", "mul(x = " + prefix + "_old, y = zero16)");
    function.op(fp16(shape), prefix + "_new", "add(x = " + prefix + "_cleared, y = " + prefix + "_value)");
    function.statement("write_state(data = " + prefix + "_new, input = " + target + ")", prefix + "_write");
}

MilFunction generateFunction(const StateBundle& bundle, const std::string& name, bool withEos) {
    MilFunction generate;
    generate.name = name;
    addStates(generate, bundle.layers, bundle.cacheShape);
    generate.input(fp32({1, 1, 32}), "sequence").input(fp32({1, 32}), "latent_init").input(fp32({1}), "position");
    // The table needs at least one value, because the last valid row is rows - 1. Position 7 with
    // a table of 3 rows reads row 2: past the end the last value repeats.
    const auto rows = static_cast<std::int64_t>(bundle.eosByPosition.size());
    generate.constant("string", "to16", "string(\"fp16\")")
        .constant("string", "to32i", "string(\"int32\")")
        .constant("fp16", "zero16", "fp16(0x0p+0)")
        .constant(int32({2}), "flat_shape", ints({1, 32}))
        .constant(int32({3}), "eos_shape", ints({1, 1, 1}))
        .constant("int32", "last_row", "int32(" + std::to_string(rows - 1) + ")")
        .constant(fp32({rows}), "eos_table", "{{eos_table}}")
        .op(fp32({1, 32}), "sequence_flat", "reshape(shape = flat_shape, x = sequence)")
        .op(fp32({1, 32}), "latent_final", "add(x = sequence_flat, y = latent_init)")
        .op(int32({1}), "row_index", "cast(dtype = to32i, x = position)")
        .op(int32({1}), "row", "minimum(x = row_index, y = last_row)")
        .op(fp32({1}), "eos_value", "gather(axis = int32(0), indices = row, x = eos_table)")
        .op(fp32({1, 1, 1}), "is_eos", "reshape(shape = eos_shape, x = eos_value)");
    // Leaves the position in the last layer's value state, so the state shows where the latest
    // step ran. This needs at least one layer.
    fillState(generate, "v_cache" + std::to_string(bundle.layers - 1), "position", bundle.cacheShape, "mark");
    generate.output("latent_final");
    // is_eos is computed in both variants; the one without it merely does not return it.
    if (withEos) generate.output("is_eos");
    return generate;
}

} // namespace

std::filesystem::path StateBundle::write(const std::filesystem::path& folder, const std::string& name) const {
    MilFunction prefill;
    prefill.name = "prefill";
    addStates(prefill, layers, cacheShape);
    prefill.input(fp32({1, 256, 1024}), "conditioning").input(fp32({1}), "valid_len").input(fp32({1}), "position");
    prefill.constant("string", "to16", "string(\"fp16\")").constant("fp16", "zero16", "fp16(0x0p+0)");
    // The old k_cache0 has to be saved before fillState overwrites it. After prefills with
    // valid_len 256 and then 40 on the same state, k_cache0 holds 40 and v_cache0 holds 256, so
    // two successive calls can be told apart.
    prefill.op(fp16(cacheShape), "first_keys", "read_state(input = k_cache0)")
        .statement("write_state(data = first_keys, input = v_cache0)", "keep_keys");
    fillState(prefill, "k_cache0", "valid_len", cacheShape, "length");
    // The conditioning fits this cache shape only: 1024 values per row split into 16 * 64, and 256
    // rows followed by 256 zero rows make 512. k_cache1 then shows the rows that were passed in. A
    // bundle with another shape or a single layer leaves this part out.
    if (layers >= 2 && cacheShape == std::vector<std::int64_t>{1, 512, 16, 64}) {
        prefill.constant(int32({4}), "block_shape", ints({1, 256, 16, 64}))
            .constant(int32({4}), "rest_shape", ints({1, 256, 16, 64}))
            .op(fp32({1, 256, 16, 64}), "block", "reshape(shape = block_shape, x = conditioning)")
            .op(fp16({1, 256, 16, 64}), "block16", "cast(dtype = to16, x = block)")
            .op(fp16({1, 256, 16, 64}), "rest", "fill(shape = rest_shape, value = fp16(0x0p+0))")
            .op(fp16(cacheShape), "rows", "concat(axis = int32(1), interleave = bool(false), values = (block16, rest))")
            .statement("write_state(data = rows, input = k_cache1)", "write_rows");
    }
    // With the output switched on, position 10 and valid_len 40 give 50. Otherwise valid_len comes
    // back under another name, and the caller has to advance the position itself.
    if (newPositionOutput) prefill.op(fp32({1}), "new_position", "add(x = position, y = valid_len)").output("new_position");
    else prefill.op(fp32({1}), "accepted", "identity(x = valid_len)").output("accepted");

    std::vector<double> table(eosByPosition.begin(), eosByPosition.end());
    // Both generate functions refer to {{eos_table}}, which is filled from the single weight of
    // that name, so they share one table.
    return TestBundleWriter(programText({prefill, generateFunction(*this, "generate", true),
                                         generateFunction(*this, "generate_no_eos", false)}))
        .setDefaultFunctionName("generate")
        .addWeight("eos_table", WeightDataType::fp32, {static_cast<std::int64_t>(table.size())}, table)
        .write(folder, name);
}

} // namespace korvane::pockettts::testing

#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestFiles.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/TestFiles.h"

namespace korvane::pockettts::testing {

namespace fs = std::filesystem;

namespace {

// The layout of the cache tensors in voiceSnapshotFile, with room for 512 positions.
const std::vector<std::int64_t> stackedCache = {2, 1, 512, 16, 64};

// Takes the function by value, so passing {} starts a new one called "main". The names to16, to32i
// and one are then in use and must not be defined again.
MilFunction withCommonConstants(MilFunction function) {
    function.constant("string", "to16", "string(\"fp16\")")
        .constant("string", "to32i", "string(\"int32\")")
        .constant("fp32", "one", fp32Value(1));
    return function;
}

fs::path writeProgram(const MilFunction& function, const fs::path& folder, const std::string& name) {
    // No weights are attached here, so a program with a {{...}} reference has to go through
    // TestBundleWriter directly.
    return TestBundleWriter(programText({function})).write(folder, name);
}

} // namespace

fs::path RecordingConditioner::write(const fs::path& folder, const std::string& name) const {
    MilFunction f = withCommonConstants({});
    // A block call passes 256 rows and says in valid_len how many count; a step call passes one
    // row and has no such input.
    const std::vector<std::int64_t> rows = {1, block ? 256 : 1, 1024};
    f.input(fp32(rows), "conditioning");
    if (block) f.input(fp32({1}), "valid_len");
    f.input(fp32(rows), "cache0").input(fp32({4}), "cache1").input(fp32({1}), "position0").input(fp32({1}), "position1");
    // These cut out elements 1 to 3 of cache1. A new number is appended to them below, which makes
    // cache1 a history of the last four calls: {0, 0, 0, 5} with a valid_len of 7 becomes {0, 0,
    // 5, 7}.
    f.constant(int32({1}), "keep_begin", ints({1})).constant(int32({1}), "keep_size", ints({3}));
    if (block) {
        f.op(fp32({1}), "count", "identity(x = valid_len)");
    } else {
        // Without valid_len the history records the first value of the conditioning row, which
        // identifies the row that was passed. The count is a constant 1.
        f.constant(int32({3}), "first_begin", ints({0, 0, 0}))
            .constant(int32({3}), "first_size", ints({1, 1, 1}))
            .constant(int32({1}), "flat_one", ints({1}))
            .op(fp32({1, 1, 1}), "first_value", "slice_by_size(begin = first_begin, size = first_size, x = conditioning)")
            .op(fp32({1}), "recorded", "reshape(shape = flat_one, x = first_value)")
            .filled({1}, "one_row", 1)
            .op(fp32({1}), "count", "identity(x = one_row)");
    }
    // block_out has the shape of cache0, so the conditioning of this call can serve as that cache
    // in the next one.
    f.op(fp32(rows), "block_out", "identity(x = conditioning)")
        .op(fp32({3}), "kept", "slice_by_size(begin = keep_begin, size = keep_size, x = cache1)")
        .op(fp32({4}), "history_out",
            std::string("concat(axis = int32(0), interleave = bool(false), values = (kept, ") +
                (block ? "count" : "recorded") + "))")
        .op(fp32({1}), "position0_out", "add(x = position0, y = count)")
        .op(fp32({1}), "position1_out", "add(x = position1, y = count)")
        .output("block_out")
        .output("history_out")
        .output("position0_out")
        .output("position1_out");
    return writeProgram(f, folder, name);
}

fs::path RecordingFlowStep::write(const fs::path& folder, const std::string& name) const {
    MilFunction f = withCommonConstants({});
    f.input(fp32({1, 1, 32}), "sequence");
    // The input is only declared and no operation reads it; what varies is the model's interface.
    if (declaresBosEmb) f.input(fp32({32}), "bos_emb");
    // The two layouts differ in names and number of caches. In both the contents pass through
    // unchanged.
    if (splitCaches) f.input(fp32({2}), "k_cache0").input(fp32({2}), "v_cache0");
    else f.input(fp32({2}), "cache0");
    f.input(fp32({1}), "position0");
    if (splitCaches) {
        f.op(fp32({2}), "k_out", "identity(x = k_cache0)").op(fp32({2}), "v_out", "identity(x = v_cache0)");
        f.output("k_out").output("v_out");
    } else {
        f.op(fp32({2}), "cache_out", "identity(x = cache0)").output("cache_out");
    }
    f.op(fp32({1}), "position_out", "add(x = position0, y = one)").output("position_out");
    // Adding the position to zeros spreads it over 1024 values: a step at position 12 returns
    // hidden states that are all 12, before position_out moves on to 13.
    f.filled({1, 1, 1024}, "hidden_zero", 0).op(fp32({1, 1, 1024}), "hidden", "add(x = hidden_zero, y = position0)");
    f.output("hidden");
    f.filled({1, 1, 1}, "eos32", eos);
    // Only the element type of the output differs; its name and value source stay the same.
    if (eosFp16) f.op(fp16({1, 1, 1}), "eos", "cast(dtype = to16, x = eos32)");
    else f.op(fp32({1, 1, 1}), "eos", "identity(x = eos32)");
    f.output("eos");
    return writeProgram(f, folder, name);
}

fs::path FixturePack::writeMimiEncoder(const fs::path& folder, const std::string& name) {
    MilFunction f;
    f.input(fp32({1, 1, 240000}), "audio")
        .constant(int32({3}), "head_begin", ints({0, 0, 0}))
        .constant(int32({3}), "head_size", ints({1, 1, 125 * 1024}))
        .constant(int32({3}), "frames_shape", ints({1, 125, 1024}))
        .op(fp32({1, 1, 125 * 1024}), "head", "slice_by_size(begin = head_begin, size = head_size, x = audio)")
        .op(fp32({1, 125, 1024}), "conditioning", "reshape(shape = frames_shape, x = head)")
        .output("conditioning");
    return writeProgram(f, folder, name);
}

fs::path FixturePack::install(const fs::path& root, const std::string& languageFolder) const {
    const fs::path repoDir = root / "Models" / "pocket-tts";
    const fs::path languageRoot = repoDir / languageFolder;
    // Creates the language folder and its contents first; the two weight tables that follow are
    // needed in addition to what write() produces.
    write(languageRoot);
    writeFloats(languageRoot / "constants_bin" / "speaker_proj_weight.bin", ramp(32768, 0, 1e-4f));
    // This table lies beside the language folders, so packs of several languages under one root
    // share it. 32768 is 32 * 1024.
    writeFloats(repoDir / "encoder_recover_pinv.bin", ramp(32768, 0, 1e-4f));
    return languageRoot;
}

void FixturePack::writeConstantsFolder(const fs::path& languageRoot) const {
    // Without bosBeforeVoice no such file is written, which gives a pack that lacks the vector.
    writeConstants(languageRoot, 400, bosBeforeVoice ? std::optional<std::size_t>(1024) : std::nullopt);
    // Each layer's offset equals the length of the cache, so the whole snapshot counts as filled.
    std::vector<std::int64_t> offsets(static_cast<std::size_t>(layers), voicePositions);
    writeBytes(languageRoot / "constants_bin" / "alba.safetensors", voiceSnapshotFile(layers, voicePositions, offsets));
    // The files carry the names of the decoder's state inputs, and their sizes match the shapes
    // declared in writeMimiDecoder: one value for [1, 1] and two for [1, 2].
    writeFloats(languageRoot / "constants_bin" / "mimi_init_state" / "upsample_partial.bin", {0});
    writeFloats(languageRoot / "constants_bin" / "mimi_init_state" / "attn0_cache.bin", {0.5f, 0.5f});
}

fs::path FixturePack::writeMimiDecoder(const fs::path& folder) const {
    // One audio frame is 1888 samples of the frame number followed by the 32 latent values, 1920
    // together. Starting from the initial state of 0, the third frame begins with 2, so the audio
    // shows both the order of the frames and the latent each came from.
    MilFunction mimi = withCommonConstants({});
    mimi.input(fp32({1, 32}), "latent").input(fp32({1, 1}), "upsample_partial").input(fp32({1, 2}), "attn0_cache");
    mimi.constant(int32({3}), "column", ints({1, 1, 1}))
        .constant(int32({3}), "latent_shape", ints({1, 1, 32}))
        .filled({1, 1, 1888}, "numbers_zero", 0)
        .op(fp32({1, 1, 1}), "frame_number", "reshape(shape = column, x = upsample_partial)")
        .op(fp32({1, 1, 1888}), "numbers", "add(x = numbers_zero, y = frame_number)")
        .op(fp32({1, 1, 32}), "latent_row", "reshape(shape = latent_shape, x = latent)")
        .op(fp32({1, 1, 1920}), mimiFp16Audio ? "audio32" : "audio_frame",
            "concat(axis = int32(2), interleave = bool(false), values = (numbers, latent_row))");
    // The 32-bit result was named audio32 in this case, so the output is called audio_frame in
    // either precision.
    if (mimiFp16Audio) mimi.op(fp16({1, 1, 1920}), "audio_frame", "cast(dtype = to16, x = audio32)");
    // The new states have names unlike their inputs, so a caller must map them. From the initial
    // files the first call returns 1 for the counter and 1.5 for both attention values.
    mimi.op(fp32({1, 1}), "counter_next_1", "add(x = upsample_partial, y = one)")
        .op(fp32({1, 2}), "attn_next_3", "add(x = attn0_cache, y = one)")
        .output("audio_frame")
        .output("counter_next_1")
        .output("attn_next_3");
    return writeProgram(mimi, folder, "mimi_decoder");

}

fs::path FixturePack::writeFlowDecoder(const fs::path& folder, const std::string& name) {
    MilFunction decoder;
    // Adds the first 32 hidden values to the noise: hidden states that are all 5 turn latent_init
    // into latent_init + 5. Since the flow step fills its hidden states with the position, the
    // latent tells which step it belongs to.
    decoder.input(fp32({1, 1024}), "transformer_out")
        .input(fp32({1, 32}), "latent_init")
        .constant(int32({2}), "head_begin", ints({0, 0}))
        .constant(int32({2}), "head_size", ints({1, 32}))
        .op(fp32({1, 32}), "head", "slice_by_size(begin = head_begin, size = head_size, x = transformer_out)")
        .op(fp32({1, 32}), "latent_final", "add(x = latent_init, y = head)")
        .output("latent_final");
    return writeProgram(decoder, folder, name);

}

void FixturePack::write(const fs::path& languageRoot) const {
    fs::create_directories(languageRoot);
    writeConstantsFolder(languageRoot);

    // The GPU conditioner.
    MilFunction cond = withCommonConstants({});
    // Caches are declared for all layers before the positions. The conditioning itself is not
    // read; only valid_len has an effect.
    cond.input(fp32({1, 256, 1024}), "conditioning").input(fp32({1}), "valid_len");
    for (int i = 0; i < layers; ++i) cond.input(fp32(stackedCache), "cache" + std::to_string(i));
    for (int i = 0; i < layers; ++i) cond.input(fp32({1}), "position" + std::to_string(i));
    // Runs from the last layer down, so the outputs are not in the order of the inputs. Two layers
    // give new_cache_3_present, new_position_1, new_cache_1_present, new_position_0, and a caller
    // has to match them by name.
    for (int i = layers - 1; i >= 0; --i) {
        const std::string index = std::to_string(i);
        cond.op(fp32(stackedCache), "new_cache_" + std::to_string(2 * i + 1) + "_present", "identity(x = cache" + index + ")")
            .op(fp32({1}), "new_position_" + index, "add(x = position" + index + ", y = valid_len)")
            .output("new_cache_" + std::to_string(2 * i + 1) + "_present")
            .output("new_position_" + index);
    }
    writeProgram(cond, languageRoot, "cond_prefill");

    // The GPU flow-LM step, in both precisions' file names.
    const auto rows = static_cast<std::int64_t>(eosByPosition.size());
    MilFunction flow = withCommonConstants({});
    flow.input(fp32({1, 1, 32}), "sequence").input(fp32({32}), "bos_emb");
    for (int i = 0; i < layers; ++i) flow.input(fp32(stackedCache), "cache" + std::to_string(i));
    for (int i = 0; i < layers; ++i) flow.input(fp32({1}), "position" + std::to_string(i));
    // Layer i's cache output is numbered 2 * i + 1 as in the conditioner, but with the suffix _kv
    // and in ascending order.
    for (int i = 0; i < layers; ++i) {
        const std::string index = std::to_string(i);
        flow.op(fp32(stackedCache), "new_cache_" + std::to_string(2 * i + 1) + "_kv", "identity(x = cache" + index + ")")
            .op(fp32({1}), "new_position_" + index, "add(x = position" + index + ", y = one)")
            .output("new_cache_" + std::to_string(2 * i + 1) + "_kv")
            .output("new_position_" + index);
    }
    // Both the hidden states and the end-of-speech value depend on position0 alone. The other
    // layers' positions merely advance by one.
    flow.filled({1, 1, 1024}, "hidden_zero", 0)
        .op(fp32({1, 1, 1024}), "hidden_states", "add(x = hidden_zero, y = position0)")
        .constant(int32({3}), "eos_shape", ints({1, 1, 1}))
        .constant("int32", "last_row", "int32(" + std::to_string(rows - 1) + ")")
        .constant(fp32({rows}), "eos_table", "{{eos_table}}")
        .op(int32({1}), "row_index", "cast(dtype = to32i, x = position0)")
        .op(int32({1}), "row", "minimum(x = row_index, y = last_row)")
        .op(fp32({1}), "eos_value", "gather(axis = int32(0), indices = row, x = eos_table)")
        .op(fp32({1, 1, 1}), "eos_logit", "reshape(shape = eos_shape, x = eos_value)")
        .output("hidden_states")
        .output("eos_logit");
    std::vector<double> table(eosByPosition.begin(), eosByPosition.end());
    // The same program and table go out under both names, so the results do not depend on which
    // one is loaded.
    for (const char* name : {"flowlm_step", "flowlm_stepv2"})
        TestBundleWriter(programText({flow})).addWeight("eos_table", WeightDataType::fp32, {rows}, table).write(languageRoot, name);

    writeFlowDecoder(languageRoot, "flow_decoder_fused");
    writeMimiDecoder(languageRoot);

    // The Neural Engine builds: their names are fixed, the store reads
    // nothing of them.
    for (const char* name : {"cond_prefill_ane", "flowlm_step_ane"}) {
        // A valid one-value program is enough to make the folders exist under these names.
        MilFunction placeholder;
        placeholder.input(fp32({1}), "x").op(fp32({1}), "y", "identity(x = x)").output("y");
        writeProgram(placeholder, languageRoot, name);
    }

    // Takes over the layer count and the end table, so the state models and the flow step end at
    // the same position. The remaining fields keep their defaults.
    StateBundle state;
    state.layers = layers;
    state.eosByPosition = eosByPosition;
    state.write(languageRoot, "pocket_state");
    writeMimiEncoder(languageRoot, "mimi_encoderv3");
}

void publishFolder(platform::testing::LoopbackHub& hub, const std::string& repository, const fs::path& folder,
                   const std::string& prefix) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // A model bundle is a folder, so it is published file by file; folders themselves have no
        // entry on the hub.
        if (!entry.is_regular_file()) continue;
        const std::string relative = fs::relative(entry.path(), folder).generic_string();
        // The prefix is joined without a separator and needs its own trailing slash: "en/" and
        // constants_bin/bos_emb.bin give en/constants_bin/bos_emb.bin. generic_string keeps
        // forward slashes on every platform.
        hub.putFile(repository, "main", prefix + relative, {platform::testing::readFile(entry.path())});
    }
}

} // namespace korvane::pockettts::testing

namespace korvane::pockettts::testing {

std::filesystem::path CountingStepConditioner::write(const std::filesystem::path& folder,
                                                     const std::string& name) const {
    MilFunction f;
    // The conditioning row is declared to fit the interface, but no operation reads it.
    f.input(fp32({1, 1, 1024}), "conditioning").constant("fp32", "one", fp32Value(1));
    for (int i = 0; i < layers; ++i) f.input(fp32({2, 1, 512, 16, 64}), "cache" + std::to_string(i));
    for (int i = 0; i < layers; ++i) f.input(fp32({1}), "position" + std::to_string(i));
    // Every call adds one to each position and hands the caches back unchanged, so after 5 calls
    // from 0 the positions are 5. That makes the number of steps visible to the caller.
    for (int i = 0; i < layers; ++i) {
        const std::string index = std::to_string(i);
        const std::string cache = "new_cache_" + std::to_string(2 * i + 1) + "_s";
        f.op(fp32({2, 1, 512, 16, 64}), cache, "identity(x = cache" + index + ")")
            .op(fp32({1}), "new_position_" + index, "add(x = position" + index + ", y = one)")
            .output(cache)
            .output("new_position_" + index);
    }
    return TestBundleWriter(programText({f})).write(folder, name);
}

} // namespace korvane::pockettts::testing
