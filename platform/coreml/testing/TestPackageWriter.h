#pragma once

#include "platform/coreml/MLMultiArrayDataType.h"
#include "platform/coreml/testing/TestBundleWriter.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::coreml::testing {

// Writes small uncompiled model packages for tests, from the same program
// text as TestBundleWriter (with "{{name}}" weight placeholders): the text is
// parsed and encoded as a protobuf model holding an ML program, with a
// description of every function's inputs, outputs and states as the program
// declares them, next to `Manifest.json` and `weights/weight.bin`.
//
// Flexible inputs are described as a package describes them (a range per
// dimension or enumerated shapes, with a default shape); the program should
// then declare those dimensions unknown ("?").
class TestPackageWriter {
public:
    using Dims = std::vector<std::int64_t>;

    explicit TestPackageWriter(std::string programText);

    TestPackageWriter& addWeight(std::string name, WeightDataType dataType, std::vector<std::int64_t> shape,
                                 std::vector<double> values);
    TestPackageWriter& addEncodedWeight(std::string name, WeightDataType dataType, std::vector<std::int64_t> shape,
                                        std::vector<std::byte> bytes);
    TestPackageWriter& setDefaultFunctionName(std::string name);
    // Describes a feature with another multi-array type than the program
    // declares (any raw value may be cast to the type).
    TestPackageWriter& setFeatureDataType(std::string featureName, MLMultiArrayDataType dataType);
    // Describes a feature with another shape than the program declares;
    // an empty shape describes none.
    TestPackageWriter& setFeatureShape(std::string featureName, Dims shape);
    // [lower, upper] per dimension, upper -1 for unbounded.
    TestPackageWriter& setShapeRange(std::string input, std::vector<std::pair<std::int64_t, std::int64_t>> ranges,
                                     Dims defaultShape);
    TestPackageWriter& setEnumeratedShapes(std::string input, std::vector<Dims> shapes, Dims defaultShape);
    TestPackageWriter& setOptional(std::string input);
    TestPackageWriter& setUserDefinedMetadata(std::string key, std::string value);
    TestPackageWriter& setAuthor(std::string author);
    // Adds fields no reader of this format knows, of every wire type, as a
    // newer writer might: before and after the model's own fields (numbers
    // 11 and 4001) and inside the description, its features, the program,
    // its functions, blocks and operations.
    TestPackageWriter& addUnknownFields();

    // The protobuf model file's bytes.
    std::string modelFileBytes() const;
    // Writes `<folder>/<modelName>.mlpackage` and returns its path.
    std::filesystem::path write(const std::filesystem::path& folder, std::string_view modelName = "Model") const;
    // Writes a bare `<folder>/<modelName>.mlmodel` (no weight file).
    std::filesystem::path writeModelFile(const std::filesystem::path& folder,
                                         std::string_view modelName = "Model") const;

private:
    struct Flexibility {
        std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
        std::vector<Dims> shapes;
        Dims defaultShape;
    };

    TestBundleWriter bundle_;
    std::optional<std::string> defaultFunctionName_;
    std::vector<std::pair<std::string, MLMultiArrayDataType>> featureTypes_;
    std::map<std::string, Dims> featureShapes_;
    std::map<std::string, Flexibility> flexible_;
    std::vector<std::string> optional_;
    std::map<std::string, std::string> userDefined_;
    std::string author_;
    bool unknownFields_ = false;
};

} // namespace platform::coreml::testing
