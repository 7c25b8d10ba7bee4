/*
 * Builds ML-program source by joining strings: the small helpers format types and literals,
 * constant and operation turn them into body lines, and program wraps those lines in a function.
 * Text is inserted as given, so callers must supply valid names and matching types.
 */
#pragma once

// Pieces of ML-program text that the scripted front-end, decoder and joint
// bundles are written from.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::testing::programtext {

// Samples per mel frame, as the real preprocessor's 10 ms hop gives.
constexpr std::int64_t melHop = 160;

// Gives 1501 for 240000 samples and 1 for fewer than 160.
inline std::int64_t melFramesOf(std::int64_t windowSamples) {
    return windowSamples / melHop + 1;
}

inline std::string number(std::int64_t value) {
    return std::to_string(value);
}

// "fp32(<hex float>)": exact for any float.
inline std::string fp32(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "fp32(%a)", value);
    return text;
}

// For "fp32" and {1, 80, 1501} this yields "tensor<fp32, [1, 80, 1501]>".
inline std::string tensorType(std::string_view type, const std::vector<std::int64_t>& shape) {
    std::string text = "tensor<" + std::string(type) + ", [";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i > 0 ? ", " : "") + number(shape[i]);
    return text + "]>";
}

// The length in the type comes from the list itself, so {0, 160} yields "tensor<int32, [2]>([0,
// 160])".
inline std::string intVector(const std::vector<std::int64_t>& values) {
    std::string text = "tensor<int32, [" + number(static_cast<std::int64_t>(values.size())) + "]>([";
    for (std::size_t i = 0; i < values.size(); ++i) text += (i > 0 ? ", " : "") + number(values[i]);
    return text + "])";
}

// The value may be a typed literal or a {{placeholder}} to which the bundle writer attaches a
// weight.
inline std::string constant(std::string_view type, std::string_view name, const std::string& value) {
    return "            " + std::string(type) + " " + std::string(name) + " = const()[name = string(\"" +
           std::string(name) + "\"), val = " + value + "];\n";
}

inline std::string operation(const std::string& type, std::string_view name, std::string_view call) {
    return "            " + type + " " + std::string(name) + " = " + std::string(call) + "[name = string(\"" +
           std::string(name) + "\")];\n";
}

// Each body line already ends in a newline, and each output must be a name defined in the body.
inline std::string program(const std::string& inputs, const std::string& body, const std::string& outputs,
                           const std::string& opset = "ios17") {
    return "program(1.3)\n{\n    func main<" + opset + ">(" + inputs + ") {\n" + body + "        } -> (" + outputs +
           ");\n}\n";
}

} // namespace korvane::testing::programtext
