/*
 * Sends a one-operation relu model through `compatPrediction` to show that input, options and
 * errors all pass through it.
 */
#include "Korvane/ML/CompatPrediction.h"

#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModelError.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using namespace platform::coreml;

TEST(CompatPredictionTest, ReturnsTheModelsResultOrError) {
    platform::testing::TemporaryDirectory folder;
    const auto bundle = platform::coreml::testing::TestBundleWriter(R"(program(1.3)
{
    func main<ios17>(tensor<fp32, [3]> x) {
            tensor<fp32, [3]> y = relu(x = x)[name = string("y")];
        } -> (y);
})")
                            .write(folder.path());
    const MLModel model(bundle);
    auto x = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{3}, MLMultiArrayDataType::float32);
    x->setValue(0, -1);
    x->setValue(1, 2);
    auto backing = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{3}, MLMultiArrayDataType::float32);
    MLPredictionOptions options;
    // The caller supplies the array for output "y". The comparison of addresses below demands that
    // the result holds this very array, as equal values in a copy would not show that the options
    // were honoured.
    options.outputBackings["y"] = backing;
    const auto result = compatPrediction(model, MLDictionaryFeatureProvider({{"x", x}}), options);
    EXPECT_EQ(result->featureValue("y")->multiArrayValue().get(), backing.get());
    // Relu replaces negative values by zero, so -1 becomes 0 and 2 stays 2.
    EXPECT_EQ(backing->value(0), 0.0);
    EXPECT_EQ(backing->value(1), 2.0);
    // The model needs "x" and the dictionary is empty, so the model's error has to reach the
    // caller.
    EXPECT_THROW(compatPrediction(model, MLDictionaryFeatureProvider(MLDictionaryFeatureProvider::Dictionary{}), {}),
                 MLModelError);
}

} // namespace
} // namespace korvane
