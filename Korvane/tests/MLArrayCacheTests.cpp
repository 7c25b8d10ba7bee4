/*
 * Checks the cache that keeps multi-arrays for reuse. Arrays are kept apart by shape and data
 * type, handed back most recent first, and not cleared in between, so a borrower must not count on
 * zeros. The number kept is limited to 100, shared evenly among the keys in use. Prewarming fills
 * the cache ahead of time within the same limit.
 */
#include "Korvane/ML/MLArrayCache.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

TEST(MLArrayCacheTest, ReturnedArraysComeBackWithTheirOldContents) {
    MLArrayCache cache;
    const auto fresh = cache.getArray({1, 3, 250}, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < fresh->count(); ++i) ASSERT_EQ(fresh->value(i), 0.0);
    // Rows of 250 values are padded to 256, so the next stride is 3 * 256 = 768.
    EXPECT_EQ(fresh->strides(), (std::vector<std::int64_t>{768, 256, 1}));
    fresh->setValue(5, 9);
    cache.returnArray(fresh);
    const auto again = cache.getArray({1, 3, 250}, MLMultiArrayDataType::float32);
    // The test still holds its own reference to fresh, so its address cannot have been reused for
    // a new array and equal pointers mean the same object.
    EXPECT_EQ(again.get(), fresh.get());
    EXPECT_EQ(again->value(5), 9.0);
    // Another data type is another key.
    cache.returnArray(again);
    EXPECT_NE(cache.getArray({1, 3, 250}, MLMultiArrayDataType::float16).get(), fresh.get());
}

TEST(MLArrayCacheTest, OneKeyKeeps100AndDropsThe101st) {
    MLArrayCache cache;
    std::vector<std::shared_ptr<MLMultiArray>> arrays;
    // All 101 are taken before one is returned; otherwise the cache would hand the same array out
    // again.
    for (int i = 0; i < 101; ++i) arrays.push_back(cache.getArray({4}, MLMultiArrayDataType::float32));
    for (const auto& array : arrays) cache.returnArray(array);
    EXPECT_EQ(cache.cachedCount({4}, MLMultiArrayDataType::float32), 100u);
    // The most recently returned comes back first; the 101st is gone.
    EXPECT_EQ(cache.getArray({4}, MLMultiArrayDataType::float32).get(), arrays[99].get());
}

TEST(MLArrayCacheTest, FourKeysShareTheBudgetAt25Each) {
    MLArrayCache cache;
    for (const std::int64_t size : {1, 2, 3})
        cache.returnArray(
            std::make_shared<MLMultiArray>(std::vector<std::int64_t>{size}, MLMultiArrayDataType::float32));
    // The cache also accepts arrays it did not make. Of these 30, the last five exceed the share
    // and are dropped.
    for (int i = 0; i < 30; ++i)
        cache.returnArray(std::make_shared<MLMultiArray>(std::vector<std::int64_t>{4}, MLMultiArrayDataType::float32));
    // The first return adds the fourth key; from then on each key's share is
    // 100 / 4 = 25.
    EXPECT_EQ(cache.cachedCount({4}, MLMultiArrayDataType::float32), 25u);
}

TEST(MLArrayCacheTest, PrewarmSharesTheBudgetAmongPairs) {
    struct Case {
        int pairs;
        std::size_t perPair;
    };
    // The counts follow the smaller of 5 and 100 / pairs in whole numbers: one pair gets 5, 30
    // pairs get 3 each, and 101 pairs get 0.
    for (const auto& testCase : std::vector<Case>{{1, 5}, {30, 3}, {101, 0}}) {
        MLArrayCache cache;
        std::vector<std::pair<std::vector<std::int64_t>, MLMultiArrayDataType>> shapes;
        for (int i = 0; i < testCase.pairs; ++i) shapes.push_back({{1, i + 1}, MLMultiArrayDataType::float32});
        cache.prewarm(shapes);
        for (const auto& [shape, dataType] : shapes) EXPECT_EQ(cache.cachedCount(shape, dataType), testCase.perPair);
    }
}

// A negative dimension makes the first pair fail. The error must not leave prewarm or stop it from
// serving the pair that follows.
TEST(MLArrayCacheTest, PrewarmSkipsAPairWhoseArraysCannotBeMade) {
    MLArrayCache cache;
    cache.prewarm({{{2, -3}, MLMultiArrayDataType::float32}, {{2, 3}, MLMultiArrayDataType::int32}});
    EXPECT_EQ(cache.cachedCount({2, -3}, MLMultiArrayDataType::float32), 0u);
    EXPECT_EQ(cache.cachedCount({2, 3}, MLMultiArrayDataType::int32), 5u);
    cache.clear();
    EXPECT_EQ(cache.cachedCount({2, 3}, MLMultiArrayDataType::int32), 0u);
}

TEST(MLArrayCacheTest, SharedCacheIsOneObject) {
    EXPECT_EQ(&sharedMLArrayCache(), &sharedMLArrayCache());
}

} // namespace
} // namespace korvane
