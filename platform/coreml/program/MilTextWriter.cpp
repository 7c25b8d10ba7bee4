/*
 * Turns a parsed program back into text by walking its tree. printMilProgram writes the version
 * line, the function signatures and the closing outputs, and hands each body to a Printer, whose
 * block and operation methods call each other to reach nested blocks. Types and literals are built
 * as returned strings, while statements are appended to one shared output string. A single flag,
 * set from the program's version before anything is printed, decides how rank-0 types are spelled
 * throughout.
 */
#include "platform/coreml/program/MilTextWriter.h"

#include <cmath>
#include <cstdio>

namespace platform::coreml::program {
namespace {

class Printer {
public:
    explicit Printer(bool shortScalars) : shortScalars_(shortScalars) {}

    // Recurses through wrapped types. The at() calls make a state, list or dict type without its
    // element types throw std::out_of_range instead of reading past the vector.
    std::string type(const MilType& type) const {
        switch (type.kind) {
        case MilType::Kind::tensor: {
            const std::string name(milDataTypeName(type.dataType));
            // An empty shape gives just the element type's name in the short form; otherwise dims
            // returns "[]" and the result is tensor<name, []>.
            if (type.shape.empty() && shortScalars_) return name;
            return "tensor<" + name + ", " + dims(type.shape) + ">";
        }
        case MilType::Kind::state:
            return "state<" + this->type(type.elements.at(0)) + ">";
        case MilType::Kind::list:
            return "list<" + this->type(type.elements.at(0)) + ", " +
                   (type.listLength < 0 ? std::string("?") : std::to_string(type.listLength)) + ">";
        case MilType::Kind::tuple: {
            std::string text = "tuple<";
            for (std::size_t i = 0; i < type.elements.size(); ++i)
                text += (i > 0 ? ", " : "") + this->type(type.elements[i]);
            return text + ">";
        }
        case MilType::Kind::dict:
            return "dict<" + this->type(type.elements.at(0)) + ", " + this->type(type.elements.at(1)) + ">";
        }
        return {};
    }

    std::string literal(const MilLiteral& literal) const {
        return type(literal.type) + "(" + value(literal.value, literal.type) + ")";
    }

    // The type travels down with the value because a scalar alone does not settle its spelling:
    // the integer 1 prints as 1 in an integer tensor but as a hexadecimal float in a
    // floating-point one.
    std::string value(const MilValue& value, const MilType& type) const {
        switch (value.kind) {
        case MilValue::Kind::scalar:
            return scalar(value.scalar, type);
        case MilValue::Kind::list: {
            // A list literal's elements carry the element type; a tensor's
            // nested lists keep the tensor's.
            const MilType& element = type.kind == MilType::Kind::list ? type.elements.at(0) : type;
            std::string text = "[";
            for (std::size_t i = 0; i < value.elements.size(); ++i)
                text += (i > 0 ? ", " : "") + this->value(value.elements[i], element);
            return text + "]";
        }
        case MilValue::Kind::tuple: {
            std::string text = "(";
            // Items beyond the type's element count are printed with the tuple type itself, which
            // keeps the index in bounds.
            for (std::size_t i = 0; i < value.elements.size(); ++i)
                text += (i > 0 ? ", " : "") +
                        this->value(value.elements[i], i < type.elements.size() ? type.elements[i] : type);
            return text + ")";
        }
        case MilValue::Kind::dict: {
            const MilType& keyType = type.elements.size() == 2 ? type.elements[0] : type;
            const MilType& valueType = type.elements.size() == 2 ? type.elements[1] : type;
            std::string text = "{";
            // Keys and values alternate, so the step is two: k1, v1, k2, v2 prints as {{k1, v1},
            // {k2, v2}}.
            for (std::size_t i = 0; i + 1 < value.elements.size(); i += 2)
                text += (i > 0 ? ", {" : "{") + this->value(value.elements[i], keyType) + ", " +
                        this->value(value.elements[i + 1], valueType) + "}";
            return text + "}";
        }
        case MilValue::Kind::blob: {
            // These two types are spelled by hand, so they must follow the same flag as type().
            const std::string stringType = shortScalars_ ? "string" : "tensor<string, []>";
            const std::string offsetType = shortScalars_ ? "uint64" : "tensor<uint64, []>";
            return "BLOBFILE(path = " + stringType + "(" + quoted(value.blob.path) + "), offset = " + offsetType + "(" +
                   std::to_string(value.blob.offset) + "))";
        }
        }
        return {};
    }

    std::string namedValues(const std::vector<MilNamedValue>& values) const {
        std::string text;
        for (std::size_t i = 0; i < values.size(); ++i)
            text += (i > 0 ? ", " : "") + type(values[i].type) + " " + values[i].name;
        return text;
    }

    std::string attributes(const std::vector<MilAttribute>& attributes) const {
        // operation appends this result unconditionally, so an empty list must give no text rather
        // than "[]".
        if (attributes.empty()) return {};
        std::string text = "[";
        for (std::size_t i = 0; i < attributes.size(); ++i)
            text += (i > 0 ? ", " : "") + attributes[i].name + " = " + literal(attributes[i].value);
        return text + "]";
    }

    void block(const MilBlock& block, const std::string& indent, std::string& out) const {
        for (const auto& operation : block.operations) this->operation(operation, indent, out);
    }

    void operation(const MilOperation& operation, const std::string& indent, std::string& out) const {
        out += indent;
        if (!operation.outputs.empty()) out += namedValues(operation.outputs) + " = ";
        out += operation.type + "(";
        for (std::size_t i = 0; i < operation.arguments.size(); ++i) {
            const MilArgument& argument = operation.arguments[i];
            out += (i > 0 ? ", " : "") + argument.name + " = ";
            // One plain item prints as x = a, a one-item tuple as x = (a) and an empty argument as
            // x = (). The size test adds the parentheses even when isTuple is false.
            const bool tuple = argument.isTuple || argument.items.size() != 1;
            if (tuple) out += "(";
            for (std::size_t j = 0; j < argument.items.size(); ++j) {
                out += j > 0 ? ", " : "";
                // A bare string is a variable name and goes out unquoted; a string constant
                // arrives as a MilLiteral and gets its type and quotes.
                if (const auto* name = std::get_if<std::string>(&argument.items[j]))
                    out += *name;
                else
                    out += literal(std::get<MilLiteral>(argument.items[j]));
            }
            if (tuple) out += ")";
        }
        out += ")" + attributes(operation.attributes);
        for (const auto& nested : operation.blocks) {
            // An operation at indent 12 puts its block's braces at 16 and the nested statements at
            // 20. The semicolon waits until after the last block because the blocks belong to the
            // same statement.
            out += "\n" + indent + "    ";
            if (!nested.inputs.empty()) out += "(" + namedValues(nested.inputs) + ") ";
            out += "{\n";
            block(nested, indent + "        ", out);
            out += indent + "    } -> (" + names(nested.outputs) + ")";
        }
        out += ";\n";
    }

    static std::string names(const std::vector<std::string>& names) {
        std::string text;
        for (std::size_t i = 0; i < names.size(); ++i) text += (i > 0 ? ", " : "") + names[i];
        return text;
    }

private:
    static std::string dims(const std::vector<std::int64_t>& shape) {
        std::string text = "[";
        // The shape {1, -1, 8} gives [1, ?, 8].
        for (std::size_t i = 0; i < shape.size(); ++i)
            text += (i > 0 ? ", " : "") + (shape[i] < 0 ? std::string("?") : std::to_string(shape[i]));
        return text + "]";
    }

    static std::string quoted(const std::string& text) {
        std::string result = "\"";
        for (const char c : text) {
            // The backslash needs escaping too, or one at the end of the text would swallow the
            // closing quote.
            if (c == '"' || c == '\\') result += '\\';
            result += c;
        }
        return result + "\"";
    }

    static std::string real(double value) {
        // Non-finite values are handled before snprintf, whose spelling of a NaN can vary between
        // platforms.
        if (std::isnan(value)) return "nan";
        if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
        char buffer[64];
        // Hexadecimal digits carry the double's bits without decimal rounding, and even the
        // longest finite value fits the buffer easily.
        std::snprintf(buffer, sizeof buffer, "%a", value);
        return buffer;
    }

    static std::string scalar(const MilScalar& scalar, const MilType& type) {
        // Integers stored for a floating-point tensor are converted to double first, which is
        // exact up to a magnitude of 2^53. A stored double prints as hexadecimal whatever the type
        // says.
        const bool floating = type.kind == MilType::Kind::tensor && isFloatingPoint(type.dataType);
        if (const auto* i = std::get_if<std::int64_t>(&scalar))
            return floating ? real(static_cast<double>(*i)) : std::to_string(*i);
        if (const auto* u = std::get_if<std::uint64_t>(&scalar))
            return floating ? real(static_cast<double>(*u)) : std::to_string(*u);
        if (const auto* d = std::get_if<double>(&scalar)) return real(*d);
        if (const auto* b = std::get_if<bool>(&scalar)) return *b ? "true" : "false";
        return quoted(std::get<std::string>(scalar));
    }

    bool shortScalars_;
};

} // namespace

std::string printMilProgram(const MilProgram& program) {
    // Any version but "1.0" selects the short form, including an empty one, which is printed as
    // "1.3" below.
    const bool shortScalars = program.version != "1.0";
    const Printer printer(shortScalars);
    std::string out = "program(" + (program.version.empty() ? std::string("1.3") : program.version) + ")\n";
    if (!program.attributes.empty()) out += printer.attributes(program.attributes) + "\n";
    out += "{\n";
    for (const auto& function : program.functions) {
        out += "    func " + function.name + "<" + function.opset + ">(" + printer.namedValues(function.inputs) + ") ";
        if (!function.attributes.empty()) out += printer.attributes(function.attributes) + " ";
        out += "{\n";
        printer.block(function.body, "            ", out);
        out += "        } -> (" + Printer::names(function.body.outputs) + ");\n";
    }
    return out + "}\n";
}

} // namespace platform::coreml::program
