#pragma once

#include "platform/coreml/testing/TestBundleWriter.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// Tiny ML-program bundles standing in for the speech enhancement model.
namespace korvane::testing {

// "mic" and "ref" [1, n] in, "enhanced" [1, n] out. With `delayed` the
// enhanced samples are the microphone's, 256 samples late (the last 256 of
// each call are carried in the state "tail"), as the real model's output
// lags its input; otherwise "enhanced" is "mic" itself. `source` "ref"
// takes the reference instead. The state "calls"
// [1, 1] counts the calls of a clip and its count is added to every enhanced
// sample when `addCalls` is set. `refShape` may differ from the mic's;
// `withStates` false leaves every state out.
struct LocalVqeStandIn {
    std::int64_t samples = 256;
    std::int64_t refSamples = 0; // 0: like "mic"
    bool delayed = true;
    bool addCalls = false;
    bool withStates = true;
    // "out_tail" holds 128 samples for the 256 of "in_tail", so every clip's
    // second call fails.
    bool shrinkingState = false;
    // The input the enhanced samples come from: "mic" or "ref".
    std::string source = "mic";

    std::filesystem::path write(const std::filesystem::path& folder, std::string_view name) const {
        const std::string n = std::to_string(samples);
        const std::string r = std::to_string(refSamples > 0 ? refSamples : samples);
        const auto line = [](const std::string& type, const std::string& out, const std::string& call) {
            return "            " + type + " " + out + " = " + call + "[name = string(\"" + out + "\")];\n";
        };
        std::string signature = "tensor<fp32, [1, " + n + "]> mic, tensor<fp32, [1, " + r + "]> ref";
        std::string body;
        std::string outputs;
        std::string enhanced = source;
        if (withStates) {
            signature += ", tensor<fp32, [1, 1]> in_calls, tensor<fp32, [1, 256]> in_tail";
            body += "            fp32 one = const()[name = string(\"one\"), val = fp32(1.0)];\n";
            body += line("tensor<fp32, [1, 1]>", "out_calls", "add(x = in_calls, y = one)");
            body += line("tensor<fp32, [1, " + std::to_string(samples + 256) + "]>", "joined",
                         "concat(axis = int32(1), values = (in_tail, " + source + "))");
            const std::string kept = shrinkingState ? "128" : "256";
            body += line("tensor<fp32, [1, " + kept + "]>", "out_tail",
                         "slice_by_index(begin = tensor<int32, [2]>([0, " +
                             std::to_string(samples + 256 - std::stoi(kept)) + "]), end = tensor<int32, [2]>([1, " +
                             std::to_string(samples + 256) + "]), x = joined)");
            if (delayed) {
                body += line("tensor<fp32, [1, " + n + "]>", "late",
                             "slice_by_index(begin = tensor<int32, [2]>([0, 0]), end = tensor<int32, [2]>([1, " + n +
                                 "]), x = joined)");
                enhanced = "late";
            }
            if (addCalls) {
                body += line("tensor<fp32, [1, " + n + "]>", "counted", "add(x = " + enhanced + ", y = out_calls)");
                enhanced = "counted";
            }
            outputs = ", out_calls, out_tail";
        }
        body += line("tensor<fp32, [1, " + n + "]>", "enhanced", "identity(x = " + enhanced + ")");
        const std::string program = "program(1.3)\n{\n    func main<ios17>(" + signature + ") {\n" + body +
                                    "        } -> (enhanced" + outputs + ");\n}\n";
        return platform::coreml::testing::TestBundleWriter(program).write(folder, name);
    }
};

} // namespace korvane::testing
