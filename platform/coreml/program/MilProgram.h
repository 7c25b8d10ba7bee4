#pragma once

#include "platform/coreml/program/MilDataType.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

// The parsed form of a `model.mil` program text: a syntax tree with nothing
// resolved yet. Names are kept as written; dataflow is bound by the loader.
namespace platform::coreml::program {

constexpr std::int64_t unknownDimension = -1;

struct MilType {
    enum class Kind { tensor, state, list, tuple, dict };
    Kind kind = Kind::tensor;
    // tensor: element type and shape (unknownDimension for "?"); an empty
    // shape is a rank-0 tensor.
    MilDataType dataType = MilDataType::fp32;
    std::vector<std::int64_t> shape;
    // state: the wrapped tensor type; list: the element type; tuple: the
    // element types; dict: key and value types.
    std::vector<MilType> elements;
    // list: the length, or unknownDimension.
    std::int64_t listLength = unknownDimension;

    bool isTensor() const { return kind == Kind::tensor; }
    std::size_t rank() const { return shape.size(); }
    bool operator==(const MilType&) const = default;
};

using MilScalar = std::variant<std::int64_t, std::uint64_t, double, bool, std::string>;

struct MilBlobReference {
    std::string path;
    std::uint64_t offset = 0;
    bool operator==(const MilBlobReference&) const = default;
};

// A literal's value as written: a scalar, a bracketed list, a parenthesised
// tuple, a braced dict (its pairs flattened to key, value, key, value, ...)
// or a weight-file reference.
struct MilValue {
    enum class Kind { scalar, list, tuple, dict, blob };
    Kind kind = Kind::scalar;
    MilScalar scalar;
    std::vector<MilValue> elements;
    MilBlobReference blob;
    bool operator==(const MilValue&) const = default;
};

struct MilLiteral {
    MilType type;
    MilValue value;
    bool operator==(const MilLiteral&) const = default;
};

// One item of an argument: a variable name or a literal.
using MilArgumentItem = std::variant<std::string, MilLiteral>;

struct MilArgument {
    std::string name;
    // One item unless the argument was written as a parenthesised tuple.
    std::vector<MilArgumentItem> items;
    bool isTuple = false;
};

struct MilAttribute {
    std::string name;
    MilLiteral value;
};

struct MilNamedValue {
    MilType type;
    std::string name;
};

struct MilOperation;

struct MilBlock {
    std::vector<MilNamedValue> inputs;
    std::vector<MilOperation> operations;
    std::vector<std::string> outputs;
};

struct MilOperation {
    std::vector<MilNamedValue> outputs;
    std::string type;
    std::vector<MilArgument> arguments;
    std::vector<MilAttribute> attributes;
    std::vector<MilBlock> blocks;
    int line = 0;

    const MilArgument* argument(std::string_view name) const {
        for (const auto& argument : arguments)
            if (argument.name == name) return &argument;
        return nullptr;
    }
    const MilAttribute* attribute(std::string_view name) const {
        for (const auto& attribute : attributes)
            if (attribute.name == name) return &attribute;
        return nullptr;
    }
};

struct MilFunction {
    std::string name;
    std::string opset;
    std::vector<MilNamedValue> inputs;
    std::vector<MilAttribute> attributes;
    MilBlock body;
    int line = 0;
};

struct MilProgram {
    std::string version;
    std::vector<MilAttribute> attributes;
    std::vector<MilFunction> functions;

    const MilFunction* function(std::string_view name) const {
        for (const auto& function : functions)
            if (function.name == name) return &function;
        return nullptr;
    }
};

} // namespace platform::coreml::program
