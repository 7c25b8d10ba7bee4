/*
 * Builds a miniature Supertonic3 model folder for tests, with small programs whose results can be
 * worked out by hand in place of trained networks. writeSupertonic3Repository writes the duration,
 * encoder and vocoder bundles, the configuration and the character indexer, then the bundles each
 * requested estimator names. One options value feeds all of them, so tensor shapes agree with the
 * configuration on disk. Voice styles are written separately, from the same ramp of values that
 * supertonic3TestStyle returns in memory, so a test can compare a loaded style with it.
 */
#include "Korvane/TTS/Supertonic3/testing/Supertonic3TestRepository.h"

#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/foundation/JsonWriter.h"

#include <fstream>

namespace korvane::testing {

namespace fs = std::filesystem;
using platform::coreml::testing::TestBundleWriter;
using platform::coreml::testing::WeightDataType;

namespace {

// Cuts the last nine characters without looking at them, so the name must end in ".mlmodelc".
std::string bundleBaseName(std::string_view file) {
    std::string name(file);
    return name.substr(0, name.size() - std::string_view(".mlmodelc").size());
}

void writeBundle(const TestBundleWriter& writer, const fs::path& repoDir, std::string_view relativePath) {
    const fs::path path = repoDir / std::string(relativePath);
    fs::create_directories(path.parent_path());
    writer.write(path.parent_path(), bundleBaseName(path.filename().string()));
}

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete on return.
    // Binary mode keeps line ends as given, and an existing file is replaced.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Estimator and vocoder both take their channel count from here, which keeps the output of one
// acceptable as the input of the other.
std::string channels(const Supertonic3ModelOptions& options) {
    return std::to_string(options.config.latentChannels());
}

// Returns characters * per_character + offset, where characters is the sum of the mask; the ids
// and the style are accepted but do not affect the result. With 0.5 per character and an offset of
// 1, a mask holding 20 ones gives 11. The mask made by encode counts the language tags too. Names
// in double braces are filled by the weights added under the same names.
constexpr std::string_view durationProgram = R"(program(1.3)
{
    func main<ios17>(tensor<int32, [1, 128]> text_ids, tensor<fp32, [1, 1, 128]> text_mask, tensor<fp32, [1, 8, 16]> style_dp) {
            tensor<fp32, [1]> per_character = const()[name = string("per_character"), val = {{per_character}}];
            tensor<fp32, [1]> offset = const()[name = string("offset"), val = {{offset}}];
            tensor<fp32, [1]> characters = reduce_sum(x = text_mask, axes = tensor<int32, [2]>([1, 2]), keep_dims = bool(false))[name = string("characters")];
            tensor<fp32, [1]> scaled = mul(x = characters, y = per_character)[name = string("scaled")];
            tensor<fp32, [1]> duration = add(x = scaled, y = offset)[name = string("duration")];
        } -> (duration);
}
)";

// Gives 2 for each character and 0 for padding. The output shape must stay equal to the text_emb
// input declared by the estimator program.
constexpr std::string_view textEncoderProgram = R"(program(1.3)
{
    func main<ios17>(tensor<int32, [1, 128]> text_ids, tensor<fp32, [1, 1, 128]> text_mask, tensor<fp32, [1, 50, 256]> style_ttl) {
            tensor<fp32, [1]> two = const()[name = string("two"), val = {{two}}];
            tensor<fp32, [1, 1, 128]> text_emb = mul(x = text_mask, y = two)[name = string("text_emb")];
        } -> (text_emb);
}
)";

} // namespace

Supertonic3Config smallSupertonic3Config() {
    return {{1000, 10}, {2, 2}};
}

// The program computes noisy_latent * keep + latent_mask * (current_step + total_step). With keep
// 1, a latent value of 0.5 at step 1 of 5 becomes 6.5 where the mask is 1 and stays 0.5 where it
// is 0. The result therefore shows which steps and which mask were passed in.
void writeSupertonic3Estimator(const fs::path& repoDir, const std::string& relativePath, std::optional<int> fixedLength,
                               const Supertonic3ModelOptions& options) {
    // A question mark leaves the frame dimension open; a number fixes it for one bucket. The
    // latent, its mask and the output share this length.
    const std::string length = fixedLength ? std::to_string(*fixedLength) : "?";
    const std::string latent = "tensor<fp32, [1, " + channels(options) + ", " + length + "]>";
    const std::string mask = "tensor<fp32, [1, 1, " + length + "]>";
    std::string inputs = latent +
                         " noisy_latent, tensor<fp32, [1, 1, 128]> text_emb, tensor<fp32, [1, 50, 256]> "
                         "style_ttl, " +
                         mask +
                         " latent_mask, tensor<fp32, [1, 1, 128]> text_mask, tensor<fp32, [1]> current_step, "
                         "tensor<fp32, [1]> total_step";
    // No operation reads this input, but the model still declares it, so a caller that supplies
    // just the seven inputs above leaves one missing.
    if (options.trapEstimator) inputs += ", tensor<fp32, [1]> trap";
    TestBundleWriter writer(
        "program(1.3)\n{\n    func main<ios17>(" + inputs + ") {\n" +
        "            tensor<fp32, [1]> keep = const()[name = string(\"keep\"), val = {{keep}}];\n" + "            " +
        latent + " kept = mul(x = noisy_latent, y = keep)[name = string(\"kept\")];\n" +
        "            tensor<fp32, [1]> increment = add(x = current_step, y = total_step)[name = "
        "string(\"increment\")];\n" +
        "            " + mask + " added = mul(x = latent_mask, y = increment)[name = string(\"added\")];\n" +
        "            " + latent + " denoised_latent = add(x = kept, y = added)[name = string(\"denoised_latent\")];\n" +
        "        } -> (denoised_latent);\n}\n");
    // With 0 the incoming latent is dropped and only the step term remains; with 1 it is carried
    // through whole.
    writer.addWeight("keep", WeightDataType::fp32, {1}, {options.keepNoise});
    writeBundle(writer, repoDir, relativePath);
}

void writeSupertonic3Repository(const fs::path& repoDir, const Supertonic3ModelOptions& options,
                                const std::vector<Supertonic3VectorEstimator>& estimators) {
    namespace names = ModelNames::Supertonic3;
    TestBundleWriter duration{std::string(durationProgram)};
    // With secondsPerCharacter at 0, each text gets the same duration, options.seconds.
    duration.addWeight("per_character", WeightDataType::fp32, {1}, {options.secondsPerCharacter})
        .addWeight("offset", WeightDataType::fp32, {1}, {options.seconds});
    writeBundle(duration, repoDir, names::durationPredictorFile);

    TestBundleWriter encoder{std::string(textEncoderProgram)};
    encoder.addWeight("two", WeightDataType::fp32, {1}, {2.0});
    writeBundle(encoder, repoDir, names::textEncoderFile);

    const std::string repeats = std::to_string(options.vocoderRepeats);
    // Sums the channels into one value per frame, then repeats the whole sequence, not each value:
    // frames 3, 5 with two repeats give 3, 5, 3, 5. The output length is thus frames * repeats.
    TestBundleWriter vocoder("program(1.3)\n{\n    func main<ios17>(tensor<fp32, [1, " + channels(options) +
                             ", ?]> latent) {\n"
                             "            tensor<fp32, [1, ?]> frames = reduce_sum(x = latent, axes = "
                             "tensor<int32, [1]>([1]), keep_dims = bool(false))[name = string(\"frames\")];\n"
                             "            tensor<fp32, [1, ?]> wav = tile(x = frames, reps = tensor<int32, [2]>([1, " +
                             repeats + "]))[name = string(\"wav\")];\n        } -> (wav);\n}\n");
    writeBundle(vocoder, repoDir, names::vocoderFile);

    writeText(repoDir / std::string(names::configFile),
              platform::foundation::writeJson(platform::foundation::encodeJson(options.config)));
    // The file is a bare array whose position is the scalar value, the same layout the processor's
    // table uses.
    platform::foundation::JsonValue::Array indexer;
    for (std::int64_t id : supertonic3TestIndexer()) indexer.emplace_back(id);
    writeText(repoDir / std::string(names::unicodeIndexerFile), platform::foundation::writeJson(indexer));

    // Each estimator is asked for both kinds of file and answers with none for the kind it lacks.
    // A dynamic one yields a single bundle of open length, a bucketed one a bundle per bucket with
    // that length fixed. An empty list writes no estimator.
    for (const auto& estimator : estimators) {
        if (const auto file = estimator.dynamicModelFile())
            writeSupertonic3Estimator(repoDir, *file, std::nullopt, options);
        for (int bucket : names::aneBuckets)
            if (const auto file = estimator.bucketModelFile(bucket))
                writeSupertonic3Estimator(repoDir, *file, bucket, options);
    }
}

std::vector<std::int64_t> supertonic3TestIndexer() {
    std::vector<std::int64_t> ids(256);
    // Each id is the scalar plus one, so "A" (65) maps to 66 and no character shares the 0 used
    // for padding. Scalars from 256 up lie outside the table and come out of encode as -1.
    for (std::size_t scalar = 0; scalar < ids.size(); ++scalar) ids[scalar] = static_cast<std::int64_t>(scalar) + 1;
    return ids;
}

Supertonic3VoiceStyle supertonic3TestStyle(float base) {
    // The counts must match the shapes: 50 * 256 = 12800 and 8 * 16 = 128.
    Supertonic3VoiceStyle style{"test", std::vector<float>(12800), {1, 50, 256}, std::vector<float>(128), {1, 8, 16}};
    // A rising ramp makes a misplaced row visible: with base 0, the second row starts at index 256
    // with about 2.56.
    for (std::size_t i = 0; i < style.ttlValues.size(); ++i) style.ttlValues[i] = base + 0.01f * static_cast<float>(i);
    for (std::size_t i = 0; i < style.dpValues.size(); ++i) style.dpValues[i] = base + 0.01f * static_cast<float>(i);
    return style;
}

// Reverses the flattening done by Supertonic3VoiceStyle::load. A style read back takes its name
// from the file, not "test".
void writeSupertonic3VoiceStyle(const fs::path& file, float base) {
    const auto style = supertonic3TestStyle(base);
    auto component = [](const std::vector<float>& values, std::size_t rows, std::size_t columns) {
        Supertonic3VoiceStyleData::Component result;
        result.dims = {1, static_cast<std::int64_t>(rows), static_cast<std::int64_t>(columns)};
        result.type = "float32";
        result.data.resize(1);
        // Row r copies the values from r * columns up to, but not including, (r + 1) * columns:
        // row 2 of the 8 by 16 style holds values 32 to 47. The flat list must hold at least rows
        // * columns values.
        for (std::size_t row = 0; row < rows; ++row)
            result.data[0].emplace_back(values.begin() + static_cast<std::ptrdiff_t>(row * columns),
                                        values.begin() + static_cast<std::ptrdiff_t>((row + 1) * columns));
        return result;
    };
    const Supertonic3VoiceStyleData data{component(style.ttlValues, 50, 256), component(style.dpValues, 8, 16)};
    writeText(file, platform::foundation::writeJson(platform::foundation::encodeJson(data)));
}

} // namespace korvane::testing
