#pragma once

#include "platform/coreml/MLMultiArrayDataType.h"
#include "platform/coreml/program/MilDataType.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::coreml::testing {

using WeightDataType = program::MilDataType;

// Writes small compiled ML-program bundles for tests: `model.mil` from the
// given program text, a valid `weights/weight.bin` holding the named
// arrays, a `metadata.json` describing every function's inputs, outputs and
// states as the program declares them, and placeholder `coremldata.bin`
// files.
//
// In the program text, "{{name}}" stands for the weight literal of the array
// added under that name, e.g.
//     tensor<fp16, [3, 4]> w = const()[name = string("w"), val = {{w}}];
class TestBundleWriter {
public:
    explicit TestBundleWriter(std::string programText);

    // A constant output of a canned program.
    struct CannedOutput {
        std::string name;
        WeightDataType dataType = WeightDataType::fp32;
        std::vector<std::int64_t> shape;
        std::vector<double> values;
    };
    // A program that declares `inputs` (its parameter list as a program
    // text writes it, e.g. "tensor<fp32, [1, 4]> x") and answers `outputs`
    // whatever it is given: for tests of what a caller does with what a
    // damaged model may answer (not-a-number, infinities, empty or
    // misshapen tensors, another element type).
    static TestBundleWriter canned(std::string_view inputs, const std::vector<CannedOutput>& outputs,
                                   std::string_view opset = "ios18");

    // Stores `values` (row-major) as a blob of `dataType` with `shape`.
    // Throws std::invalid_argument for a value the type cannot hold or a
    // count that does not match the shape.
    TestBundleWriter& addWeight(std::string name, WeightDataType dataType, std::vector<std::int64_t> shape,
                                std::vector<double> values);
    // Stores data already encoded as the weight file holds it (little-endian
    // elements, sub-byte values packed), without a copy through doubles:
    // for weights of realistic size.
    TestBundleWriter& addEncodedWeight(std::string name, WeightDataType dataType, std::vector<std::int64_t> shape,
                                       std::vector<std::byte> bytes);
    // Replaces the program text, for a program written after its weights.
    TestBundleWriter& setProgramText(std::string programText);
    // The function a multifunction bundle loads by default.
    TestBundleWriter& setDefaultFunctionName(std::string name);
    // Describes a function input or output with another multi-array type
    // than the program's (e.g. Float32 for an fp16 input).
    TestBundleWriter& setFeatureDataType(std::string featureName, MLMultiArrayDataType dataType);
    // Replaces the generated metadata.json text.
    TestBundleWriter& setMetadataJson(std::string json);

    // The program text with every placeholder replaced.
    std::string programText() const;
    // Writes `<folder>/<modelName>.mlmodelc` and returns its path.
    std::filesystem::path write(const std::filesystem::path& folder, std::string_view modelName = "Model") const;
    // Writes the weight file alone (a header-only one without weights).
    void writeWeightFile(const std::filesystem::path& path) const;

private:
    struct Weight {
        std::string name;
        WeightDataType dataType;
        std::vector<std::int64_t> shape;
        std::vector<std::byte> bytes;
        std::uint64_t paddingBits = 0;
        std::uint64_t recordOffset = 0;
    };

    std::string metadataJson(const std::string& program) const;
    TestBundleWriter& store(Weight weight);

    std::string programText_;
    std::vector<Weight> weights_;
    std::uint64_t nextRecordOffset_ = 64;
    std::optional<std::string> defaultFunctionName_;
    std::vector<std::pair<std::string, MLMultiArrayDataType>> featureTypes_;
    std::optional<std::string> metadataJson_;
};

} // namespace platform::coreml::testing
