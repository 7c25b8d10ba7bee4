#pragma once

#include "platform/coreml/program/MilProgram.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::coreml::package {

// One input, output or state as a model's description gives it.
struct PackageFeature {
    std::string name;
    std::string shortDescription;
    bool isState = false;
    bool isOptional = false;
    // The raw multi-array data type (65568 = Float32, ...).
    std::int32_t dataType = 0;
    // The fixed shape, or the default one of a flexible input; may be empty.
    std::vector<std::int64_t> shape;
    // [lower, upper] per dimension; an upper bound below zero is unbounded.
    std::vector<std::pair<std::int64_t, std::int64_t>> shapeRange;
    std::vector<std::vector<std::int64_t>> enumeratedShapes;

    bool isFlexible() const { return !shapeRange.empty() || !enumeratedShapes.empty(); }
};

struct PackageFunctionDescription {
    std::string name;
    std::vector<PackageFeature> inputs;
    std::vector<PackageFeature> outputs;
    std::vector<PackageFeature> states;
};

// A decoded model file: its description and the ML program it holds, in the
// runtime's own program structure.
struct ModelFileContents {
    std::int64_t specificationVersion = 0;
    bool isUpdatable = false;
    std::vector<PackageFeature> inputs;
    std::vector<PackageFeature> outputs;
    std::vector<PackageFeature> states;
    std::vector<PackageFunctionDescription> functions;
    std::string defaultFunctionName;
    std::string shortDescription;
    std::string versionString;
    std::string author;
    std::string license;
    std::map<std::string, std::string> userDefined;
    program::MilProgram program;

    // Decodes the bytes of a model file, which come from outside: every
    // length, count and nesting depth is checked before use, and names that
    // would change the program's text are refused. Throws ModelPackageError
    // naming what is wrong, or naming the model type when it is not an ML
    // program.
    static ModelFileContents decode(std::string_view bytes);
};

} // namespace platform::coreml::package
