/*
 * Builds the text of an ML program by plain string concatenation. The free functions spell types
 * and literals, MilFunction gathers inputs, statements and outputs in call order, and programText
 * wraps the finished functions in the program frame. Nothing is escaped or checked: names must be
 * valid identifiers, and a variable must be defined before a later statement uses it. The methods
 * return the object itself so that calls can be chained.
 */
#include "Korvane/TTS/PocketTTS/testing/MilProgramText.h"

#include <cstdio>

namespace korvane::pockettts::testing {

std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

std::string fp32(const std::vector<std::int64_t>& shape) {
    return "tensor<fp32, " + shapeText(shape) + ">";
}

std::string fp16(const std::vector<std::int64_t>& shape) {
    return "tensor<fp16, " + shapeText(shape) + ">";
}

std::string int32(const std::vector<std::int64_t>& shape) {
    return "tensor<int32, " + shapeText(shape) + ">";
}

// The length in the type comes from the values themselves: {1, 32} gives tensor<int32, [2]>([1,
// 32]).
std::string ints(const std::vector<std::int64_t>& values) {
    return "tensor<int32, [" + std::to_string(values.size()) + "]>(" + shapeText(values) + ")";
}

std::string fp32Value(double value) {
    // Hexadecimal notation writes the binary value exactly, 0.5 as 0x1p-1, and 64 characters are
    // ample for a double.
    char text[64];
    std::snprintf(text, sizeof text, "%a", value);
    return "fp32(" + std::string(text) + ")";
}

MilFunction& MilFunction::input(const std::string& type, const std::string& inputName) {
    inputs.push_back(type + " " + inputName);
    return *this;
}

MilFunction& MilFunction::op(const std::string& type, const std::string& variable, const std::string& call) {
    // The call brings its own closing parenthesis; the name attribute is appended after it.
    body += "            " + type + " " + variable + " = " + call + "[name = string(\"" + variable + "\")];\n";
    return *this;
}

MilFunction& MilFunction::constant(const std::string& type, const std::string& variable, const std::string& value) {
    body += "            " + type + " " + variable + " = const()[name = string(\"" + variable + "\"), val = " + value +
            "];\n";
    return *this;
}

MilFunction& MilFunction::statement(const std::string& call, const std::string& statementName) {
    body += "            " + call + "[name = string(\"" + statementName + "\")];\n";
    return *this;
}

MilFunction& MilFunction::output(const std::string& variable) {
    outputs.push_back(variable);
    return *this;
}

MilFunction& MilFunction::filled(const std::vector<std::int64_t>& shape, const std::string& variable, double value) {
    // Emits two statements, so the name variable + "_shape" is taken as well. For {1, 1, 32} that
    // constant has the type tensor<int32, [3]>.
    constant(int32({static_cast<std::int64_t>(shape.size())}), variable + "_shape", ints(shape));
    return op(fp32(shape), variable, "fill(shape = " + variable + "_shape, value = " + fp32Value(value) + ")");
}

std::string programText(const std::vector<MilFunction>& functions, const std::string& opset) {
    std::string text = "program(1.3)\n{\n";
    for (const MilFunction& function : functions) {
        text += "    func " + function.name + "<" + opset + ">(";
        // The separator goes before every item but the first, so an empty list leaves bare
        // parentheses.
        for (std::size_t i = 0; i < function.inputs.size(); ++i) text += (i > 0 ? ", " : "") + function.inputs[i];
        text += ") {\n" + function.body + "        } -> (";
        for (std::size_t i = 0; i < function.outputs.size(); ++i) text += (i > 0 ? ", " : "") + function.outputs[i];
        text += ");\n";
    }
    return text + "}\n";
}

} // namespace korvane::pockettts::testing
