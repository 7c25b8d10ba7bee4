/*
 * Writes a miniature model folder whose outputs can be predicted by hand. The prefill bundle
 * answers with row 0 of the script and two ramp-shaped caches, the decode bundle looks up a row by
 * the token it is fed, and the codec returns its codes as floats. A script therefore fixes the
 * logits of every step, and the resulting audio shows which codes were sampled. The input, output
 * and state names must match those the synthesizer uses, and the ids must agree with
 * NeuTtsTestIds.
 */
#include "Korvane/TTS/NeuTTS/testing/NeuTtsTestModels.h"

#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "Korvane/TTS/NeuTTS/NeuTtsConstants.h"
#include "Korvane/TTS/NeuTTS/NeuTtsPrompt.h"
#include "platform/coreml/testing/TestBundleWriter.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace korvane::testing {

namespace fs = std::filesystem;
using platform::coreml::testing::TestBundleWriter;
using platform::coreml::testing::WeightDataType;

namespace {

std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

std::string tensor(std::string_view type, const std::vector<std::int64_t>& shape) {
    return "tensor<" + std::string(type) + ", " + shapeText(shape) + ">";
}

// The name is written twice, as the variable later operations refer to and as the operation's own
// name attribute, so the two cannot drift apart.
std::string line(const std::string& type, const std::string& name, const std::string& call) {
    return "            " + type + " " + name + " = " + call + "[name = string(\"" + name + "\")];\n";
}

// Cuts the length of the suffix without looking at it, so `file` must end in ".mlmodelc".
std::string bundleName(std::string_view file) {
    std::string name(file);
    return name.substr(0, name.size() - std::string_view(".mlmodelc").size());
}

// Flattens the script row by row: token 203 in row 1 lands at 264 + 203 = 467. Tokens a row does
// not list get logit 0, not minus infinity, so they remain candidates when top-k is above 1, and a
// scripted logit must be positive to beat them.
std::vector<double> table(const NeuTtsScript& script) {
    std::vector<double> values(script.rows.size() * NeuTtsTestIds::vocab, 0.0);
    for (std::size_t row = 0; row < script.rows.size(); ++row)
        for (const auto& [token, logit] : script.rows[row]) {
            // Without this check, token 264 of row 0 would silently become token 0 of row 1.
            if (token < 0 || token >= NeuTtsTestIds::vocab) throw std::invalid_argument("scripted token out of range");
            values[row * NeuTtsTestIds::vocab + static_cast<std::size_t>(token)] = logit;
        }
    return values;
}

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

std::int64_t NeuTtsTestIds::emotionTag(std::string_view emotion) {
    const auto& emotions = NeuTtsConstants::emotions();
    // "neutral" counts towards the index although it gets no tag, so the ids of the other emotions
    // follow directly from their place in the list.
    return 110 + (std::find(emotions.begin(), emotions.end(), emotion) - emotions.begin());
}

void writeNeuTtsTokenizer(const fs::path& path) {
    // The two escaped bytes are the UTF-8 form of "Ġ", which byte-level BPE vocabularies use for a
    // space.
    std::string vocab = "{\"\xC4\xA0\":36";
    for (char letter = 'a'; letter <= 'z'; ++letter)
        vocab += ",\"" + std::string(1, letter) + "\":" + std::to_string(10 + (letter - 'a'));
    vocab += "}";
    // Only the first speech token is listed, because codes are computed as an offset from its id:
    // token 203 is code 3, while the end token gives 103 - 200 = -97 and is dropped.
    std::string added = "[{\"content\":\"<|TEXT_PROMPT_START|>\",\"id\":100},{\"content\":\"<|TEXT_PROMPT_END|>\",\"id\":101},"
                        "{\"content\":\"<|SPEECH_GENERATION_START|>\",\"id\":102},"
                        "{\"content\":\"<|SPEECH_GENERATION_END|>\",\"id\":103},{\"content\":\"<|speech_0|>\",\"id\":200}";
    for (const auto& emotion : NeuTtsConstants::emotions()) {
        if (emotion == "neutral") continue;
        std::string upper = emotion;
        // Taking the character as unsigned matters, since toupper is undefined for negative values
        // other than EOF.
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
        added += ",{\"content\":\"<|" + upper + "|>\",\"id\":" + std::to_string(NeuTtsTestIds::emotionTag(emotion)) + "}";
    }
    added += "]";
    // With no merges each letter stays a token of its own, so "hi" encodes as 17 and 18.
    writeText(path, "{\"model\":{\"vocab\":" + vocab + ",\"merges\":[]},\"added_tokens\":" + added + "}");
}

fs::path writeNeuTtsPrefill(const fs::path& folder, const NeuTtsModelOptions& options) {
    const std::int64_t cache = options.layout.layerCount * options.layout.layerElements;
    std::vector<double> first = table(options.script);
    // Keeps row 0 only; a script with no rows gives all zeros here.
    first.resize(NeuTtsTestIds::vocab);
    std::vector<double> keys(static_cast<std::size_t>(cache)), values(static_cast<std::size_t>(cache));
    for (std::int64_t i = 0; i < cache; ++i) {
        // The two ramps differ in sign and slope, so swapped caches or a wrong layer offset show
        // up in the state. With the default layout of 2 layers of 8, layer 1 starts at 0.8 in the
        // keys and -2.4 in the values.
        keys[static_cast<std::size_t>(i)] = static_cast<double>(i) * 0.1;
        values[static_cast<std::size_t>(i)] = -static_cast<double>(i) * 0.3;
    }
    const std::string cacheType = options.halfCaches ? "fp16" : "fp32";
    std::string body;
    body += "            " + tensor("fp32", {NeuTtsTestIds::vocab}) +
           " logits_last = const()[name = string(\"logits_last\"), val = {{logits}}];\n";
    body += "            " + tensor("fp32", {cache}) + " keys = const()[name = string(\"keys\"), val = {{keys}}];\n";
    body += "            " + tensor("fp32", {cache}) + " values = const()[name = string(\"values\"), val = {{values}}];\n";
    // The weights are stored in single precision either way; this cast alone decides which source
    // type seedState has to handle.
    body += line(tensor(cacheType, {cache}), "kv_k", "cast(dtype = string(\"" + cacheType + "\"), x = keys)");
    body += line(tensor(cacheType, {cache}), "kv_v", "cast(dtype = string(\"" + cacheType + "\"), x = values)");
    std::string inputs = "tensor<int32, [1, 768]> input_ids, tensor<int32, [1]> input_len";
    if (options.trapPrefill) inputs += ", tensor<fp32, [1]> trap";
    TestBundleWriter writer("program(1.3)\n{\n    func main<ios17>(" + inputs + ") {\n" + body +
                            "        } -> (logits_last, kv_k, kv_v);\n}\n");
    writer.addWeight("logits", WeightDataType::fp32, {NeuTtsTestIds::vocab}, first)
        .addWeight("keys", WeightDataType::fp32, {cache}, keys)
        .addWeight("values", WeightDataType::fp32, {cache}, values);
    return writer.write(folder, bundleName(ModelNames::NeuTts::prefillFile));
}

fs::path writeNeuTtsDecode(const fs::path& folder, const NeuTtsModelOptions& options) {
    const auto rows = static_cast<std::int64_t>(options.script.rows.size());
    // Ids without an entry keep 0 and so answer with row 0. The at() below throws for a token past
    // the end, and for a negative one, which becomes a huge index.
    std::vector<double> rowOf(NeuTtsTestIds::vocab + 1, 0.0);
    for (const auto& [token, row] : options.script.rowOfToken) rowOf.at(static_cast<std::size_t>(token)) = double(row);
    std::string inputs;
    // Declares the buffers seedState fills, under the same names. The program body reads neither
    // them nor cur_len, so the logits depend on the fed token alone.
    for (std::int64_t layer = 0; layer < options.layout.layerCount; ++layer)
        for (const char* prefix : {"kv_k_", "kv_v_"})
            inputs += "state<" + tensor("fp16", {options.layout.layerElements}) + "> " + prefix +
                      std::to_string(layer) + ", ";
    inputs += "tensor<int32, [1, 1]> input_ids, tensor<int32, [1]> cur_len";
    std::string body;
    body += "            " + tensor("int32", {NeuTtsTestIds::vocab + 1}) +
            " row_of = const()[name = string(\"row_of\"), val = {{row_of}}];\n";
    body += "            " + tensor("fp32", {rows, NeuTtsTestIds::vocab}) +
            " table = const()[name = string(\"table\"), val = {{table}}];\n";
    // Flattened to one dimension so that the first gather yields a single row number and the
    // second a [1, 264] slice. If token 203 is mapped to row 1, feeding 203 returns row 1 of the
    // table.
    body += line("tensor<int32, [1]>", "fed", "reshape(shape = tensor<int32, [1]>([1]), x = input_ids)");
    body += line("tensor<int32, [1]>", "row", "gather(axis = int32(0), indices = fed, x = row_of)");
    body += line(tensor("fp32", {1, NeuTtsTestIds::vocab}), "chosen", "gather(axis = int32(0), indices = row, x = table)");
    body += line(tensor("fp32", {NeuTtsTestIds::vocab}), "logits",
                 "reshape(shape = tensor<int32, [1]>([" + std::to_string(NeuTtsTestIds::vocab) + "]), x = chosen)");
    // Targets ios18 where the other bundles use ios17, because Core ML state inputs need that
    // version.
    TestBundleWriter writer("program(1.3)\n{\n    func main<ios18>(" + inputs + ") {\n" + body +
                            "        } -> (logits);\n}\n");
    writer.addWeight("row_of", WeightDataType::int32, {NeuTtsTestIds::vocab + 1}, rowOf)
        .addWeight("table", WeightDataType::fp32, {rows, NeuTtsTestIds::vocab}, table(options.script));
    return writer.write(folder, bundleName(ModelNames::NeuTts::decodeFile));
}

fs::path writeEchoCodec(const fs::path& folder) {
    // The open dimension accepts any number of codes, and each becomes one sample: codes 5, 9 give
    // audio 5.0, 9.0.
    TestBundleWriter writer(R"(program(1.3)
{
    func main<ios17>(tensor<int32, [1, ?]> codes) {
            tensor<fp32, [1, ?]> audio = cast(dtype = string("fp32"), x = codes)[name = string("audio")];
        } -> (audio);
}
)");
    return writer.write(folder, bundleName(ModelNames::NeuTts::codecFile));
}

void writeNeuTtsRepository(const fs::path& repoDir, const NeuTtsModelOptions& options) {
    writeNeuTtsPrefill(repoDir, options);
    writeNeuTtsDecode(repoDir, options);
    writeEchoCodec(repoDir);
    writeNeuTtsTokenizer(repoDir / "tokenizer.json");
    // Every listed speaker needs a file, since synthesis reads the one named after the speaker.
    // Writing it through toJson keeps the format in step with the fromJson that reads it.
    for (const auto& speaker : NeuTtsConstants::speakers())
        writeText(repoDir / "samples" / (speaker + ".json"), NeuTtsPrompt::SpeakerReference{{1, 2, 3}, "hi"}.toJson());
}

} // namespace korvane::testing
