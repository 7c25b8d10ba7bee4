#pragma once

#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/foundation/ProcessMemoryUsage.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace platform::coreml::testsupport {

inline std::shared_ptr<MLMultiArray> makeArray(std::vector<std::int64_t> shape, const std::vector<double>& values,
                                               MLMultiArrayDataType dataType = MLMultiArrayDataType::float32) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), dataType);
    for (std::size_t i = 0; i < values.size(); ++i) array->setValue(static_cast<std::int64_t>(i), values[i]);
    return array;
}

// `count` values drawn evenly from [low, high), the same for the same seed.
inline std::vector<double> uniformValues(std::size_t count, double low, double high, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> distribution(low, high);
    std::vector<double> values(count);
    for (auto& value : values) value = distribution(generator);
    return values;
}

// `count` whole numbers drawn evenly from [low, high], the same for the same
// seed: int8 or uint8 weight data.
inline std::vector<double> integers(std::size_t count, int low, int high, std::uint32_t seed) {
    std::vector<double> values = uniformValues(count, low, high + 1, seed);
    for (auto& value : values) value = std::floor(value);
    return values;
}

// This process's resident memory ("VmRSS").
inline std::int64_t residentKilobytes() {
    const auto usage = platform::foundation::queryProcessMemoryUsage();
    return usage ? static_cast<std::int64_t>(usage->residentBytes / 1024) : 0;
}

// Resident kilobytes of this process's mappings of the file at `path`.
inline std::int64_t mappedResidentKilobytes(const std::filesystem::path& path) {
    const std::string name = std::filesystem::canonical(path).string();
    return static_cast<std::int64_t>(
        platform::foundation::residentBytesOfMappings([&](std::string_view mapped) { return mapped == name; }) / 1024);
}

// The highest resident memory since the last `resetPeakResidentMemory`.
inline std::int64_t peakResidentKilobytes() {
    const auto usage = platform::foundation::queryProcessMemoryUsage();
    return usage ? static_cast<std::int64_t>(usage->peakResidentBytes / 1024) : 0;
}

inline std::vector<double> valuesOf(const MLMultiArray& array) {
    std::vector<double> values;
    for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(array.value(i));
    return values;
}

inline std::shared_ptr<MLMultiArray> outputOf(const MLFeatureProvider& provider, const std::string& name) {
    const auto value = provider.featureValue(name);
    if (!value) return nullptr;
    return value->multiArrayValue();
}

// Flexible-shape information for an input "ids" of shape [1, 4] that may
// take any shape from [1, 2] to [1, 8].
inline const std::string rangeAttribute =
    "[FlexibleShapeInformation = tuple<tuple<string, dict<string, tensor<int32, [?]>>>, tuple<string, dict<string, "
    "list<tensor<int32, [2]>, ?>>>>(((\"DefaultShapes\", {{\"ids\", [1, 4]}}), (\"RangeDims\", {{\"ids\", [[1, 1], "
    "[2, 8]]}})))]";

// One operation line of a program body, indented as the body's lines are.
inline std::string line(const std::string& text, int indent = 12) {
    return std::string(static_cast<std::size_t>(indent), ' ') + text + "\n";
}

// "program(1.3) { func main<opset>(inputs) { body } -> (outputs); }"
inline std::string singleFunctionProgram(const std::string& inputs, const std::string& body, const std::string& outputs,
                                         const std::string& opset = "ios17") {
    return "program(1.3)\n{\n    func main<" + opset + ">(" + inputs + ") {\n" + body + "        } -> (" + outputs +
           ");\n}\n";
}

} // namespace platform::coreml::testsupport
