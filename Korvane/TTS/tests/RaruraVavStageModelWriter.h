#pragma once

#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/coreml/testing/TestPackageWriter.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvane::testing {

using platform::coreml::testing::TestBundleWriter;
using platform::coreml::testing::TestPackageWriter;
using platform::coreml::testing::WeightDataType;

struct Output {
    std::string name;
    std::vector<std::int64_t> shape;
    std::vector<double> values;
};

inline std::vector<double> filledWith(std::int64_t count, double value) {
    return std::vector<double>(static_cast<std::size_t>(count), value);
}

inline std::string dims(const std::vector<std::int64_t>& shape) {
    std::string text;
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text;
}

// A model that ignores its inputs and returns fixed half-precision tensors
// (as the real graphs do), so that a test scripts durations, frame counts and
// which outputs exist.
inline void writeModel(const std::filesystem::path& folder, const std::string& name, const std::string& inputs,
                       const std::vector<Output>& outputs, bool asPackage = false) {
    std::string body;
    std::string names;
    for (const auto& output : outputs) {
        body += "            tensor<fp16, [" + dims(output.shape) + "]> " + output.name +
                " = const()[name = string(\"" + output.name + "\"), val = {{" + output.name + "}}];\n";
        names += (names.empty() ? "" : ", ") + output.name;
    }
    TestBundleWriter writer("program(1.3)\n{\n    func main<ios18>(" + inputs + ") {\n" + body + "        } -> (" +
                            names + ");\n}\n");
    if (asPackage) {
        TestPackageWriter package(writer.programText());
        for (const auto& output : outputs)
            package.addWeight(output.name, WeightDataType::fp16, output.shape, output.values);
        package.write(folder, name);
        return;
    }
    for (const auto& output : outputs) writer.addWeight(output.name, WeightDataType::fp16, output.shape, output.values);
    writer.write(folder, name);
}

} // namespace korvane::testing
