#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A few helpers that write ML-program text for the scripted PocketTTS
// bundles: each function is built line by line and the program joins them.
namespace korvane::pockettts::testing {

std::string shapeText(const std::vector<std::int64_t>& shape);
std::string fp32(const std::vector<std::int64_t>& shape);
std::string fp16(const std::vector<std::int64_t>& shape);
std::string int32(const std::vector<std::int64_t>& shape);
// "tensor<int32, [n]>([a, b, ...])".
std::string ints(const std::vector<std::int64_t>& values);
// A float literal in the program's hexadecimal notation, "fp32(0x1p+0)".
std::string fp32Value(double value);

struct MilFunction {
    std::string name = "main";
    std::vector<std::string> inputs;
    std::string body;
    std::vector<std::string> outputs;

    MilFunction& input(const std::string& type, const std::string& inputName);
    // "type name = call[name = string("name")];"
    MilFunction& op(const std::string& type, const std::string& variable, const std::string& call);
    MilFunction& constant(const std::string& type, const std::string& variable, const std::string& value);
    // A statement without a result (write_state).
    MilFunction& statement(const std::string& call, const std::string& statementName);
    MilFunction& output(const std::string& variable);
    // A [shape] float array filled with `value`, named `variable`.
    MilFunction& filled(const std::vector<std::int64_t>& shape, const std::string& variable, double value);
};

// "program(1.3) { ... }" with every function at the given operation set.
std::string programText(const std::vector<MilFunction>& functions, const std::string& opset = "ios18");

} // namespace korvane::pockettts::testing
