/*
 * Writes small Core ML bundles whose answers can be worked out by hand, so that code using the
 * models can be tested without real ones. The helpers build the text of a model program line by
 * line: tensor and ints spell types and constants, op adds one named operation, and output gives a
 * result its public name and element type. An operation refers to earlier ones by name, so the
 * order of the lines matters and names must be unique within a program.
 */
#include "Korvane/TTS/Morrant/testing/MorrantTestModels.h"

#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "Korvane/TTS/Morrant/MorrantConstants.h"
#include "platform/coreml/testing/TestBundleWriter.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace korvane::testing {

namespace fs = std::filesystem;
using platform::coreml::testing::TestBundleWriter;
using platform::coreml::testing::WeightDataType;

namespace {

// The value is rounded to float first and printed in hexadecimal, which loses no bits: 0.5 becomes
// fp32(0x1p-1).
std::string fp32(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "fp32(%a)", static_cast<double>(static_cast<float>(value)));
    return text;
}

// The length is part of the type: 1 and 512 give tensor<int32, [2]>([1, 512]).
std::string ints(const std::vector<std::int64_t>& values) {
    std::string list;
    for (std::size_t i = 0; i < values.size(); ++i) list += (i ? ", " : "") + std::to_string(values[i]);
    return "tensor<int32, [" + std::to_string(values.size()) + "]>([" + list + "])";
}

std::string tensor(const std::string& element, const std::vector<std::int64_t>& shape) {
    std::string dims;
    for (std::size_t i = 0; i < shape.size(); ++i) dims += (i ? ", " : "") + std::to_string(shape[i]);
    return "tensor<" + element + ", [" + dims + "]>";
}

// The name serves twice, as the variable later lines use and as the operation's label. The call
// must be complete up to its closing bracket.
std::string op(const std::string& type, const std::string& name, const std::string& call) {
    return "            " + type + " " + name + " = " + call + "[name = string(\"" + name + "\")];\n";
}

// The value `name` as the program's output, cast when the outputs are half.
std::string output(const std::string& type32, const std::string& source, const std::string& name,
                   const MorrantTestModelOptions& options) {
    // Without a cast an identity is still needed, because the result has to carry the name in the
    // program's return list. For other types, type32 must contain "fp32", which is replaced in
    // place.
    if (options.outputType == "fp32") return op(type32, name, "identity(x = " + source + ")");
    std::string type = type32;
    type.replace(type.find("fp32"), 4, options.outputType);
    return op(type, name, "cast(dtype = string(\"" + options.outputType + "\"), x = " + source + ")");
}

void write(const TestBundleWriter& writer, const fs::path& repoDir, const std::string& file) {
    fs::create_directories(repoDir);
    // The writer is given the bare name, "encoder" for "encoder.mlmodelc", so file must end in
    // that suffix.
    writer.write(repoDir, file.substr(0, file.size() - std::string_view(".mlmodelc").size()));
}

} // namespace

void writeMorrantEncoder(const fs::path& repoDir, MorrantVariant variant, const MorrantTestModelOptions& options) {
    const std::int64_t c = MorrantConstants::interChannels(variant);
    const std::int64_t n = MorrantConstants::encoderTokens;
    const std::string row = tensor("fp32", {1, 1, n}), prior = tensor("fp32", {1, c, n});
    // The offsets, one per channel, broadcast against one id per position to fill all channels and
    // positions. With the default bias of 0.5, id 3 at speed 1 lasts ceil(3.5) = 4 frames; the
    // half keeps small errors of log and exp from tipping a whole number into the next frame. A
    // bias of -3 makes that token log(0), hence 0 frames.
    const std::string body =
        "            " + tensor("fp32", {1, c, 1}) +
        " offsets = const()[name = string(\"offsets\"), val = {{offsets}}];\n" +
        op(tensor("fp32", {1, n}), "ids", "cast(dtype = string(\"fp32\"), x = tokens)") +
        op(row, "id_row", "expand_dims(axes = " + ints({1}) + ", x = ids)") +
        op(prior, "mean", "add(x = id_row, y = offsets)") + "            " + tensor("fp32", {1, c, 1}) +
        " deviations = const()[name = string(\"deviations\"), val = {{deviations}}];\n" +
        op(prior, "deviation", "mul(x = x_mask, y = deviations)") +
        op(row, "shifted", "add(x = id_row, y = " + fp32(options.durationBias) + ")") +
        op(row, "log_duration", "log(x = shifted)") + output(prior, "mean", "m_p", options) +
        output(prior, "deviation", "logs_p", options) + output(row, "log_duration", "logw", options);
    const std::string program = "program(1.3)\n{\n    func main<ios17>(" + tensor("int32", {1, n}) + " tokens, " + row +
                                " x_mask) {\n" + body + "        } -> (m_p, logs_p, logw);\n}\n";
    std::vector<double> offsets(static_cast<std::size_t>(c));
    for (std::size_t i = 0; i < offsets.size(); ++i) offsets[i] = static_cast<double>(i);
    TestBundleWriter writer(program);
    // The weight names must match the placeholders in double braces in the program text.
    writer.addWeight("offsets", WeightDataType::fp32, {1, c, 1}, offsets)
        .addWeight("deviations", WeightDataType::fp32, {1, c, 1},
                   std::vector<double>(offsets.size(), static_cast<double>(options.logDeviation)));
    write(writer, repoDir, std::string(ModelNames::Morrant::encoderFile));
}

void writeMorrantBucket(const fs::path& repoDir, MorrantVariant variant, int frames,
                        const MorrantTestModelOptions& options) {
    const std::int64_t c = MorrantConstants::interChannels(variant);
    const std::int64_t t = frames;
    const std::int64_t hop = MorrantConstants::hopLength;
    const std::string mask = tensor("fp32", {1, 1, t});
    // Turning the row into a column before tiling holds each frame for 256 samples, so sample s
    // reads frame s / 256; tiling the row itself would repeat the whole sequence instead. Without
    // noise, id 3 in the nano size sums to 128 * 3 + 8128 = 8512, so a test that looks at levels
    // needs a small audioGain to stay below the clipping.
    std::string body =
        op(mask, "summed", "reduce_sum(axes = " + ints({1}) + ", keep_dims = bool(true), x = z_p)") +
        op(mask, "masked", "mul(x = summed, y = y_mask)") +
        op(mask, "scaled", "mul(x = masked, y = " + fp32(options.audioGain) + ")") +
        op(tensor("fp32", {1, t, 1}), "column", "reshape(shape = " + ints({1, t, 1}) + ", x = scaled)") +
        op(tensor("fp32", {1, t, hop}), "held", "tile(reps = " + ints({1, 1, hop}) + ", x = column)") +
        op(tensor("fp32", {1, t * hop}), "wave", "reshape(shape = " + ints({1, t * hop}) + ", x = held)");
    std::string last = "wave";
    std::int64_t samples = t * hop;
    // The slice starts at 0 and cannot be longer than the wave, which has 65536 samples for 256
    // frames.
    if (options.audioSamples) {
        samples = *options.audioSamples;
        body += op(tensor("fp32", {1, samples}), "cut",
                   "slice_by_size(begin = " + ints({0, 0}) + ", size = " + ints({1, samples}) + ", x = wave)");
        last = "cut";
    }
    body += output(tensor("fp32", {1, samples}), last, "audio", options);
    const TestBundleWriter writer("program(1.3)\n{\n    func main<ios17>(" + tensor("fp32", {1, c, t}) + " z_p, " +
                                  mask + " y_mask) {\n" + body + "        } -> (audio);\n}\n");
    write(writer, repoDir, ModelNames::Morrant::synthesizerFile(frames));
}

void writeMorrantRepository(const fs::path& repoDir, MorrantVariant variant, const MorrantTestModelOptions& options) {
    writeMorrantEncoder(repoDir, variant, options);
    // All buckets share the same options, so an audioSamples value has to fit the smallest one.
    for (int frames : MorrantConstants::frameBuckets) writeMorrantBucket(repoDir, variant, frames, options);
}

} // namespace korvane::testing
