/*
 * Builds small Core ML programs as text, splicing in the pieces that the options change, and hands
 * each to a bundle writer together with its weights. The writers for the two models and the
 * vocabulary each work alone. The repository writer runs the three on one folder and passes the
 * same options to both models, so that they agree on whether a voice is taken. The tensor names in
 * the program text are what ties the spliced pieces together, so a rename has to be made in each
 * piece.
 */
#include "Korvane/TTS/Quillet/testing/QuilletTestModels.h"

#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/foundation/JsonValue.h"
#include "platform/foundation/JsonWriter.h"
#include "platform/unicode/UnicodeText.h"

#include <fstream>
#include <vector>

namespace korvane::testing {

namespace fs = std::filesystem;
using platform::coreml::testing::TestBundleWriter;
using platform::coreml::testing::WeightDataType;

namespace {

// The four layouts hold the same numbers in the same order, and the -1 lets the reshape take the
// token count from the input. Three tokens give shapes [1, 3], [3], [1, 1, 3] or [3, 1]. The text
// stops before the name attribute and the semicolon, which the caller appends.
std::string durationLine(QuilletDurationLayout layout) {
    switch (layout) {
    case QuilletDurationLayout::batchByTokens:
        return "tensor<fp32, [1, ?]> duration = reshape(shape = tensor<int32, [2]>([1, -1]), x = scaled)";
    case QuilletDurationLayout::tokens:
        return "tensor<fp32, [?]> duration = reshape(shape = tensor<int32, [1]>([-1]), x = scaled)";
    case QuilletDurationLayout::batchByRowByTokens:
        return "tensor<fp32, [1, 1, ?]> duration = reshape(shape = tensor<int32, [3]>([1, 1, -1]), x = scaled)";
    case QuilletDurationLayout::tokensByOne:
        return "tensor<fp32, [?, 1]> duration = reshape(shape = tensor<int32, [2]>([-1, 1]), x = scaled)";
    }
    // Reached only by a value outside the enumerators, as each of the four returns above.
    return {};
}

// Starts with a comma because it is spliced in directly after the last fixed parameter of either
// program.
const std::string voiceInput = ", tensor<int32, [1]> voice";

} // namespace

// The double-braced marks carry the names of the weights added below, so the two must change
// together. Ids 8 and 22 at the default scale give durations of about 0.8 and 2.2. The weights of
// ones broadcast the single row of ids over the channels without changing a value.
void writeQuilletTextModel(const fs::path& folder, const QuilletTestModelOptions& options) {
    const std::string program = R"(program(1.3)
{
    func main<ios18>(tensor<int32, [1, ?]> input_ids)" +
                                (options.voiced ? voiceInput : "") + R"() {
            string to_float = const()[name = string("to_float"), val = string("fp32")];
            tensor<fp32, [1, ?]> ids = cast(dtype = to_float, x = input_ids)[name = string("ids")];
            tensor<fp32, [1]> scale = const()[name = string("scale"), val = {{scale}}];
            tensor<fp32, [1, ?]> scaled = mul(x = ids, y = scale)[name = string("scaled")];
            )" + durationLine(options.durationLayout) +
                                R"([name = string("duration")];
            tensor<fp32, [1, 1, ?]> row = reshape(shape = tensor<int32, [3]>([1, 1, -1]), x = ids)[name = string("row")];
            tensor<fp32, [1, 224, 1]> prosody = const()[name = string("prosody"), val = {{prosody}}];
            tensor<fp32, [1, 224, ?]> d = mul(x = row, y = prosody)[name = string("d")];
            tensor<fp32, [1, 512, 1]> text = const()[name = string("text"), val = {{text}}];
            tensor<fp32, [1, 512, ?]> asr_tok = mul(x = row, y = text)[name = string("asr_tok")];
        } -> (duration, d, asr_tok);
}
)";
    TestBundleWriter(program)
        .addWeight("scale", WeightDataType::fp32, {1}, {options.durationScale})
        .addWeight("prosody", WeightDataType::fp32, {1, 224, 1}, std::vector<double>(224, 1.0))
        .addWeight("text", WeightDataType::fp32, {1, 512, 1}, std::vector<double>(512, 1.0))
        .write(folder, "QuilletText");
}

// Summing over axes 1 and 2 leaves one number for each feature input. Two frames of ones, for
// example, give 448 for "en" and 1024 for "asr", so a weight of 0.5 adds 736 to each noise sample.
// With the default weight of 0 the features drop out.
void writeQuilletAcousticModel(const fs::path& folder, const QuilletTestModelOptions& options) {
    // Either branch must define "offset", which the shared audio line reads. The voiced one casts
    // the int32 voice to fp32 first, because both operands of the addition need one type. The
    // other multiplies by one just to carry the value over under that name.
    const std::string speaker = options.voiced ? R"(
            string to_float = const()[name = string("to_float"), val = string("fp32")];
            tensor<fp32, [1]> speaker = cast(dtype = to_float, x = voice)[name = string("speaker")];
            tensor<fp32, [1]> offset = add(x = weighted, y = speaker)[name = string("offset")];)"
                                               : R"(
            tensor<fp32, [1]> offset = mul(x = weighted, y = one)[name = string("offset")];)";
    const std::string program = R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [1, 224, ?]> en, tensor<fp32, [1, 512, ?]> asr, tensor<fp32, [1, 1, ?]> noise)" +
                                (options.voiced ? voiceInput : "") + R"() {
            tensor<fp32, [1, ?]> flat = reshape(shape = tensor<int32, [2]>([1, -1]), x = noise)[name = string("flat")];
            tensor<fp32, [1]> en_sum = reduce_sum(x = en, axes = tensor<int32, [2]>([1, 2]), keep_dims = bool(false))[name = string("en_sum")];
            tensor<fp32, [1]> asr_sum = reduce_sum(x = asr, axes = tensor<int32, [2]>([1, 2]), keep_dims = bool(false))[name = string("asr_sum")];
            tensor<fp32, [1]> features = add(x = en_sum, y = asr_sum)[name = string("features")];
            tensor<fp32, [1]> weight = const()[name = string("weight"), val = {{weight}}];
            tensor<fp32, [1]> one = const()[name = string("one"), val = {{one}}];
            tensor<fp32, [1]> weighted = mul(x = features, y = weight)[name = string("weighted")];)" +
                                speaker + R"(
            tensor<fp32, [1, ?]> audio = add(x = flat, y = offset)[name = string("audio")];
        } -> (audio);
}
)";
    TestBundleWriter(program)
        .addWeight("weight", WeightDataType::fp32, {1}, {options.featureWeight})
        .addWeight("one", WeightDataType::fp32, {1}, {1.0})
        .write(folder, "QuilletAcoustic");
}

// The id advances for each scalar, repeated or not, and a repeat overwrites its earlier entry:
// "aba" leaves "b" at 2 and "a" at 3. Tests that derive durations from ids therefore depend on the
// order of the characters.
void writeQuilletVocab(const fs::path& folder, const std::string& characters) {
    platform::foundation::JsonValue::Object vocab;
    std::int64_t id = 1;
    for (const char32_t scalar : platform::unicode::unicodeScalars(characters))
        vocab[platform::unicode::fromScalars(std::u32string_view(&scalar, 1))] = platform::foundation::JsonValue(id++);
    // An output file stream does not create missing directories, so this has to come before the
    // open.
    fs::create_directories(folder);
    std::ofstream(folder / "vocab.json", std::ios::binary | std::ios::trunc)
        << platform::foundation::writeJson(platform::foundation::JsonValue(std::move(vocab)));
}

void writeQuilletRepository(const fs::path& folder, const std::string& vocabularyCharacters,
                            const QuilletTestModelOptions& options) {
    fs::create_directories(folder);
    writeQuilletTextModel(folder, options);
    writeQuilletAcousticModel(folder, options);
    writeQuilletVocab(folder, vocabularyCharacters);
}

} // namespace korvane::testing
