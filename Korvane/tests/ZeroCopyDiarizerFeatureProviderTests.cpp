/*
 * Checks that the provider serves the very arrays it was given, under the names it was given, by
 * comparing their addresses. The same holds when an output of one model is chained into the next
 * model's inputs and when waveforms and masks are paired into a batch.
 */
#include "Korvane/ML/ZeroCopyDiarizerFeatureProvider.h"

#include "platform/coreml/MLDictionaryFeatureProvider.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// Each call makes a separate array, so equal addresses prove that an array was passed on and not
// copied.
std::shared_ptr<MLMultiArray> array() {
    return std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2}, MLMultiArrayDataType::float32);
}

TEST(ZeroCopyDiarizerFeatureProviderTest, ServesItsFeaturesWithoutCopying) {
    const auto a = array();
    const ZeroCopyDiarizerFeatureProvider provider({{"a", MLFeatureValue(a)}});
    EXPECT_EQ(provider.featureNames(), (std::set<std::string>{"a"}));
    EXPECT_EQ(provider.featureValue("a")->multiArrayValue().get(), a.get());
    EXPECT_FALSE(provider.featureValue("b").has_value());
}

TEST(ZeroCopyDiarizerFeatureProviderTest, ChainPassesAnOutputOnUnderANewName) {
    const auto output = array();
    const auto extra = array();
    const platform::coreml::MLDictionaryFeatureProvider previous({{"embedding", output}});
    // The extras also hold an "input"; the address check below shows that the chained output wins
    // over it, while "mask" is added beside it.
    const auto chained = ZeroCopyDiarizerFeatureProvider::chain(
        previous, "embedding", "input", {{"input", MLFeatureValue(extra)}, {"mask", MLFeatureValue(extra)}});
    ASSERT_TRUE(chained.has_value());
    EXPECT_EQ(chained->featureNames(), (std::set<std::string>{"input", "mask"}));
    EXPECT_EQ(chained->featureValue("input")->multiArrayValue().get(), output.get());
    // An output name the previous provider lacks gives no provider at all, rather than one without
    // that input.
    EXPECT_FALSE(ZeroCopyDiarizerFeatureProvider::chain(previous, "missing", "input", {}).has_value());
}

TEST(ZeroCopyDiarizerFeatureProviderTest, BatchProviderPairsAsManyAsTheShorterList) {
    const std::vector waveforms{array(), array(), array()};
    const std::vector masks{array(), array()};
    const auto providers = ZeroCopyDiarizerFeatureProvider::batchProvider(waveforms, masks);
    // Three waveforms and two masks give two pairs; the third waveform is left out.
    ASSERT_EQ(providers.size(), 2u);
    EXPECT_EQ(providers[1].featureValue("waveform")->multiArrayValue().get(), waveforms[1].get());
    EXPECT_EQ(providers[1].featureValue("mask")->multiArrayValue().get(), masks[1].get());
}

} // namespace
} // namespace korvane
