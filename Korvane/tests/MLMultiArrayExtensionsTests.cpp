/*
 * Checks filling, copying and prefetching of multi-arrays. Dense arrays and arrays with padded
 * rows are both used, since an element's logical index and its place in memory agree only in the
 * dense ones. Values are therefore read back by logical index, and raw memory is looked at only to
 * see that padding is left alone.
 */
#include "Korvane/ML/ANEMemoryUtils.h"
#include "Korvane/ML/MLMultiArrayExtensions.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

TEST(MLMultiArrayExtensionsTest, ResetDataFillsDenseAndPaddedArrays) {
    struct Case {
        std::vector<std::int64_t> shape;
        MLMultiArrayDataType dataType;
        bool padded;
        double value;
        double expected;
    };
    // An int32 array cuts the fraction off, so 7.9 becomes 7. The 0.1 in float64 must come back
    // exactly, which it would not after a detour through float32.
    const std::vector<Case> cases{
        {{2, 16}, MLMultiArrayDataType::float16, false, 0, 0},
        {{2, 16}, MLMultiArrayDataType::float16, false, 1, 1},
        {{2, 5}, MLMultiArrayDataType::float16, true, 1.5, 1.5},
        {{2, 5}, MLMultiArrayDataType::float32, false, -2.5, -2.5},
        {{2, 5}, MLMultiArrayDataType::float32, true, 0, 0},
        {{3}, MLMultiArrayDataType::int32, false, 7.9, 7},
        {{3}, MLMultiArrayDataType::float64, false, 0.1, 0.1},
    };
    for (const auto& testCase : cases) {
        std::shared_ptr<MLMultiArray> array =
            testCase.padded ? ANEMemoryUtils::createAlignedArray(testCase.shape, testCase.dataType, true)
                            : std::make_shared<MLMultiArray>(testCase.shape, testCase.dataType);
        // The arrays start out filled with 3, a value no case expects, so a reset that skips
        // elements shows up even when the target is 0.
        for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, 3);
        resetData(*array, testCase.value);
        for (std::int64_t i = 0; i < array->count(); ++i) EXPECT_EQ(array->value(i), testCase.expected);
    }
}

TEST(MLMultiArrayExtensionsTest, ResetDataLeavesPaddingOfAPaddedArrayAlone) {
    const auto array = ANEMemoryUtils::createAlignedArray({2, 5}, MLMultiArrayDataType::float32, true);
    resetData(*array, 4);
    // Raw index 5 is the first padding element: the five values of row 0 take indices 0 to 4.
    EXPECT_EQ(static_cast<float*>(array->dataPointer())[5], 0.0f);
}

TEST(MLMultiArrayExtensionsTest, CopyDataBetweenLayoutsFollowsLogicalOrder) {
    MLMultiArray dense({2, 5}, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < 10; ++i) dense.setValue(i, static_cast<double>(i) + 0.5);
    // Element 5 begins the second row. It lies at raw index 5 in the dense array but further on in
    // the padded one, so copying the memory as one block would misplace it.
    const auto padded = ANEMemoryUtils::createAlignedArray({2, 5}, MLMultiArrayDataType::float32, true);
    copyData(*padded, dense);
    for (std::int64_t i = 0; i < 10; ++i) EXPECT_EQ(padded->value(i), static_cast<double>(i) + 0.5);

    MLMultiArray same({2, 5}, MLMultiArrayDataType::float32);
    copyData(same, dense);
    for (std::int64_t i = 0; i < 10; ++i) EXPECT_EQ(same.value(i), static_cast<double>(i) + 0.5);

    // Only the element count has to match, not the shape: ten values go from {2, 5} into {10}.
    // Halves up to 9.5 are exact in 16 bits, so no tolerance is needed.
    MLMultiArray halves({10}, MLMultiArrayDataType::float16);
    copyData(halves, *padded);
    for (std::int64_t i = 0; i < 10; ++i) EXPECT_EQ(halves.value(i), static_cast<double>(i) + 0.5);

    // One element more than the source has. The copy must fail before it writes anything: the
    // source begins with 0.5, so a partial copy would change the 0 that is checked afterwards.
    MLMultiArray larger({11}, MLMultiArrayDataType::float32);
    EXPECT_THROW(copyData(larger, dense), std::out_of_range);
    EXPECT_EQ(larger.value(0), 0.0);
}

TEST(MLMultiArrayExtensionsTest, PrefetchReadsWithoutChanging) {
    MLMultiArray array({3}, MLMultiArrayDataType::int32);
    array.setValue(2, 5);
    prefetchToNeuralEngine(array);
    EXPECT_EQ(array.value(2), 5.0);
    // An empty array has no first or last element to touch, so prefetching must do nothing.
    MLMultiArray empty({0}, MLMultiArrayDataType::int32);
    EXPECT_NO_THROW(prefetchToNeuralEngine(empty));
}

} // namespace
} // namespace korvane
