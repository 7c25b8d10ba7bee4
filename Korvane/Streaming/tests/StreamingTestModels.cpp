/*
 * Writes small Core ML models whose outputs can be worked out by hand, plus the vocabulary files
 * and recordings that go with them, so that a streaming test knows its transcript in advance. The
 * models are MIL program text built from string helpers and passed to a writer along with weight
 * tables. Data flows through numbers hidden in ordinary tensors: an encoder fills its output with
 * frame numbers, a prediction network counts its own runs in the hidden state, and a joint uses
 * the two as a row index into a table of scripted answers. In the streaming encoders the running
 * count lives in the caches, so frame numbers only advance if the caller hands the returned caches
 * or state to the next call. The last functions make level-coded audio and vocabularies that agree
 * with each other, and push samples into a manager in short buffers.
 */
#include "StreamingTestModels.h"

#include "Korvane/ASR/testing/LevelCodedFrontEnd.h"
#include "Korvane/Streaming/SlidingWindowAsrManager.h"

#include "Korvane/VocabularyBoosting/tests/RescorerFixtures.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/coreml/testing/TestPackageWriter.h"
#include "platform/foundation/FileContents.h"

#include <cstdio>
#include <string>

namespace korvane::testing {

using platform::coreml::testing::TestBundleWriter;
using platform::coreml::testing::TestPackageWriter;
using platform::coreml::testing::WeightDataType;

namespace {

// Joins the sizes as MIL writes them: {1, 128, 8} becomes "[1, 128, 8]", and an empty list becomes
// "[]".
std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

std::string fp32(const std::vector<std::int64_t>& shape) {
    return "tensor<fp32, " + shapeText(shape) + ">";
}

// Emits one operation of the program body. The name serves both as the variable that later
// operations refer to and as the operation's name attribute, so it must be unique within a
// program. The call text must end at its closing parenthesis, because the attribute list is
// appended directly to it.
std::string line(const std::string& type, const std::string& name, const std::string& call) {
    return "            " + type + " " + name + " = " + call + "[name = string(\"" + name + "\")];\n";
}

// Emits a constant under the same naming rule as line(). The value is literal MIL text, or a name
// in double braces that matches the name passed to addWeight for the same program; the two
// spellings have to be changed together.
std::string constant(const std::string& type, const std::string& name, const std::string& value) {
    return "            " + type + " " + name + " = const()[name = string(\"" + name + "\"), val = " + value + "];\n";
}

// Prints the number in hexadecimal floating point, the notation the other float literals here use.
// It is exact, so no decimal rounding can shift a frame number: 4 is printed as 0x1p+2.
std::string hexFloat(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%a", value);
    return text;
}

} // namespace

// Writes an encoder that ignores what it hears: audio_signal and audio_length are declared but no
// operation reads them. Each cache comes back raised by 1, so a test can tell from any cache value
// how many windows have passed through it. The encoded output numbers its frames across windows,
// using the cache length as the window counter.
std::filesystem::path CountingStreamingEncoder::write(const std::filesystem::path& folder,
                                                      std::string_view name) const {
    const std::vector<std::int64_t> signal{1, 128, melFrames(chunkSize)};
    const std::vector<std::int64_t> pre{1, 128, preCacheSize(chunkSize)};
    const std::vector<std::int64_t> channel{17, 1, 70, 512};
    const std::vector<std::int64_t> time{17, 1, 512, 8};
    const std::vector<std::int64_t> encoded{1, width, frames};

    std::string body;
    body += constant("fp32", "one", "fp32(0x1p+0)");
    body += constant("int32", "one_count", "int32(1)");
    body += constant("string", "to_float", "string(\"fp32\")");
    body += constant("fp32", "frames_per_window", "fp32(" + hexFloat(static_cast<double>(frames)) + ")");
    body += line(fp32(pre), "new_pre_cache", "add(x = pre_cache, y = one)");
    body += line(fp32(channel), "new_cache_last_channel", "add(x = cache_last_channel, y = one)");
    body += line(fp32(time), "new_cache_last_time", "add(x = cache_last_time, y = one)");
    body += line("tensor<int32, [1]>", "new_cache_last_channel_len", "add(x = cache_last_channel_len, y = one_count)");
    // The window number is taken from the incoming cache length, not the raised one, so a stream
    // that starts at 0 begins with frame 0. With 4 frames per window, lengths 0, 1 and 2 give
    // first frames 0, 4 and 8, and the third window holds frames 8 to 11.
    body += line(fp32({1}), "window", "cast(dtype = to_float, x = cache_last_channel_len)");
    body += line(fp32({1}), "first_frame", "mul(x = window, y = frames_per_window)");
    body += constant(fp32(encoded), "frame_index", "{{frame_index}}");
    body += line(fp32(encoded), "encoded_output", "add(x = frame_index, y = first_frame)");

    std::string outputs = "new_pre_cache, new_cache_last_channel, new_cache_last_channel_len";
    // An omitted output is only left out of the result list; the operation that computes it stays
    // in the body. The program therefore remains complete while the caller finds the output
    // missing.
    if (!omitTimeCache) outputs += ", new_cache_last_time";
    if (!omitEncodedOutput) outputs = "encoded_output, " + outputs;
    const std::string inputs = "tensor<int32, [1]> audio_length, " + fp32(signal) + " audio_signal, " + fp32(channel) +
                               " cache_last_channel, tensor<int32, [1]> cache_last_channel_len, " + fp32(time) +
                               " cache_last_time, " + fp32(pre) + " pre_cache";
    // The weight is laid out row by row for [1, width, frames], so time has to be the inner loop.
    // Every channel then holds 0, 1, 2 and so on up to frames - 1, and reading only the first
    // channel is enough to learn the frame number.
    std::vector<double> indices;
    for (std::int64_t d = 0; d < width; ++d)
        for (std::int64_t t = 0; t < frames; ++t) indices.push_back(static_cast<double>(t));
    return TestBundleWriter("program(1.3)\n{\n    func main<ios17>(" + inputs + ") {\n" + body + "        } -> (" +
                            outputs + ");\n}\n")
        .addWeight("frame_index", WeightDataType::fp32, encoded, indices)
        .write(folder, name);
}

// Writes an encoder without caches, so its frame numbers start again at 0 on every call. The mel
// values are never read; only mel_length matters, through the reported length.
std::filesystem::path ScriptedOfflineEncoder::write(const std::filesystem::path& folder, std::string_view name) const {
    const std::vector<std::int64_t> encoded{1, width, frames};
    std::string body;
    body += constant("fp32", "one", "fp32(0x1p+0)");
    body += constant("int32", "subsampling", "int32(8)");
    body += constant(fp32(encoded), "frame_index", "{{frame_index}}");
    // Multiplying by one leaves the table unchanged, so the output is the frame index itself.
    body += line(fp32(encoded), "encoder", "mul(x = frame_index, y = one)");
    // Floor division drops an incomplete group of 8 mel frames: a mel_length of 101 reports 12
    // encoder frames. The frame dimension of the output stays fixed whatever length is reported.
    body += line("tensor<int32, [1]>", "encoder_length", "floor_div(x = mel_length, y = subsampling)");
    std::string inputs = fp32({1, mels, melFrames}) + " mel, tensor<int32, [1]> mel_length";
    // The prompt is accepted as an input but no operation reads it, so it cannot change the
    // frames.
    if (withPrompt) inputs += ", tensor<int32, [1]> prompt_id";
    std::vector<double> indices;
    for (std::int64_t d = 0; d < width; ++d)
        for (std::int64_t t = 0; t < frames; ++t) indices.push_back(static_cast<double>(t));
    return TestBundleWriter("program(1.3)\n{\n    func main<ios17>(" + inputs + ") {\n" + body +
                            "        } -> (encoder, encoder_length);\n}\n")
        .addWeight("frame_index", WeightDataType::fp32, encoded, indices)
        .write(folder, name);
}

// Writes the encoder, decoder, joint and, if asked for, the fused step, all agreeing on the
// encoder width and on one script. The joint and the fused step get the same answer function, so a
// test should see the same tokens whichever path is used.
std::filesystem::path EouModelFolder::write(const std::filesystem::path& folder) const {
    encoder.write(folder);
    CountingDecoder{}.write(folder, "decoder");
    // Looks up the exact pair of frame and step, and any pair that is not in the script answers
    // blank. With a script holding only frame 5, step 1, the call for frame 5, step 2 gets blank
    // and so ends that frame. The script is copied into the function, which therefore does not
    // depend on this object's own copy.
    auto answer = [script = script](std::int64_t frame, std::int64_t step) {
        const auto found = script.find({frame, step});
        return ScriptedJointAnswer{found == script.end() ? blank : found->second};
    };
    ScriptedJoint joint;
    joint.encoderHiddenSize = encoder.width;
    // The joint has to cover the frames of the whole stream, not of one window, because the
    // encoder keeps counting across windows. Three windows of 4 frames reach frame 11 and need 12
    // frames here.
    joint.frames = streamFrames;
    joint.steps = steps;
    joint.answer = answer;
    joint.write(folder, "joint_decision");
    if (withFusedStep) {
        ScriptedFusedStep fused;
        fused.encoderHiddenSize = encoder.width;
        fused.frames = streamFrames;
        fused.steps = steps;
        fused.answer = answer;
        fused.write(folder, "decoder_joint_decision_fused");
    }
    platform::foundation::writeFileAtomically(vocabJson, folder / "vocab.json");
    return folder;
}

} // namespace korvane::testing

namespace korvane::testing {

namespace {

// Writes a whole one-dimensional int32 literal, type included: {0, 2, 1} becomes "tensor<int32,
// [3]>([0, 2, 1])". The length in the type comes from the list, so the two cannot disagree.
std::string ints(const std::vector<std::int64_t>& values) {
    return "tensor<int32, [" + std::to_string(values.size()) + "]>(" + shapeText(values) + ")";
}

// Wraps a body into a complete program with one main function for the ios17 operation set. The
// output names must be variables that the body defines. The stateful encoder does not use this
// wrapper, since it declares ios18.
std::string mil(const std::string& inputs, const std::string& body, const std::string& outputs) {
    return "program(1.3)\n{\n    func main<ios17>(" + inputs + ") {\n" + body + "        } -> (" + outputs + ");\n}\n";
}

std::string jsonInts(const std::vector<std::int64_t>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(values[i]);
    return text + "]";
}

// The table lookup of the joint and the fused step: `frameSource` and
// `stepSource` are [1, n, 1]-like arrays whose first value is the frame and
// the step.
std::string logitsLookup(const std::string& frameSource, const std::vector<std::int64_t>& frameShape,
                         const std::string& stepSource, const std::vector<std::int64_t>& stepShape, std::int64_t steps,
                         std::int64_t rows, std::int64_t vocabulary, const std::string& outputName) {
    std::string body;
    const std::string one = "tensor<int32, [1, 1, 1]>";
    body += constant("tensor<int32, [" + std::to_string(frameShape.size()) + "]>", "frame_origin",
                     ints(std::vector<std::int64_t>(frameShape.size(), 0)));
    body += constant("tensor<int32, [" + std::to_string(frameShape.size()) + "]>", "frame_size",
                     ints(std::vector<std::int64_t>(frameShape.size(), 1)));
    body += constant("tensor<int32, [" + std::to_string(stepShape.size()) + "]>", "step_origin",
                     ints(std::vector<std::int64_t>(stepShape.size(), 0)));
    body += constant("tensor<int32, [" + std::to_string(stepShape.size()) + "]>", "step_size",
                     ints(std::vector<std::int64_t>(stepShape.size(), 1)));
    body += constant("tensor<int32, [3]>", "scalar_shape", ints({1, 1, 1}));
    body += constant("string", "to_int", "string(\"int32\")");
    body += constant("int32", "row_width", "int32(" + std::to_string(steps) + ")");
    // Only the step is clamped, to the last column. Once a stream has run more steps than the
    // table has columns, it keeps reading the last column instead of spilling into the rows of the
    // next frame.
    body += constant("int32", "last_step", "int32(" + std::to_string(steps - 1) + ")");
    body += constant("int32", "table_axis", "int32(0)");
    // Takes the single value at the origin of the frame source, whatever its shape. This is enough
    // because the encoders repeat the frame number in all channels.
    body += line(fp32(std::vector<std::int64_t>(frameShape.size(), 1)), "frame_value",
                 "slice_by_size(begin = frame_origin, size = frame_size, x = " + frameSource + ")");
    body += line(fp32(std::vector<std::int64_t>(stepShape.size(), 1)), "step_value",
                 "slice_by_size(begin = step_origin, size = step_size, x = " + stepSource + ")");
    body += line(fp32({1, 1, 1}), "frame_flat", "reshape(shape = scalar_shape, x = frame_value)");
    body += line(fp32({1, 1, 1}), "step_flat", "reshape(shape = scalar_shape, x = step_value)");
    body += line(one, "frame", "cast(dtype = to_int, x = frame_flat)");
    body += line(one, "step", "cast(dtype = to_int, x = step_flat)");
    body += line(one, "column", "minimum(x = step, y = last_step)");
    body += line(one, "row_start", "mul(x = frame, y = row_width)");
    // The row is frame * steps + column. With 4 steps per frame, frame 2 at step 7 clamps to
    // column 3 and reads row 2 * 4 + 3 = 11. The frame itself has no clamp, so the table has to
    // include every frame number the encoder can produce.
    body += line(one, "row", "add(x = row_start, y = column)");
    body += constant(fp32({rows, vocabulary}), "logits_table", "{{logits_table}}");
    // The indices have shape [1, 1, 1] and the gather runs over the rows, so the result is [1, 1,
    // 1, vocabulary]. The caller picks the output name, which lets a test publish the same values
    // under a name that is not expected.
    body += line(fp32({1, 1, 1, vocabulary}), outputName, "gather(axis = table_axis, indices = row, x = logits_table)");
    return body;
}

// The counting prediction network: "h_out" is "h_in" + 1, "c_out" holds the
// token fed in, "decoder_out" [1, hidden, frames] repeats the first layer of
// "h_out" in every frame.
std::string countingPredictionNetwork(const NemotronTestGeometry& g, std::int64_t decoderOutFrames) {
    const std::vector<std::int64_t> state{g.decoderLayers, 1, g.decoderHidden};
    std::string body;
    body += constant("fp32", "one", "fp32(0x1p+0)");
    body += constant("fp32", "zero", "fp32(0x0p+0)");
    body += constant("string", "to_float", "string(\"fp32\")");
    body += constant("tensor<int32, [3]>", "origin", ints({0, 0, 0}));
    body += constant("tensor<int32, [3]>", "row_size", ints({1, 1, g.decoderHidden}));
    body += constant("tensor<int32, [3]>", "swap", ints({0, 2, 1}));
    body += line(fp32(state), "h_out", "add(x = h_in, y = one)");
    body += line(fp32({1, 1}), "token_value", "cast(dtype = to_float, x = token)");
    // Multiplying by zero keeps the shape of the state while dropping its contents, and the token
    // is then broadcast into all of it. "c_out" thus shows the last token alone, not a history.
    body += line(fp32(state), "cleared", "mul(x = c_in, y = zero)");
    body += line(fp32(state), "c_out", "add(x = cleared, y = token_value)");
    body +=
        line(fp32({1, 1, g.decoderHidden}), "first_layer", "slice_by_size(begin = origin, size = row_size, x = h_out)");
    if (decoderOutFrames == 1) {
        body += line(fp32({1, g.decoderHidden, 1}), "decoder_out", "transpose(perm = swap, x = first_layer)");
    } else {
        // With more than one frame the transposed layer gets its own name, because "decoder_out"
        // has to be the joined result. The same variable is listed once per frame along axis 2, so
        // all frames carry the same step number.
        body += line(fp32({1, g.decoderHidden, 1}), "decoder_frame", "transpose(perm = swap, x = first_layer)");
        std::string values;
        for (std::int64_t u = 0; u < decoderOutFrames; ++u)
            values += (u > 0 ? ", " : "") + std::string("decoder_frame");
        body += line(fp32({1, g.decoderHidden, decoderOutFrames}), "decoder_out",
                     "concat(axis = int32(2), interleave = bool(false), values = (" + values + "))");
    }
    return body;
}

} // namespace

// Builds the metadata from the geometry, so the file and the model shapes come from the same
// numbers. The duration counts 10 ms per mel frame: 56 frames give a chunk_ms of 560. The closing
// brace must stay the last character, since the multilingual folder removes it to append further
// keys.
std::string NemotronTestGeometry::metadataJson() const {
    return "{\"sample_rate\": 16000, \"mel_features\": " + std::to_string(melFeatures) +
           ", \"chunk_mel_frames\": " + std::to_string(chunkMelFrames) +
           ", \"chunk_ms\": " + std::to_string(chunkMelFrames * 10) +
           ", \"pre_encode_cache\": " + std::to_string(preEncodeCache) +
           ", \"total_mel_frames\": " + std::to_string(totalMelFrames) +
           ", \"vocab_size\": 1024, \"blank_idx\": " + std::to_string(blankIdx) +
           ", \"encoder_dim\": " + std::to_string(encoderDim) +
           ", \"decoder_hidden\": " + std::to_string(decoderHidden) +
           ", \"decoder_layers\": " + std::to_string(decoderLayers) +
           ", \"cache_channel_shape\": " + jsonInts(cacheChannelShape) +
           ", \"cache_time_shape\": " + jsonInts(cacheTimeShape) + "}";
}

// Returns a row with 1 at the chosen token and 0 elsewhere, so an argmax picks that token. An id
// outside the vocabulary, negative ones included, throws from at() instead of writing past the
// row.
NemotronLogits chooseToken(std::int64_t id, std::int64_t vocabulary) {
    NemotronLogits logits(static_cast<std::size_t>(vocabulary), 0.0f);
    logits.at(static_cast<std::size_t>(id)) = 1.0f;
    return logits;
}

// Writes the encoder into its own subfolder and the other models directly into the folder. The
// decoder, the joint and the optional fused step share one table and one way of counting, so the
// separate and the fused path give the same logits for the same frame and step.
std::filesystem::path NemotronModelFolder::write(const std::filesystem::path& folder) const {
    const NemotronTestGeometry& g = geometry;
    const std::vector<std::int64_t> encoded{1, g.encoderDim, framesPerChunk};
    const std::vector<std::int64_t> state{g.decoderLayers, 1, g.decoderHidden};
    const std::int64_t rows = streamFrames * steps;

    // Encoder.
    {
        std::string body;
        body += constant("fp32", "one", "fp32(0x1p+0)");
        body += constant("int32", "one_count", "int32(1)");
        body += constant("string", "to_float", "string(\"fp32\")");
        body += constant("fp32", "frames_per_chunk", "fp32(" + hexFloat(static_cast<double>(framesPerChunk)) + ")");
        body += line(fp32(g.cacheChannelShape), "cache_channel_out", "add(x = cache_channel, y = one)");
        body += line(fp32(g.cacheTimeShape), "cache_time_out", "add(x = cache_time, y = one)");
        body += line("tensor<int32, [1]>", "cache_len_out", "add(x = cache_len, y = one_count)");
        body += line(fp32({1}), "chunk", "cast(dtype = to_float, x = cache_len)");
        // Frames are numbered from the incoming cache length less one, so the caller's first chunk
        // has to pass a length of 1 to start at frame 0. With 7 frames per chunk, a length of 1
        // gives frames 0 to 6 and a length of 2 gives frames 7 to 13.
        body += line(fp32({1}), "chunk_index", "sub(x = chunk, y = one)");
        body += line(fp32({1}), "first_frame", "mul(x = chunk_index, y = frames_per_chunk)");
        body += constant(fp32(encoded), "frame_index", "{{frame_index}}");
        body += line(fp32(encoded), "encoded", "add(x = frame_index, y = first_frame)");
        // Returns the mel input unchanged, which makes the exact features of a chunk, cached part
        // included, readable from the outputs.
        body += line(fp32({1, g.melFeatures, g.totalMelFrames}), "mel_echo", "identity(x = mel)");
        std::string outputs = "mel_echo, cache_channel_out, cache_time_out";
        if (!omitCacheLenOutput) outputs += ", cache_len_out";
        if (!omitEncodedOutput) outputs = "encoded, " + outputs;
        std::vector<double> indices;
        for (std::int64_t d = 0; d < g.encoderDim; ++d)
            for (std::int64_t t = 0; t < framesPerChunk; ++t) indices.push_back(static_cast<double>(t));
        // Creating the subfolder also creates the main folder, which the decoder and the joint are
        // written into afterwards.
        std::filesystem::create_directories(folder / "encoder");
        TestBundleWriter(mil(fp32(g.cacheChannelShape) + " cache_channel, tensor<int32, [1]> cache_len, " +
                                 fp32(g.cacheTimeShape) + " cache_time, " + fp32({1, g.melFeatures, g.totalMelFrames}) +
                                 " mel, tensor<int32, [1]> mel_length",
                             body, outputs))
            .addWeight("frame_index", WeightDataType::fp32, encoded, indices)
            .write(folder / "encoder", "encoder_int8");
    }

    // One table of streamFrames * steps rows, with the step as the inner loop to match the row
    // formula of logitsLookup. Swapping the loops would give the answers of one frame to another.
    std::vector<double> table;
    table.reserve(static_cast<std::size_t>(rows * vocabulary));
    for (std::int64_t frame = 0; frame < streamFrames; ++frame)
        for (std::int64_t step = 0; step < steps; ++step) {
            // Both an unset script function and a script that returns nothing for this pair end in
            // a blank row. A scripted row must hold exactly vocabulary values; a shorter or longer
            // one would shift all the rows after it.
            const auto chosen = logits ? logits(frame, step) : std::nullopt;
            const NemotronLogits row = chosen ? *chosen : chooseToken(g.blankIdx, vocabulary);
            table.insert(table.end(), row.begin(), row.end());
        }

    // The counting prediction network, alone or inside the fused step.
    auto counting = [&] {
        std::string body;
        body += constant("fp32", "one", "fp32(0x1p+0)");
        body += constant("fp32", "zero", "fp32(0x0p+0)");
        body += constant("string", "to_float", "string(\"fp32\")");
        body += constant("tensor<int32, [3]>", "origin", ints({0, 0, 0}));
        body += constant("tensor<int32, [3]>", "row_size", ints({1, 1, g.decoderHidden}));
        body += constant("tensor<int32, [3]>", "swap", ints({0, 2, 1}));
        body += line(fp32(state), "h_out", "add(x = h_in, y = one)");
        body += line(fp32({1, 1}), "token_value", "cast(dtype = to_float, x = token)");
        body += line(fp32(state), "cleared", "mul(x = c_in, y = zero)");
        body += line(fp32(state), "c_out", "add(x = cleared, y = token_value)");
        body += line(fp32({1, 1, g.decoderHidden}), "first_layer",
                     "slice_by_size(begin = origin, size = row_size, x = h_out)");
        body += line(fp32({1, g.decoderHidden, 1}), "decoder_out", "transpose(perm = swap, x = first_layer)");
        return body;
    };
    const std::string stateInputs = fp32(state) + " c_in, " + fp32(state) + " h_in";
    const std::string tokenInputs = "tensor<int32, [1, 1]> token, tensor<int32, [1]> token_length";
    TestBundleWriter(mil(stateInputs + ", " + tokenInputs, counting(),
                         omitDecoderOutput ? "h_out, c_out" : "decoder_out, h_out, c_out"))
        .write(folder, "decoder");
    // Here the step reaches the lookup through the decoder output, whose first value is the first
    // value of "h_out". The fused step reads "h_out" directly and arrives at the same row.
    TestBundleWriter(mil(fp32({1, g.decoderHidden, 1}) + " decoder, " + fp32({1, g.encoderDim, 1}) + " encoder",
                         logitsLookup("encoder", {1, g.encoderDim, 1}, "decoder", {1, g.decoderHidden, 1}, steps, rows,
                                      vocabulary, omitLogitsOutput ? "scores" : "logits"),
                         omitLogitsOutput ? "scores" : "logits"))
        .addWeight("logits_table", WeightDataType::fp32, {rows, vocabulary}, table)
        .write(folder, "joint");
    if (withFusedStep) {
        // The output is renamed rather than dropped, so the model still runs and returns values,
        // but none of them is called "logits".
        const std::string name = omitFusedLogitsOutput ? "scores" : "logits";
        TestBundleWriter(mil(fp32(state) + " c_in, " + fp32({1, g.encoderDim, 1}) + " encoder, " + fp32(state) +
                                 " h_in, " + tokenInputs,
                             counting() + logitsLookup("encoder", {1, g.encoderDim, 1}, "h_out", state, steps, rows,
                                                       vocabulary, name),
                             name + ", h_out, c_out"))
            .addWeight("logits_table", WeightDataType::fp32, {rows, vocabulary}, table)
            .write(folder, "decoder_joint");
    }
    platform::foundation::writeFileAtomically(tokenizerJson, folder / "tokenizer.json");
    if (writeMetadata) platform::foundation::writeFileAtomically(g.metadataJson(), folder / "metadata.json");
    return folder;
}

namespace {

// The stateful form of the multilingual encoder: both caches are half-precision
// state buffers that every chunk raises by 1, so the first cache value counts
// the chunks the state has seen and numbers the frames; "cache_len" still
// comes in and out as a plain tensor.
std::string statefulEncoderProgram(const NemotronTestGeometry& g, std::int64_t framesPerChunk, bool omitEncoded) {
    const std::vector<std::int64_t> encoded{1, g.encoderDim, framesPerChunk};
    auto fp16 = [](const std::vector<std::int64_t>& shape) { return "tensor<fp16, " + shapeText(shape) + ">"; };
    const auto rank = static_cast<std::int64_t>(g.cacheChannelShape.size());
    std::string body;
    // The value is 1, not one half: the name refers to the half-precision type. The constant has
    // to be fp16 because it is added to fp16 state.
    body += constant("fp16", "one_half", "fp16(0x1p+0)");
    body += constant("int32", "one_count", "int32(1)");
    body += constant("string", "to_float", "string(\"fp32\")");
    body += constant("fp32", "frames_per_chunk", "fp32(" + hexFloat(static_cast<double>(framesPerChunk)) + ")");
    body += constant("tensor<int32, [" + std::to_string(rank) + "]>", "cache_origin",
                     ints(std::vector<std::int64_t>(static_cast<std::size_t>(rank), 0)));
    body += constant("tensor<int32, [" + std::to_string(rank) + "]>", "cache_first",
                     ints(std::vector<std::int64_t>(static_cast<std::size_t>(rank), 1)));
    body += constant("tensor<int32, [1]>", "single", ints({1}));
    // The old value is read before the write and kept under its own name, since the frame numbers
    // below depend on it. Starting from zeroed state, the first chunk reads 0 and writes back 1.
    body += line(fp16(g.cacheChannelShape), "channel_before", "read_state(input = cache_channel)");
    body += line(fp16(g.cacheChannelShape), "channel_after", "add(x = channel_before, y = one_half)");
    // Written out by hand because write_state yields no value, while line() always declares a
    // typed result.
    body += "            write_state(data = channel_after, input = cache_channel)[name = string(\"write_channel\")];\n";
    body += line(fp16(g.cacheTimeShape), "time_before", "read_state(input = cache_time)");
    body += line(fp16(g.cacheTimeShape), "time_after", "add(x = time_before, y = one_half)");
    body += "            write_state(data = time_after, input = cache_time)[name = string(\"write_time\")];\n";
    body += line("tensor<int32, [1]>", "cache_len_out", "add(x = cache_len, y = one_count)");
    // The chunk count comes from the state buffer and not from "cache_len", so a fresh or reset
    // state starts the numbering at 0 whatever length is passed in. With 7 frames per chunk, a
    // count of 2 starts at frame 14. Half precision holds whole numbers exactly up to 2048, and
    // adding 1 there no longer changes the value.
    body += line(fp16(std::vector<std::int64_t>(static_cast<std::size_t>(rank), 1)), "seen_cell",
                 "slice_by_size(begin = cache_origin, size = cache_first, x = channel_before)");
    body += line(fp16({1}), "seen_half", "reshape(shape = single, x = seen_cell)");
    body += line(fp32({1}), "seen", "cast(dtype = to_float, x = seen_half)");
    body += line(fp32({1}), "first_frame", "mul(x = seen, y = frames_per_chunk)");
    body += constant(fp32(encoded), "frame_index", "{{frame_index}}");
    body += line(fp32(encoded), "encoded", "add(x = frame_index, y = first_frame)");
    const std::string inputs = "state<" + fp16(g.cacheChannelShape) + "> cache_channel, state<" +
                               fp16(g.cacheTimeShape) + "> cache_time, tensor<int32, [1]> cache_len, " +
                               fp32({1, g.melFeatures, g.totalMelFrames}) +
                               " mel, tensor<int32, [1]> mel_length, tensor<int32, [1]> prompt_id";
    return "program(1.3)\n{\n    func main<ios18>(" + inputs + ") {\n" + body + "        } -> (" +
           (omitEncoded ? "cache_len_out" : "encoded, cache_len_out") + ");\n}\n";
}

} // namespace

// Writes the multilingual encoder, the optional decoding models and the extended metadata. Several
// decoding variants can be present at once, and each is written only if its flag is set. The
// encoder's frame numbers index the tables of all of them, so streamFrames has to cover the
// highest frame, prompt shift included.
std::filesystem::path MultilingualModelFolder::write(const std::filesystem::path& folder) const {
    const NemotronTestGeometry& g = geometry;
    const std::vector<std::int64_t> encoded{1, g.encoderDim, framesPerChunk};
    const std::vector<std::int64_t> state{g.decoderLayers, 1, g.decoderHidden};
    const std::int64_t rows = streamFrames * steps;
    std::filesystem::create_directories(folder);

    {
        std::string body;
        body += constant("fp32", "one", "fp32(0x1p+0)");
        body += constant("int32", "one_count", "int32(1)");
        body += constant("string", "to_float", "string(\"fp32\")");
        body += constant("fp32", "frames_per_chunk", "fp32(" + hexFloat(static_cast<double>(framesPerChunk)) + ")");
        body += line(fp32(g.cacheChannelShape), "cache_channel_out", "add(x = cache_channel, y = one)");
        body += line(fp32(g.cacheTimeShape), "cache_time_out", "add(x = cache_time, y = one)");
        body += line("tensor<int32, [1]>", "cache_len_out", "add(x = cache_len, y = one_count)");
        body += line(fp32({1}), "chunk", "cast(dtype = to_float, x = cache_len)");
        body += line(fp32({1}), "chunk_index", "sub(x = chunk, y = one)");
        body += line(fp32({1}), "chunk_start", "mul(x = chunk_index, y = frames_per_chunk)");
        // The prompt moves the frame numbers by prompt_id * promptFrameShift, so a script can
        // answer differently for each prompt. With 7 frames per chunk, a cache length of 3, prompt
        // 2 and a shift of 100, the chunk starts at frame 14 + 200 = 214.
        body += constant("fp32", "prompt_shift", "fp32(" + hexFloat(static_cast<double>(promptFrameShift)) + ")");
        body += line(fp32({1}), "prompt_value", "cast(dtype = to_float, x = prompt_id)");
        body += line(fp32({1}), "prompt_frames", "mul(x = prompt_value, y = prompt_shift)");
        body += line(fp32({1}), "first_frame", "add(x = chunk_start, y = prompt_frames)");
        body += constant(fp32(encoded), "frame_index", "{{frame_index}}");
        std::string frameSource = "frame_index";
        if (encoderChunkLimit) {
            // A lookup past the guard's rows fails the prediction.
            body += constant("int32", "table_axis", "int32(0)");
            // The guard table has one row per allowed chunk, and each row holds 0, so a successful
            // lookup adds nothing to the frame numbers. With a limit of 3, cache lengths 1 to 3
            // read rows 0 to 2, and length 4 asks for row 3, which does not exist.
            body += line("tensor<int32, [1]>", "guard_row", "sub(x = cache_len, y = one_count)");
            body += constant(fp32({*encoderChunkLimit, 1}), "chunk_guard", "{{chunk_guard}}");
            body += line(fp32({1, 1}), "guard", "gather(axis = table_axis, indices = guard_row, x = chunk_guard)");
            body += line(fp32(encoded), "guarded_index", "add(x = frame_index, y = guard)");
            // The output has to depend on the guarded index; otherwise the lookup would feed
            // nothing that the program returns.
            frameSource = "guarded_index";
        }
        body += line(fp32(encoded), "encoded", "add(x = " + frameSource + ", y = first_frame)");
        std::string outputs = "cache_channel_out, cache_time_out";
        if (!omitCacheLenOutput) outputs += ", cache_len_out";
        if (!omitEncodedOutput) outputs = "encoded, " + outputs;
        // The projection has time before width, the reverse of the encoded output, so it needs an
        // index table of its own.
        const std::vector<std::int64_t> projected{1, framesPerChunk, projectionWidth};
        if (encoderProjection) {
            body += constant(fp32(projected), "proj_index", "{{proj_index}}");
            if (projectionFloat16) {
                // The frame number is added in full precision and cast last. The cast still
                // rounds: whole numbers above 2048 are not all exact in fp16, so longer numberings
                // lose single frames.
                body += line(fp32(projected), "proj_wide", "add(x = proj_index, y = first_frame)");
                body += constant("string", "to_half", "string(\"fp16\")");
                body += line("tensor<fp16, " + shapeText(projected) + ">", "encoder_proj",
                             "cast(dtype = to_half, x = proj_wide)");
            } else {
                body += line(fp32(projected), "encoder_proj", "add(x = proj_index, y = first_frame)");
            }
            outputs += ", encoder_proj";
        }
        std::vector<double> indices, projectionIndices;
        for (std::int64_t d = 0; d < g.encoderDim; ++d)
            for (std::int64_t t = 0; t < framesPerChunk; ++t) indices.push_back(static_cast<double>(t));
        // Each frame number is repeated projectionWidth times before the next one, following the
        // time-first layout. Reusing the encoded index table here would put the numbers in the
        // wrong places.
        for (std::int64_t t = 0; t < framesPerChunk; ++t)
            projectionIndices.insert(projectionIndices.end(), static_cast<std::size_t>(projectionWidth),
                                     static_cast<double>(t));
        // The stateful program is built separately and the body assembled above is not used. The
        // chunk limit, the projection, the prompt shift and omitCacheLenOutput therefore have no
        // effect when this flag is set.
        if (statefulEncoder) {
            TestBundleWriter(statefulEncoderProgram(g, framesPerChunk, omitEncodedOutput))
                .addWeight("frame_index", WeightDataType::fp32, encoded, indices)
                .write(folder, "encoder");
        } else {
            TestBundleWriter writer(mil(fp32(g.cacheChannelShape) + " cache_channel, tensor<int32, [1]> cache_len, " +
                                            fp32(g.cacheTimeShape) + " cache_time, " +
                                            fp32({1, g.melFeatures, g.totalMelFrames}) +
                                            " mel, tensor<int32, [1]> mel_length, tensor<int32, [1]> prompt_id",
                                        body, outputs));
            writer.addWeight("frame_index", WeightDataType::fp32, encoded, indices);
            // Each extra weight is added under the same condition that put its placeholder into
            // the body. The two conditions have to stay in step, so that no placeholder lacks its
            // data.
            if (encoderProjection) writer.addWeight("proj_index", WeightDataType::fp32, projected, projectionIndices);
            if (encoderChunkLimit)
                writer.addWeight("chunk_guard", WeightDataType::fp32, {*encoderChunkLimit, 1},
                                 std::vector<double>(static_cast<std::size_t>(*encoderChunkLimit), 0.0));
            writer.write(folder, "encoder");
        }
    }

    if (withArgmax) {
        // Holds one token id per frame and step instead of a row of logits. Looked up with a
        // vocabulary of 1, it gives a [1, 1, 1, 1] float output that is the id itself, so the
        // caller has no argmax to take. Pairs without a scripted token give the blank id.
        std::vector<double> table;
        table.reserve(static_cast<std::size_t>(rows));
        for (std::int64_t frame = 0; frame < streamFrames; ++frame)
            for (std::int64_t step = 0; step < steps; ++step) {
                const auto chosen = tokens ? tokens(frame, step) : std::nullopt;
                table.push_back(chosen ? *chosen : static_cast<double>(g.blankIdx));
            }
        std::string body;
        body += constant("fp32", "one", "fp32(0x1p+0)");
        body += constant("fp32", "zero", "fp32(0x0p+0)");
        body += constant("string", "to_float", "string(\"fp32\")");
        body += line(fp32(state), "h_out", "add(x = h_in, y = one)");
        body += line(fp32({1, 1}), "token_value", "cast(dtype = to_float, x = token)");
        body += line(fp32(state), "cleared", "mul(x = c_in, y = zero)");
        body += line(fp32(state), "c_out", "add(x = cleared, y = token_value)");
        body += logitsLookup("encoder", {1, g.encoderDim, 1}, "h_out", state, steps, rows, 1, "token_id");
        TestBundleWriter(mil(fp32(state) + " c_in, " + fp32({1, g.encoderDim, 1}) + " encoder, " + fp32(state) +
                                 " h_in, tensor<int32, [1, 1]> token, tensor<int32, [1]> token_length",
                             body, omitArgmaxCellOutput ? "token_id, h_out" : "token_id, h_out, c_out"))
            .addWeight("logits_table", WeightDataType::fp32, {rows, 1}, table)
            .write(folder, "decoder_joint_argmax");
    }

    writeLogitsSteps(folder);

    std::string metadata = g.metadataJson();
    // Removes the closing brace of the base metadata so that more keys can follow; the brace is
    // put back after the last one. The prompt dictionary is inserted as raw JSON, and the key is
    // left out entirely if the text is empty.
    metadata.pop_back();
    metadata += ", \"lang_tag_token_ids\": " + jsonInts(langTagTokenIds);
    if (!promptDictionaryJson.empty()) metadata += ", \"prompt_dictionary\": " + promptDictionaryJson;
    metadata += "}";
    platform::foundation::writeFileAtomically(tokenizerJson, folder / "tokenizer.json");
    platform::foundation::writeFileAtomically(metadata, folder / "metadata.json");
    return folder;
}

// Writes the decoding models that return logits. Each gets its own table, filled by asking the
// script with the model's name, so a test can make the models answer differently and read from the
// transcript which one was used.
void MultilingualModelFolder::writeLogitsSteps(const std::filesystem::path& folder) const {
    const NemotronTestGeometry& g = geometry;
    const std::vector<std::int64_t> state{g.decoderLayers, 1, g.decoderHidden};
    const std::int64_t rows = streamFrames * steps;
    // Builds the table for one model, ordered by frame and then by step as the lookup needs. It is
    // called only for models that are written, so the script is never asked about the others.
    auto table = [&](std::string_view model) {
        std::vector<double> values;
        values.reserve(static_cast<std::size_t>(rows * vocabulary));
        for (std::int64_t frame = 0; frame < streamFrames; ++frame)
            for (std::int64_t step = 0; step < steps; ++step) {
                const auto chosen = logits ? logits(model, frame, step) : std::nullopt;
                const NemotronLogits row = chosen ? *chosen : chooseToken(g.blankIdx, vocabulary);
                values.insert(values.end(), row.begin(), row.end());
            }
        return values;
    };
    const std::string stateInputs = fp32(state) + " c_in, " + fp32(state) + " h_in";
    const std::string tokenInputs = "tensor<int32, [1, 1]> token, tensor<int32, [1]> token_length";
    if (withLogitsStep) {
        const std::string program =
            mil(stateInputs + ", " + fp32({1, g.encoderDim, 1}) + " encoder, " + tokenInputs,
                countingPredictionNetwork(g, 1) +
                    logitsLookup("encoder", {1, g.encoderDim, 1}, "h_out", state, steps, rows, vocabulary, "logits"),
                omitLogitsStepHidden ? "logits, c_out" : "logits, h_out, c_out");
        // Both branches write the same program, weights and name; only the container differs, a
        // package in one case and a bundle in the other.
        if (logitsStepAsPackage)
            TestPackageWriter(program)
                .addWeight("logits_table", WeightDataType::fp32, {rows, vocabulary}, table("decoder_joint"))
                .write(folder, "decoder_joint");
        else
            TestBundleWriter(program)
                .addWeight("logits_table", WeightDataType::fp32, {rows, vocabulary}, table("decoder_joint"))
                .write(folder, "decoder_joint");
    }
    if (withProjectionStep) {
        const std::string name = omitProjectionStepLogits ? "scores" : "logits";
        // Reads the frame number from the projected encoder output, whose values repeat it across
        // the width just as the encoder's channels do. The input is fixed at 640 wide and does not
        // follow projectionWidth, so the two must be equal for the encoder's output to fit.
        TestBundleWriter(mil(stateInputs + ", " + fp32({1, 1, 640}) + " encoder_proj, " + tokenInputs,
                             countingPredictionNetwork(g, 1) + logitsLookup("encoder_proj", {1, 1, 640}, "h_out", state,
                                                                            steps, rows, vocabulary, name),
                             name + ", h_out, c_out"))
            .addWeight("logits_table", WeightDataType::fp32, {rows, vocabulary}, table("decoder_joint_noencproj"))
            .write(folder, "decoder_joint_noencproj");
    }
    // The decoder is needed by the separate steps and can also be asked for alone, for instance to
    // go with the batched joint. If both omit flags are set, the missing state outputs win and
    // only "decoder_out" is returned.
    if (withSeparateSteps || withDecoder)
        TestBundleWriter(mil(stateInputs + ", " + tokenInputs, countingPredictionNetwork(g, decoderOutFrames),
                             omitDecoderStateOutputs ? "decoder_out"
                             : omitDecoderOutput     ? "h_out, c_out"
                                                     : "decoder_out, h_out, c_out"))
            .write(folder, "decoder");
    if (withBatchedJoint) {
        // The logits may hold fewer rows than the batch, to be refused.
        const std::int64_t k = batchedLogitsRows > 0 ? batchedLogitsRows : batchK;
        std::string body;
        body += constant("tensor<int32, [3]>", "proj_origin", ints({0, 0, 0}));
        body += constant("tensor<int32, [3]>", "proj_size", ints({1, k, 1}));
        body += constant("tensor<int32, [1]>", "rows_shape", ints({k}));
        body += constant("tensor<int32, [3]>", "step_origin", ints({0, 0, 0}));
        body += constant("tensor<int32, [3]>", "step_size", ints({1, 1, 1}));
        body += constant("tensor<int32, [1]>", "one_shape", ints({1}));
        body += constant("tensor<int32, [4]>", "logits_shape", ints({1, k, 1, vocabulary}));
        body += constant("string", "to_int", "string(\"int32\")");
        body += constant("int32", "row_width", "int32(" + std::to_string(steps) + ")");
        body += constant("int32", "last_step", "int32(" + std::to_string(steps - 1) + ")");
        body += constant("int32", "table_axis", "int32(0)");
        // Takes the first value of each of the first k projected frames, giving k frame numbers at
        // once. logitsLookup resolves a single frame, so the lookup is spelled out here for a
        // list.
        body += line(fp32({1, k, 1}), "proj_first",
                     "slice_by_size(begin = proj_origin, size = proj_size, x = encoder_proj)");
        body += line(fp32({k}), "proj_flat", "reshape(shape = rows_shape, x = proj_first)");
        body += line("tensor<int32, [" + std::to_string(k) + "]>", "frame", "cast(dtype = to_int, x = proj_flat)");
        body +=
            line(fp32({1, 1, 1}), "step_value", "slice_by_size(begin = step_origin, size = step_size, x = decoder)");
        body += line(fp32({1}), "step_flat", "reshape(shape = one_shape, x = step_value)");
        body += line("tensor<int32, [1]>", "step", "cast(dtype = to_int, x = step_flat)");
        body += line("tensor<int32, [1]>", "column", "minimum(x = step, y = last_step)");
        body += line("tensor<int32, [" + std::to_string(k) + "]>", "row_start", "mul(x = frame, y = row_width)");
        // All k frames share the one step of the decoder output, and the single column is
        // broadcast over them. With 4 steps per frame, frames 8 and 9 at step 1 read rows 33 and
        // 37. This suits a run of blanks, during which the step does not move.
        body += line("tensor<int32, [" + std::to_string(k) + "]>", "row", "add(x = row_start, y = column)");
        body += constant(fp32({rows, vocabulary}), "logits_table", "{{logits_table}}");
        body += line(fp32({k, vocabulary}), "gathered", "gather(axis = table_axis, indices = row, x = logits_table)");
        const std::string name = omitBatchedLogits ? "scores" : "logits";
        if (batchedLogitsFloat16) {
            body += constant("string", "to_half", "string(\"fp16\")");
            // The gather returns [k, vocabulary], and the reshape adds the unit dimensions to
            // reach [1, k, 1, vocabulary]. For half precision the cast comes last and takes the
            // output name, since the name has to belong to the fp16 value.
            body += line(fp32({1, k, 1, vocabulary}), "logits_wide", "reshape(shape = logits_shape, x = gathered)");
            body += line("tensor<fp16, " + shapeText({1, k, 1, vocabulary}) + ">", name,
                         "cast(dtype = to_half, x = logits_wide)");
        } else {
            body += line(fp32({1, k, 1, vocabulary}), name, "reshape(shape = logits_shape, x = gathered)");
        }
        TestBundleWriter(
            mil(fp32({1, g.decoderHidden, 1}) + " decoder, " + fp32({1, batchK, 640}) + " encoder_proj", body, name))
            .addWeight("logits_table", WeightDataType::fp32, {rows, vocabulary}, table("joint_noencproj_batched"))
            .write(folder, "joint_noencproj_batched");
    }
    // The joint reads the step from the first decoder frame only. The separately written decoder
    // must therefore be present too, which the same flag ensures above.
    if (withSeparateSteps) {
        const std::string name = omitJointLogits ? "scores" : "logits";
        TestBundleWriter(mil(fp32({1, g.decoderHidden, 1}) + " decoder, " + fp32({1, g.encoderDim, 1}) + " encoder",
                             logitsLookup("encoder", {1, g.encoderDim, 1}, "decoder", {1, g.decoderHidden, 1}, steps,
                                          rows, vocabulary, name),
                             name))
            .addWeight("logits_table", WeightDataType::fp32, {rows, vocabulary}, table("joint"))
            .write(folder, "joint");
    }
}

// Writes a model that returns its one input under each of the given names, through one identity
// operation per name. The output names must differ from each other and from the input name, as
// they are all variables of one program.
void writePassThroughBundle(const std::filesystem::path& folder, std::string_view name, std::string_view inputName,
                            const std::vector<std::int64_t>& shape, const std::vector<std::string>& outputNames) {
    std::filesystem::create_directories(folder);
    std::string body, outputs;
    for (const std::string& output : outputNames) {
        body += line(fp32(shape), output, "identity(x = " + std::string(inputName) + ")");
        outputs += (outputs.empty() ? "" : ", ") + output;
    }
    TestBundleWriter(mil(fp32(shape) + " " + std::string(inputName), body, outputs)).write(folder, std::string(name));
}

// Turns a list of tokens per frame into an answer function of frame and step. The step grows by
// one for each token fed back, so the tokens of earlier frames have to be subtracted to find the
// position within the current frame. It assumes that the stream emitted all earlier tokens: if one
// was missed, the index is negative and the frame answers blank.
std::function<ScriptedJointAnswer(std::int64_t frame, std::int64_t step)>
tokensAtFrames(std::map<std::int64_t, std::vector<std::pair<std::int64_t, float>>> script, std::int64_t blank) {
    return [script = std::move(script), blank](std::int64_t frame, std::int64_t step) {
        std::int64_t before = 0;
        for (const auto& [at, tokens] : script) {
            // The map is sorted by frame, so nothing after this point can match or count as
            // earlier.
            if (at > frame) break;
            if (at == frame) {
                // Steps start at 1, hence the extra one taken off. With two tokens at frame 3 and
                // one at frame 10, frame 3 answers them at steps 1 and 2 and blank at step 3;
                // frame 10 then has two tokens before it, and step 3 gives index 0, its own token.
                const std::int64_t index = step - 1 - before;
                if (index >= 0 && index < static_cast<std::int64_t>(tokens.size()))
                    return ScriptedJointAnswer{tokens[static_cast<std::size_t>(index)].first,
                                               tokens[static_cast<std::size_t>(index)].second};
                return ScriptedJointAnswer{blank};
            }
            before += static_cast<std::int64_t>(tokens.size());
        }
        return ScriptedJointAnswer{blank};
    };
}

// The term's token ids come from the same letterIds call that spelledTerm uses for its sound, so
// the recording spells exactly the ids the vocabulary holds.
CustomVocabularyContext kubernetesVocabulary() {
    CustomVocabularyContext vocabulary;
    vocabulary.terms = {
        CustomVocabularyTerm("Kubernetes", std::nullopt, std::nullopt, std::nullopt, letterIds("kubernetes"))};
    return vocabulary;
}

// Writes each letter as 2500 samples of a constant level followed by 2500 samples of silence, then
// a closing block of 2560 samples at 0.5. The recording must have room from the start position for
// 5000 samples per letter plus the closing block, since std::fill_n does not check the end.
std::vector<float> spelledTerm(std::int64_t totalSamples, std::int64_t at) {
    std::vector<float> samples(static_cast<std::size_t>(totalSamples), 0.0f);
    for (const std::int64_t id : letterIds("kubernetes")) {
        // The level is (id + 1) / 100, so id 0 sounds at 0.01 and can be told from the silence
        // around it.
        std::fill_n(samples.begin() + at, 2500, static_cast<float>(id + 1) / 100.0f);
        at += 5000;
    }
    std::fill_n(samples.begin() + at, 2560, 0.5f);
    return samples;
}

// Writes a folder under the file names the configuration asks for, so that the same lookup finds
// the models. The encoder numbers its frames from 0 in every window; the answer function therefore
// gets a position within the window, left context included, and not a position in the stream.
std::filesystem::path
writeUnifiedStreamingFolder(const std::filesystem::path& folder, const UnifiedConfig& config,
                            const std::function<ScriptedJointAnswer(std::int64_t frame, std::int64_t step)>& answer,
                            const std::string& vocabJson, std::int64_t steps) {
    // Cuts the extension from a file name by length alone, so the name must end in .mlmodelc. The
    // names go to the model writers without it.
    const auto stem = [](const std::string& bundle) {
        return bundle.substr(0, bundle.size() - std::string(".mlmodelc").size());
    };
    std::filesystem::create_directories(folder);
    const std::int64_t windowFrames = config.leftFrames() + config.chunkFrames() + config.rightFrames();
    ScriptedOfflineEncoder encoder;
    // One mel frame per 160 samples and one more: a window of 16000 samples gives 101 mel frames.
    // The shape is fixed, so it must match what the features of a full window produce.
    encoder.melFrames = config.windowSamples() / 160 + 1;
    encoder.frames = windowFrames;
    encoder.withPrompt = config.family().isNemotronMultilingual();
    encoder.write(folder,
                  stem(config.family().streamingEncoderFile(UnifiedEncoderPrecision::int8, config.contextSuffix())));
    CountingDecoder{2}.write(folder, stem(config.family().decoderFile()));
    ScriptedJoint joint;
    joint.frames = windowFrames;
    joint.steps = steps;
    joint.answer = answer;
    joint.write(folder, stem(config.family().jointDecisionFile()));
    platform::foundation::writeFileAtomically(vocabJson, folder / "vocab.json");
    // Published beside the models and not read.
    platform::foundation::writeFileAtomically("{}", folder / "metadata.json");
    return folder;
}

namespace {

// Stands before each number word in the vocabulary. The text that speech() expects is made from
// the bare words, without this mark.
const std::string wordMark = "\xE2\x96\x81";
const std::vector<std::string> numberWords{"one", "two", "three", "four", "five"};

} // namespace

// Gives ids 1 to 5 the number words, so a token id equals the number it spells. Id 0 is left out;
// a reader of the map must allow for missing ids.
TokenVocabulary numberVocabulary() {
    TokenVocabulary vocabulary;
    for (int id = 1; id <= 5; ++id) vocabulary[id] = wordMark + numberWords[static_cast<std::size_t>(id - 1)];
    vocabulary[6] = "<unk>";
    return vocabulary;
}

// Writes a model folder in which loudness decides the words. The encoder's frame value carries a
// coded level through to the joint, which answers with the level itself as the token id; a block
// at level 3 is therefore heard as "three". The decoder step is ignored, so the answer depends on
// the frame alone.
void writeLevelCodedParakeetFolder(const std::filesystem::path& folder) {
    LevelCodedPreprocessor{}.write(folder, "Preprocessor");
    LevelCodedEncoder{}.write(folder, "Encoder");
    CountingDecoder decoder;
    decoder.layers = 2;
    decoder.write(folder, "Decoder");
    ScriptedJoint joint;
    joint.encoderHiddenSize = 1024;
    joint.frames = levelCodedFrameValues;
    joint.answer = [](std::int64_t frame, std::int64_t) {
        const LevelCodedFrame heard = levelCodedFrame(frame);
        // Levels outside 1 to 5 have no word and answer blank, which covers silence.
        if (heard.level >= 1 && heard.level <= 5) return ScriptedJointAnswer{heard.level, 0.9f, 1};
        return ScriptedJointAnswer{korvane::blankId(AsrModelVersion::v3), 1.0f, 1};
    };
    joint.write(folder, "JointDecisionv3");
    const TokenVocabulary vocabulary = numberVocabulary();
    // The vocabulary file is an array, so the position is the token id and no id may be skipped.
    // Ids without a piece get a filler such as "t0" or "t7", up to the id just below blank. The
    // pieces are written without escaping, so they must not contain quotes or backslashes.
    std::string json = "[";
    for (int id = 0; id < korvane::blankId(AsrModelVersion::v3); ++id) {
        const auto piece = vocabulary.find(id);
        json += (id > 0 ? ",\"" : "\"") + (piece != vocabulary.end() ? piece->second : "t" + std::to_string(id)) + "\"";
    }
    platform::foundation::writeFileAtomically(json + "]", folder / "parakeet_vocab.json");
}

// Makes a recording and the text it should be recognised as. Words count from "one" to "five" and
// then start over, so the sixth word is "one" again. The spacing is in blocks of 1280 samples; it
// must be positive for the loop to end, and at least 2 to keep a word off the previous quiet
// block.
Speech speech(std::int64_t totalSamples, std::int64_t spacing) {
    if (totalSamples == 0) return {};
    std::vector<std::pair<std::int64_t, float>> blocks;
    Speech result;
    int word = 0;
    // A word is added only if both its block and the quiet block after it fit. With 16000 samples
    // and a spacing of 5, the words at blocks 3 and 8 end at samples 6400 and 12800; the one at
    // block 13 would need 19200 and is left out, so the text is "one two".
    for (std::int64_t at = 3; (at + 2) * 1280 <= totalSamples; at += spacing, ++word) {
        const int level = word % 5 + 1;
        // The level is a tenth of the number, from 0.1 to 0.5, and the block after it is set to
        // 0.04. That drop separates neighbouring words.
        blocks.push_back({at, static_cast<float>(level) / 10.0f});
        blocks.push_back({at + 1, 0.04f});
        result.text += (result.text.empty() ? "" : " ") + numberWords[static_cast<std::size_t>(level - 1)];
    }
    result.samples = levelCodedRecording(totalSamples, blocks);
    return result;
}

// Copies samples from begin up to but not including end into a buffer of the given rate. The input
// counts as 16 kHz and is raised to the rate by repeating samples, with the same value in all
// channels. Begin must not lie after end, because the unsigned difference gives the capacity.
std::shared_ptr<const platform::audio::PcmBuffer> bufferOf(const std::vector<float>& samples, std::size_t begin,
                                                           std::size_t end, double rate, std::uint32_t channels) {
    using platform::audio::AudioFormat;
    using platform::audio::PcmBuffer;
    // The factor is cut to a whole number: 48000 repeats each sample 3 times, while 44100 gives 2
    // and would play back too fast. A rate below 16000 gives 0 and an empty buffer, so whole
    // multiples of 16000 are expected.
    const auto repeat = static_cast<std::size_t>(rate / 16000);
    auto buffer =
        PcmBuffer::make(AudioFormat::standard(rate, channels), static_cast<std::uint32_t>((end - begin) * repeat));
    std::uint32_t frame = 0;
    for (std::size_t i = begin; i < end; ++i)
        for (std::size_t r = 0; r < repeat; ++r, ++frame)
            for (std::uint32_t c = 0; c < channels; ++c) buffer->setSample(frame, c, samples[i]);
    // The length is set from the frames actually written, which by now equal the capacity.
    buffer->setFrameLength(frame);
    return buffer;
}

// Feeds the recording in pieces of 1600 samples, a tenth of a second at 16 kHz, with a shorter
// last piece: 4000 samples go in as 1600, 1600 and 800. An empty recording sends nothing. It does
// not end the stream, so the caller has to finish the manager itself.
void streamAll(SlidingWindowAsrManager& manager, const std::vector<float>& samples, double rate,
               std::uint32_t channels) {
    for (std::size_t at = 0; at < samples.size(); at += 1600)
        manager.streamAudio(bufferOf(samples, at, std::min(at + 1600, samples.size()), rate, channels));
}

} // namespace korvane::testing
