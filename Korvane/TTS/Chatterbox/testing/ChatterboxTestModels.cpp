/*
 * Writes small model bundles, tables, voices and tokenizer files that together form a Chatterbox
 * repository with predictable output for tests. A script decides the tokens: the prefill returns
 * its row 0, the speech table stores a row number in the first value of a token's embedding, and
 * the decode model reads that value back to pick the next logits. Prefill, decode and speech table
 * must therefore be written from the same script and dimensions. Flow and vocoder copy token ids
 * through to the audio, so a sample can be traced back to its token.
 */
#include "Korvane/TTS/Chatterbox/testing/ChatterboxTestModels.h"

#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "Korvane/TTS/Chatterbox/ChatterboxConstants.h"
#include "Korvane/TTS/Chatterbox/ChatterboxNanoConstants.h"
#include "Korvane/TTS/Chatterbox/testing/SafetensorsWriter.h"
#include "platform/coreml/testing/TestBundleWriter.h"

#include <fstream>
#include <stdexcept>

namespace korvane::testing {

namespace fs = std::filesystem;
using platform::coreml::testing::TestBundleWriter;
using platform::coreml::testing::WeightDataType;

namespace {

std::string number(std::int64_t value) {
    return std::to_string(value);
}

// For example, fp32 with {1, 4} gives "tensor<fp32, [1, 4]>".
std::string tensorType(std::string_view type, const std::vector<std::int64_t>& shape) {
    std::string text = "tensor<" + std::string(type) + ", [";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i > 0 ? ", " : "") + number(shape[i]);
    return text + "]>";
}

// The element count becomes the type's shape: {1, 80, 1} gives "tensor<int32, [3]>([1, 80, 1])".
std::string intVector(const std::vector<std::int64_t>& values) {
    std::string text = "tensor<int32, [" + number(static_cast<std::int64_t>(values.size())) + "]>([";
    for (std::size_t i = 0; i < values.size(); ++i) text += (i > 0 ? ", " : "") + number(values[i]);
    return text + "])";
}

// The value is pasted in unquoted, so the caller passes complete program text: a typed literal
// such as int32(0), or a {{name}} placeholder. Each placeholder used in this code has an addWeight
// call with the same name.
std::string constant(std::string_view type, std::string_view name, const std::string& value) {
    return "            " + std::string(type) + " " + std::string(name) + " = const()[name = string(\"" +
           std::string(name) + "\"), val = " + value + "];\n";
}

// The attribute list is appended straight after the call, so the call text must end with its
// closing parenthesis.
std::string operation(const std::string& type, std::string_view name, std::string_view call) {
    return "            " + type + " " + std::string(name) + " = " + std::string(call) + "[name = string(\"" +
           std::string(name) + "\")];\n";
}

// The body must consist of finished lines, as constant() and operation() make them, and must
// define each name listed in outputs.
std::string program(const std::string& inputs, const std::string& body, const std::string& outputs,
                    std::string_view version = "ios17") {
    return "program(1.3)\n{\n    func main<" + std::string(version) + ">(" + inputs + ") {\n" + body + "        } -> (" +
           outputs + ");\n}\n";
}

// Lays the script out row by row, vocab values each, with logit 0 for tokens a row does not list.
// With a vocab of 100, token 9 of row 1 lands at index 109.
std::vector<double> scriptTable(const ChatterboxScript& script, std::int64_t vocab) {
    std::vector<double> table(script.rows.size() * static_cast<std::size_t>(vocab), 0.0);
    for (std::size_t row = 0; row < script.rows.size(); ++row)
        for (const auto& [token, logit] : script.rows[row]) {
            // Without this test a token equal to vocab would land on token 0 of the following row,
            // or past the end of the table in the last row.
            if (token < 0 || token >= vocab) throw std::invalid_argument("scripted token outside the vocabulary");
            table[row * static_cast<std::size_t>(vocab) + static_cast<std::size_t>(token)] = logit;
        }
    return table;
}

std::int64_t vocabOf(const ChatterboxDimensions& dimensions) {
    return dimensions.outputVocabSize;
}

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

// Makes row i favour tokens[i] and sends each token but the last to the row after its own. For {7,
// 9, 3} row 0 favours 7, 7 leads to row 1, 9 leads to row 2 and row 2 favours 3.
ChatterboxScript ChatterboxScript::chain(const std::vector<std::int64_t>& tokens, float logit) {
    ChatterboxScript script;
    script.rows.clear();
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        script.rows.push_back({{tokens[i], logit}});
        // A token that occurs twice keeps its later row: {7, 7, 3} ends with 7 leading to row 2,
        // so row 1 is skipped. The last token gets no entry, which speechTable turns into row 0.
        if (i + 1 < tokens.size()) script.rowOfToken[tokens[i]] = static_cast<std::int64_t>(i) + 1;
    }
    // An empty chain still needs one row, because the decode model's table has one row per script
    // row and row 0 is the default target. All its logits are 0.
    if (script.rows.empty()) script.rows.push_back({});
    return script;
}

// Shrinks just the embedding width and the cache, to 2 layers of 8 elements. Vocabulary sizes,
// prefill length and context length stay those of the full preset, so the bundles keep these
// shapes.
ChatterboxDimensions smallMultilingualDimensions() {
    auto dimensions = ChatterboxDimensions::multilingual();
    dimensions.hiddenSize = 4;
    dimensions.layerCount = 2;
    dimensions.layerElements = 8;
    return dimensions;
}

ChatterboxDimensions smallNanoDimensions() {
    auto dimensions = ChatterboxDimensions::nano();
    dimensions.hiddenSize = 4;
    dimensions.layerCount = 2;
    dimensions.layerElements = 8;
    return dimensions;
}

// The program's outputs are all constants, so neither the embeddings nor input_len affect the
// result. A batch of 2 adds the align_attn output. The name must end in ".mlmodelc", since that
// many characters are cut off its end before the writer gets it.
fs::path writeScriptedPrefill(const fs::path& folder, std::string_view name, const ChatterboxDimensions& dimensions,
                              std::int64_t batch, const ChatterboxScript& script,
                              const ChatterboxDecoderOptions& options) {
    const std::int64_t vocab = vocabOf(dimensions);
    const std::int64_t cache = dimensions.layerCount * dimensions.layerElements;
    std::vector<double> first = scriptTable(script, vocab);
    // Cuts the table down to row 0, the logits for the first token.
    first.resize(static_cast<std::size_t>(vocab));
    std::vector<double> logits;
    // Each batch row gets the same logits, so mixing the rows with weights that add up to 1 gives
    // the scripted values again.
    for (std::int64_t b = 0; b < batch; ++b) logits.insert(logits.end(), first.begin(), first.end());
    std::vector<double> keys(static_cast<std::size_t>(cache));
    std::vector<double> values(static_cast<std::size_t>(cache));
    for (std::int64_t i = 0; i < cache; ++i) {
        // Every cache position gets its own value, and keys and values differ in sign, so a
        // swapped or shifted copy shows up. With 2 layers of 8 elements, layer 1 starts at i = 8
        // with key 1.0 and value -2.0.
        keys[static_cast<std::size_t>(i)] = static_cast<double>(i) / 8.0;
        values[static_cast<std::size_t>(i)] = -static_cast<double>(i) / 4.0;
    }

    std::string body;
    body += constant(tensorType("fp32", {batch, vocab}), "logits", "{{logits}}");
    body += constant(tensorType("fp32", {cache}), "kv_k", "{{kv_k}}");
    body += constant(tensorType("fp32", {cache}), "kv_v", "{{kv_v}}");
    std::string outputs = "logits, kv_k, kv_v";
    if (batch == 2) {
        body += constant(tensorType("fp32", {3, 2, dimensions.maxContext}), "align_attn",
                         "{{align_attn}}");
        outputs += ", align_attn";
    }
    std::string inputs = tensorType("fp32", {batch, dimensions.prefillLength, dimensions.hiddenSize}) +
                         " inputs_embeds, tensor<int32, [1]> input_len";
    // Declares one more input that the body does not use. A prediction that passes just the usual
    // inputs then has no value for it.
    if (options.trapPrefill) inputs += ", tensor<fp32, [1]> trap";
    TestBundleWriter writer(program(inputs, body, outputs));
    writer.addWeight("logits", WeightDataType::fp32, {batch, vocab}, logits)
        .addWeight("kv_k", WeightDataType::fp32, {cache}, keys)
        .addWeight("kv_v", WeightDataType::fp32, {cache}, values);
    if (batch == 2)
        writer.addWeight("align_attn", WeightDataType::fp32, {3, 2, dimensions.maxContext},
                         std::vector<double>(static_cast<std::size_t>(6 * dimensions.maxContext), 0.0));
    std::string bundle(name);
    return writer.write(folder, bundle.substr(0, bundle.size() - std::string_view(".mlmodelc").size()));
}

// Looks up one script row per step, chosen by the first value of inputs_embeds. If token 7 leads
// to row 1, its embedding starts with 1.0, the cast gives index 1 and row 1 of the table comes out
// as logits. The cache states and cur_len are declared for the interface but not read by the body,
// so a step depends on the embedding alone.
fs::path writeScriptedDecode(const fs::path& folder, std::string_view name, const ChatterboxDimensions& dimensions,
                             std::int64_t batch, const ChatterboxScript& script,
                             const ChatterboxDecoderOptions& options) {
    const std::int64_t vocab = vocabOf(dimensions);
    const auto rows = static_cast<std::int64_t>(script.rows.size());
    std::string inputs;
    // Declares the states layer by layer, keys before values: kv_k_0, kv_v_0, kv_k_1, kv_v_1. Each
    // holds one layer's share of the flat cache that the prefill returns.
    for (std::int64_t layer = 0; layer < dimensions.layerCount; ++layer)
        for (const char* prefix : {"kv_k_", "kv_v_"})
            inputs += "state<" + tensorType("fp16", {dimensions.layerElements}) + "> " + prefix + number(layer) + ", ";
    inputs += tensorType("fp32", {batch, 1, dimensions.hiddenSize}) + " inputs_embeds, tensor<int32, [1]> cur_len";
    if (options.trapDecode) inputs += ", tensor<fp32, [1]> trap";

    std::string body;
    body += constant(tensorType("int32", {3}), "origin", intVector({0, 0, 0}));
    body += constant(tensorType("int32", {3}), "single", intVector({1, 1, 1}));
    body += constant("string", "to_int", "string(\"int32\")");
    body += constant("int32", "table_axis", "int32(0)");
    body += constant(tensorType("int32", {1}), "flat", intVector({1}));
    // Reads position [0, 0, 0] only, so with a batch of 2 the first batch row decides for both.
    body += operation(tensorType("fp32", {1, 1, 1}), "row_value",
                      "slice_by_size(begin = origin, size = single, x = inputs_embeds)");
    body += operation(tensorType("int32", {1, 1, 1}), "row_index", "cast(dtype = to_int, x = row_value)");
    // The index must have shape [1] for gather to return [1, vocab]; an index of shape [1, 1, 1]
    // would add two more dimensions.
    body += operation(tensorType("int32", {1}), "row", "reshape(shape = flat, x = row_index)");
    body += constant(tensorType("fp32", {rows, vocab}), "table", "{{table}}");
    body += operation(tensorType("fp32", {1, vocab}), "chosen", "gather(axis = table_axis, indices = row, x = table)");
    std::string outputs = "logits";
    if (batch == 2) {
        body += constant(tensorType("int32", {2}), "both_rows", intVector({2, 1}));
        // Repeats the chosen row along the batch axis, so both batch rows get equal logits.
        body += operation(tensorType("fp32", {2, vocab}), "logits", "tile(reps = both_rows, x = chosen)");
        body += constant(tensorType("fp32", {3, dimensions.maxContext}), "align_attn", "{{align_attn}}");
        outputs += ", align_attn";
    } else {
        body += operation(tensorType("fp32", {1, vocab}), "logits", "identity(x = chosen)");
    }
    // State inputs need the iOS 18 program version; the other models here use the default of
    // program().
    TestBundleWriter writer(program(inputs, body, outputs, "ios18"));
    writer.addWeight("table", WeightDataType::fp32, {rows, vocab}, scriptTable(script, vocab));
    if (batch == 2)
        writer.addWeight("align_attn", WeightDataType::fp32, {3, dimensions.maxContext},
                         std::vector<double>(static_cast<std::size_t>(3 * dimensions.maxContext), 0.0));
    std::string bundle(name);
    return writer.write(folder, bundle.substr(0, bundle.size() - std::string_view(".mlmodelc").size()));
}

// Writes a flow model whose mel frame i holds the id of token i in all 80 bands. There are twice
// as many frames as tokens, and the second half is zero: with 500 tokens, an id of 42 at position
// 3 fills frame 3, while frames 500 to 999 are 0. The lengths, prompt, embedding and noise inputs
// are declared but do not affect the output.
fs::path writeEchoFlow(const fs::path& folder, std::string_view name, std::int64_t flowTokens) {
    const std::int64_t f = flowTokens;
    const std::int64_t e = 2 * f;
    const std::string inputs = tensorType("int32", {1, f}) + " tokens, tensor<int32, [1]> token_len, " +
                               "tensor<int32, [1]> prompt_len, " + tensorType("fp32", {1, e, 80}) + " prompt_feat, " +
                               "tensor<fp32, [1, 192]> embedding, " + tensorType("fp32", {1, 80, e}) + " z";
    std::string body;
    body += constant("string", "to_float", "string(\"fp32\")");
    body += operation(tensorType("fp32", {1, f}), "as_numbers", "cast(dtype = to_float, x = tokens)");
    body += constant(tensorType("fp32", {1, f}), "padding", "{{padding}}");
    body += constant("int32", "last_axis", "int32(1)");
    // Appends the zeros behind the ids instead of interleaving them, which keeps the frame index
    // equal to the token index.
    body += operation(tensorType("fp32", {1, e}), "frames",
                      "concat(axis = last_axis, interleave = bool(false), values = (as_numbers, padding))");
    body += constant(tensorType("int32", {3}), "one_band", intVector({1, 1, e}));
    body += operation(tensorType("fp32", {1, 1, e}), "band", "reshape(shape = one_band, x = frames)");
    body += constant(tensorType("int32", {3}), "all_bands", intVector({1, 80, 1}));
    // Stretches the single band to 80 equal ones, so a reader of any one band sees the token ids.
    body += operation(tensorType("fp32", {1, 80, e}), "mel", "tile(reps = all_bands, x = band)");
    TestBundleWriter writer(program(inputs, body, "mel"));
    writer.addWeight("padding", WeightDataType::fp32, {1, f}, std::vector<double>(static_cast<std::size_t>(f), 0.0));
    std::string bundle(name);
    return writer.write(folder, bundle.substr(0, bundle.size() - std::string_view(".mlmodelc").size()));
}

// Writes a vocoder that holds each frame's band 0 value for 480 samples, so sample s equals frame
// s / 480. Frame 3 covers samples 1440 to 1919. Bands 1 to 79, phase_vec and noise have no effect.
fs::path writeEchoVocoder(const fs::path& folder, std::string_view name, std::int64_t melFrames) {
    const std::int64_t e = melFrames;
    const std::string inputs = tensorType("fp32", {1, 80, e}) + " mel, tensor<fp32, [1, 9, 1]> phase_vec, " +
                               tensorType("fp32", {1, 9, 480 * e}) + " noise";
    std::string body;
    body += constant(tensorType("int32", {3}), "origin", intVector({0, 0, 0}));
    body += constant(tensorType("int32", {3}), "band_size", intVector({1, 1, e}));
    body += operation(tensorType("fp32", {1, 1, e}), "band", "slice_by_size(begin = origin, size = band_size, x = mel)");
    // The frames have to stand in a column before tiling. Repeating a row of shape [1, e] would
    // play the whole sequence 480 times instead of holding each frame for 480 samples.
    body += constant(tensorType("int32", {2}), "column", intVector({e, 1}));
    body += operation(tensorType("fp32", {e, 1}), "frames", "reshape(shape = column, x = band)");
    body += constant(tensorType("int32", {2}), "per_frame", intVector({1, 480}));
    body += operation(tensorType("fp32", {e, 480}), "repeated", "tile(reps = per_frame, x = frames)");
    body += constant(tensorType("int32", {2}), "flat", intVector({1, 480 * e}));
    // Flattening goes row by row, so the 480 copies of one frame stay next to each other.
    body += operation(tensorType("fp32", {1, 480 * e}), "audio", "reshape(shape = flat, x = repeated)");
    TestBundleWriter writer(program(inputs, body, "audio"));
    std::string bundle(name);
    return writer.write(folder, bundle.substr(0, bundle.size() - std::string_view(".mlmodelc").size()));
}

// Fills a voice with simple repeating patterns in place of recorded data. Prompt ids count from 1,
// and each has two feature frames of 80 bands: 3 prompt tokens give ids 1, 2, 3 and 6 frames, or
// 480 feature values. The width must be the model's hidden size for the conditioning rows to fit
// the prefill input.
void writeVoice(const fs::path& path, std::int64_t width, std::int64_t condRows, std::int64_t promptTokens) {
    std::vector<std::int32_t> tokens;
    for (std::int64_t i = 0; i < promptTokens; ++i) tokens.push_back(static_cast<std::int32_t>(i + 1));
    std::vector<float> features(static_cast<std::size_t>(promptTokens * 2 * 80));
    // The cycle of 7 does not divide 80, so neighbouring frames start at different values and a
    // shifted frame can be noticed.
    for (std::size_t i = 0; i < features.size(); ++i) features[i] = static_cast<float>(i % 7) * 0.125f;
    std::vector<float> cond(static_cast<std::size_t>(condRows * width));
    for (std::size_t i = 0; i < cond.size(); ++i) cond[i] = 0.01f * static_cast<float>(i % 11);
    // 192 is the width of the embedding input that writeEchoFlow declares.
    std::vector<float> embedding(192);
    for (std::size_t i = 0; i < embedding.size(); ++i) embedding[i] = static_cast<float>(i) / 192.0f;
    SafetensorsWriter()
        .addFloat32("t3_cond_emb", {1, condRows, width}, cond)
        .addFloat32("prompt_feat", {1, promptTokens * 2, 80}, features)
        .addInt32("prompt_token", {1, promptTokens}, tokens)
        .addFloat32("embedding", {1, 192}, embedding)
        .write(path);
}

namespace {

// Each speech token's embedding carries its script row in its first value.
std::vector<float> speechTable(std::int64_t rows, std::int64_t width, const ChatterboxScript& script) {
    // Starting from zero makes row 0 the target of each token the script does not map, such as the
    // last one of a chain.
    std::vector<float> table(static_cast<std::size_t>(rows * width), 0.0f);
    // Mapped tokens outside the table are skipped, where scriptTable throws for a scripted one.
    // With a width of 4, token 7 leading to row 1 puts 1.0 at index 28.
    for (const auto& [token, row] : script.rowOfToken)
        if (token >= 0 && token < rows) table[static_cast<std::size_t>(token * width)] = static_cast<float>(row);
    return table;
}

} // namespace

// The speech position table is all zero, so adding one of its rows to a speech embedding leaves
// the script row in the first value intact. Any other filling there would make the decode model
// pick a wrong row.
void writeMultilingualTables(const fs::path& path, const ChatterboxDimensions& dimensions,
                             const ChatterboxScript& script, std::int64_t textRows) {
    const std::int64_t width = dimensions.hiddenSize;
    // A negative count selects the vocabulary size of the dimensions, while 0 or more is taken
    // literally. The ids from writeMultilingualTokenizer reach 37, so a table of fewer than 38
    // rows fails ChatterboxTokenizer::validate.
    const std::int64_t text = textRows < 0 ? dimensions.textVocabSize : textRows;
    SafetensorsWriter()
        .addFloat32("text_emb", {text, width}, std::vector<float>(static_cast<std::size_t>(text * width), 0.5f))
        .addFloat32("speech_emb", {dimensions.outputVocabSize, width},
                    speechTable(dimensions.outputVocabSize, width, script))
        .addFloat32("text_pos_emb", {dimensions.prefillLength, width},
                    std::vector<float>(static_cast<std::size_t>(dimensions.prefillLength * width), 0.25f))
        .addFloat32("speech_pos_emb", {dimensions.maxContext, width},
                    std::vector<float>(static_cast<std::size_t>(dimensions.maxContext * width), 0.0f))
        .write(path);
}

// Writes a vocabulary of single letters with an empty merge list, so a word stays split into its
// letters: "hi" gives 17 and 18. Upper-case letters are left out because encode lower-cases the
// text.
void writeMultilingualTokenizer(const fs::path& path) {
    std::string vocab = "{\"[UNK]\":1,\".\":36,\",\":37";
    // The letters take ids 10 to 35, just below "." at 36, so adding symbols here must not reuse
    // that range.
    for (char letter = 'a'; letter <= 'z'; ++letter)
        vocab += ",\"" + std::string(1, letter) + "\":" + number(10 + (letter - 'a'));
    vocab += "}";
    writeText(path, "{\"model\":{\"vocab\":" + vocab +
                        ",\"merges\":[]},\"added_tokens\":[{\"content\":\"[en]\",\"id\":5},"
                        "{\"content\":\"[fr]\",\"id\":6},{\"content\":\"[SPACE]\",\"id\":7}]}");
}

// Both decoder models are written with a batch of 2, which also gives them the align_attn output.
// Dimensions and script are shared by models and tables, so that an embedding's first value names
// an existing row.
void writeMultilingualRepository(const fs::path& repoDir, const ChatterboxRepositoryOptions& options) {
    namespace names = ModelNames::Chatterbox;
    const auto& d = options.dimensions;
    writeScriptedPrefill(repoDir, names::prefillFile, d, 2, options.script, options.decoder);
    writeScriptedDecode(repoDir, names::decodeFile, d, 2, options.script, options.decoder);
    // The flow turns 500 tokens into 1000 frames, which is the frame count the vocoder must be
    // written for.
    writeEchoFlow(repoDir, names::flowFile, 500);
    writeEchoVocoder(repoDir, names::vocoderFile, 1000);
    writeMultilingualTables(repoDir / std::string(names::tablesFile), d, options.script);
    writeVoice(repoDir / std::string(names::defaultVoiceFile), d.hiddenSize, options.condRows, options.promptTokens);
    writeMultilingualTokenizer(repoDir / std::string(names::tokenizerFile));
}

// Writes no position tables, unlike the multilingual form. A negative width selects the hidden
// size; any other value that differs from it gives embeddings that do not fit the models'
// inputs_embeds.
void writeNanoTables(const fs::path& path, const ChatterboxDimensions& dimensions, const ChatterboxScript& script,
                     std::int64_t width) {
    const std::int64_t w = width < 0 ? dimensions.hiddenSize : width;
    SafetensorsWriter()
        .addFloat32("text_emb", {dimensions.textVocabSize, w},
                    std::vector<float>(static_cast<std::size_t>(dimensions.textVocabSize * w), 0.5f))
        .addFloat32("speech_emb", {dimensions.outputVocabSize, w}, speechTable(dimensions.outputVocabSize, w, script))
        .write(path);
}

// Spreads the tokenizer over three files, with no merges and no added tokens. Both letter cases
// have their own ids: b is 11 and B is 41.
void writeNanoTokenizer(const fs::path& tokenizerFolder) {
    // The bytes C4 A0 are the UTF-8 form of U+0120, which byte-level BPE vocabularies use to stand
    // for a space.
    std::string vocab = "{\".\":36,\"\xC4\xA0\":37";
    for (char letter = 'a'; letter <= 'z'; ++letter)
        vocab += ",\"" + std::string(1, letter) + "\":" + number(10 + (letter - 'a'));
    // Upper-case letters take ids 40 to 65, clear of the lower-case ones and of 36 and 37.
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        vocab += ",\"" + std::string(1, letter) + "\":" + number(40 + (letter - 'A'));
    vocab += "}";
    writeText(tokenizerFolder / "vocab.json", vocab);
    writeText(tokenizerFolder / "merges.txt", "#version: 0.2\n");
    writeText(tokenizerFolder / "added_tokens.json", "{}");
}

// Uses a batch of 1, so the decoder models have no align_attn output. The extended form changes
// just the names and sizes of flow and vocoder; decoder, tables, voice and tokenizer are the same
// in both.
void writeNanoRepository(const fs::path& repoDir, const ChatterboxRepositoryOptions& options, bool extended) {
    namespace names = ModelNames::ChatterboxNano;
    const auto& d = options.dimensions;
    writeScriptedPrefill(repoDir, names::prefillFile, d, 1, options.script, options.decoder);
    writeScriptedDecode(repoDir, names::decodeFile, d, 1, options.script, options.decoder);
    if (extended) {
        // Both sizes double together, because 1000 flow tokens make 2000 mel frames.
        writeEchoFlow(repoDir, names::flowFileExtended, 1000);
        writeEchoVocoder(repoDir, names::vocoderFileExtended, 2000);
    } else {
        writeEchoFlow(repoDir, names::flowFile, 500);
        writeEchoVocoder(repoDir, names::vocoderFile, 1000);
    }
    writeNanoTables(repoDir / std::string(names::tablesFile), d, options.script);
    writeVoice(repoDir / std::string(names::defaultVoiceFile), d.hiddenSize, options.condRows, options.promptTokens);
    writeNanoTokenizer(repoDir / "tokenizer");
}

} // namespace korvane::testing
