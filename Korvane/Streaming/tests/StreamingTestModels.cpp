#include "StreamingTestModels.h"

#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/foundation/FileContents.h"

#include <cstdio>
#include <string>

namespace korvane::testing {

using platform::coreml::testing::TestBundleWriter;
using platform::coreml::testing::WeightDataType;

namespace {

std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

std::string fp32(const std::vector<std::int64_t>& shape) {
    return "tensor<fp32, " + shapeText(shape) + ">";
}

std::string line(const std::string& type, const std::string& name, const std::string& call) {
    return "            " + type + " " + name + " = " + call + "[name = string(\"" + name + "\")];\n";
}

std::string constant(const std::string& type, const std::string& name, const std::string& value) {
    return "            " + type + " " + name + " = const()[name = string(\"" + name + "\"), val = " + value + "];\n";
}

std::string hexFloat(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%a", value);
    return text;
}

} // namespace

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
    body += line(fp32({1}), "window", "cast(dtype = to_float, x = cache_last_channel_len)");
    body += line(fp32({1}), "first_frame", "mul(x = window, y = frames_per_window)");
    body += constant(fp32(encoded), "frame_index", "{{frame_index}}");
    body += line(fp32(encoded), "encoded_output", "add(x = frame_index, y = first_frame)");

    std::string outputs = "new_pre_cache, new_cache_last_channel, new_cache_last_channel_len";
    if (!omitTimeCache) outputs += ", new_cache_last_time";
    if (!omitEncodedOutput) outputs = "encoded_output, " + outputs;
    const std::string inputs = "tensor<int32, [1]> audio_length, " + fp32(signal) + " audio_signal, " + fp32(channel) +
                               " cache_last_channel, tensor<int32, [1]> cache_last_channel_len, " + fp32(time) +
                               " cache_last_time, " + fp32(pre) + " pre_cache";
    std::vector<double> indices;
    for (std::int64_t d = 0; d < width; ++d)
        for (std::int64_t t = 0; t < frames; ++t) indices.push_back(static_cast<double>(t));
    return TestBundleWriter("program(1.3)\n{\n    func main<ios17>(" + inputs + ") {\n" + body + "        } -> (" +
                            outputs + ");\n}\n")
        .addWeight("frame_index", WeightDataType::fp32, encoded, indices)
        .write(folder, name);
}

std::filesystem::path EouModelFolder::write(const std::filesystem::path& folder) const {
    encoder.write(folder);
    CountingDecoder{}.write(folder, "decoder");
    auto answer = [script = script](std::int64_t frame, std::int64_t step) {
        const auto found = script.find({frame, step});
        return ScriptedJointAnswer{found == script.end() ? blank : found->second};
    };
    ScriptedJoint joint;
    joint.encoderHiddenSize = encoder.width;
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
