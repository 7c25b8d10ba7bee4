/*
 * Checks that chaining takes one named output of a provider and offers the same array, by address,
 * as the single input of the next model. A missing output gives no provider.
 */
#include "Korvane/ML/ZeroCopyFeatureProvider.h"

#include "platform/coreml/MLDictionaryFeatureProvider.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

TEST(ZeroCopyFeatureProviderTest, ChainHandsOneOutputOnUnderTheNextInputName) {
    const auto output = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2}, MLMultiArrayDataType::float32);
    const auto other = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2}, MLMultiArrayDataType::float32);
    const platform::coreml::MLDictionaryFeatureProvider previous({{"embedding", output}, {"other", other}});

    const auto chained = ZeroCopyFeatureProvider::chain(previous, "embedding", "input");
    ASSERT_TRUE(chained.has_value());
    // The previous provider's second output, "other", does not come along: only the requested one
    // is handed on.
    EXPECT_EQ(chained->featureNames(), (std::set<std::string>{"input"}));
    // Shared, not copied.
    EXPECT_EQ(chained->featureValue("input")->multiArrayValue().get(), output.get());
    // The old name is gone; the array answers to its new name alone.
    EXPECT_FALSE(chained->featureValue("embedding").has_value());

    EXPECT_FALSE(ZeroCopyFeatureProvider::chain(previous, "missing", "input").has_value());
}

} // namespace
} // namespace korvane
