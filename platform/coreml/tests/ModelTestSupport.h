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

// Where values that are not finite reach a product's outputs, compared
// with where they reach single precision's: NaN, +inf and -inf are kinds of
// their own, every finite value one kind.
enum class ValueKind { finite, nan, plusInfinity, minusInfinity };

inline ValueKind valueKindOf(double value) {
    if (std::isnan(value)) return ValueKind::nan;
    if (std::isinf(value)) return value > 0 ? ValueKind::plusInfinity : ValueKind::minusInfinity;
    return ValueKind::finite;
}

inline const char* valueKindName(ValueKind kind) {
    switch (kind) {
    case ValueKind::finite:
        return "finite";
    case ValueKind::nan:
        return "NaN";
    case ValueKind::plusInfinity:
        return "+inf";
    case ValueKind::minusInfinity:
        return "-inf";
    }
    return "?";
}

// Empty where every value of `values` is of the kind of the same value of
// `reference` (and the counts agree); else how many are not and the first
// few of them.
inline std::string kindMismatches(const std::vector<double>& values, const std::vector<double>& reference) {
    if (values.size() != reference.size())
        return std::to_string(values.size()) + " values against " + std::to_string(reference.size());
    std::string shown;
    std::size_t count = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const ValueKind kind = valueKindOf(values[i]), expected = valueKindOf(reference[i]);
        if (kind == expected) continue;
        if (++count <= 4)
            shown += "; value " + std::to_string(i) + " is " + valueKindName(kind) + " (" + std::to_string(values[i]) +
                     ") against " + valueKindName(expected);
    }
    if (count == 0) return {};
    return std::to_string(count) + " of " + std::to_string(values.size()) + " values of another kind" + shown;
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
