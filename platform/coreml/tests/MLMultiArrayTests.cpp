/*
 * Checks a strided multi-dimensional array and the half-precision conversions beside it. The array
 * tests either let the array allocate its own storage or wrap caller memory with explicit strides,
 * then compare linear-index access with the raw memory. Construction, bounds and copy failures are
 * expected as exceptions, and the deallocator is counted on both the success and the failure path.
 * The scalar half conversions are pinned to known bit patterns first, then serve as the reference
 * for the bulk ones at each CPU tier.
 */
#include "CpuTierTestSupport.h"

#include "platform/coreml/Float16.h"
#include "platform/coreml/HalfConversion.h"
#include "platform/coreml/MLModelError.h"
#include "platform/coreml/MLMultiArray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace platform::coreml {
namespace {

TEST(MLMultiArrayTest, DataTypeRawValuesAreTheInterfaceValues) {
    EXPECT_EQ(static_cast<int>(MLMultiArrayDataType::float16), 65552);
    EXPECT_EQ(static_cast<int>(MLMultiArrayDataType::float32), 65568);
    EXPECT_EQ(static_cast<int>(MLMultiArrayDataType::float64), 65600);
    EXPECT_EQ(static_cast<int>(MLMultiArrayDataType::int32), 131104);
    EXPECT_EQ(dataTypeFromRawValue(131104), MLMultiArrayDataType::int32);
    // One above float32's value: an unlisted number gives an empty optional, not the nearest type.
    EXPECT_FALSE(dataTypeFromRawValue(65569).has_value());
}

TEST(MLMultiArrayTest, DenseArrayIsZeroFilledRowMajorAndAligned) {
    MLMultiArray array({2, 3, 4}, MLMultiArrayDataType::float32);
    // Strides count elements, not bytes: the last dimension steps by 1, the middle by 4, the first
    // by 3 * 4 = 12.
    EXPECT_EQ(array.strides(), (std::vector<std::int64_t>{12, 4, 1}));
    EXPECT_EQ(array.count(), 24);
    EXPECT_TRUE(array.isContiguous());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array.dataPointer()) % 64, 0u);
    for (std::int64_t i = 0; i < array.count(); ++i) EXPECT_EQ(array.value(i), 0.0);
    array.setValue(23, 5.5);
    EXPECT_EQ(static_cast<float*>(array.dataPointer())[23], 5.5f);
    EXPECT_EQ(array.storageBytes().size(), 24u * 4);
}

TEST(MLMultiArrayTest, LinearIndexFollowsPaddedAndNegativeStrides) {
    // A 2 × 3 view over padded rows of 4, and the same rows walked backwards.
    std::vector<float> memory{0, 1, 2, 99, 10, 11, 12, 99};
    // Linear indices count in row-major order of the shape, not of the memory. Index 3 is row 1,
    // column 0, so it reads offset 1 * 4 + 0 = 4, which holds 10.
    MLMultiArray padded(memory.data(), {2, 3}, MLMultiArrayDataType::float32, {4, 1});
    EXPECT_FALSE(padded.isContiguous());
    EXPECT_EQ(padded.value(3), 10.0);
    EXPECT_EQ(padded.value(5), 12.0);
    // The span ends at the last reachable element, offset 4 + 2 = 6, so it covers 7 floats and
    // leaves out the final padding.
    EXPECT_EQ(padded.storageBytes().size(), 7u * 4);

    // With negative strides the data pointer is the highest address: index 0 is memory[6] and
    // index 5 is memory[6 - 4 - 2] = memory[0]. The storage span must therefore start below the
    // data pointer.
    MLMultiArray reversed(memory.data() + 6, {2, 3}, MLMultiArrayDataType::float32, {-4, -1});
    const std::vector<double> expected{12, 11, 10, 2, 1, 0};
    for (std::int64_t i = 0; i < 6; ++i) EXPECT_EQ(reversed.value(i), expected[static_cast<std::size_t>(i)]);
    EXPECT_EQ(reversed.storageBytes().data(), reinterpret_cast<std::byte*>(memory.data()));
    reversed.setValue(0, -1);
    EXPECT_EQ(memory[6], -1.0f);
}

TEST(MLMultiArrayTest, IndexOutsideTheArrayThrows) {
    MLMultiArray array({2, 2}, MLMultiArrayDataType::int32);
    EXPECT_THROW(array.value(4), std::out_of_range);
    EXPECT_THROW(array.setValue(-1, 0), std::out_of_range);
}

TEST(MLMultiArrayTest, DeallocatorRunsOnceWhenTheArrayGoes) {
    int calls = 0;
    auto* memory = new float[4]{};
    {
        MLMultiArray array(memory, {4}, MLMultiArrayDataType::float32, {1}, [&calls](void* bytes) {
            ++calls;
            delete[] static_cast<float*>(bytes);
        });
    }
    EXPECT_EQ(calls, 1);
}

// The constructor takes over the memory even when it throws: the deallocator has run exactly once
// by then, so a caller that also freed it would free it twice.
TEST(MLMultiArrayTest, InvalidConstructionFailsAndStillReleasesTheMemory) {
    struct Case {
        std::vector<std::int64_t> shape;
        std::vector<std::int64_t> strides;
    };
    // The third count is 2^90, beyond 64 bits. In the fourth the count is only 4, but the farthest
    // offset is the int64 maximum plus 1.
    const std::vector<Case> cases{
        {{2, 3}, {3}},                                           // strides of the wrong length
        {{-1, 3}, {3, 1}},                                       // negative dimension
        {{1 << 30, 1 << 30, 1 << 30}, {1, 1, 1}},                // count overflows
        {{2, 2}, {std::numeric_limits<std::int64_t>::max(), 1}}, // reach overflows
    };
    for (const auto& testCase : cases) {
        int calls = 0;
        // Stack memory, so the deallocator below only counts and must not free.
        float memory[8]{};
        try {
            MLMultiArray array(memory, testCase.shape, MLMultiArrayDataType::float32, testCase.strides,
                               [&calls](void*) { ++calls; });
            ADD_FAILURE() << "construction succeeded";
        } catch (const MLModelError& error) {
            EXPECT_EQ(error.code(), MLModelError::Code::invalidArray);
        }
        EXPECT_EQ(calls, 1);
    }
    // Null memory is refused only when there are elements to hold; a zero dimension makes the
    // count 0 and null acceptable.
    EXPECT_THROW(MLMultiArray(nullptr, {2}, MLMultiArrayDataType::float32, {1}), MLModelError);
    EXPECT_NO_THROW(MLMultiArray(nullptr, {0, 5}, MLMultiArrayDataType::float32, {5, 1}));
}

TEST(MLMultiArrayTest, CopyElementsConvertsTypesAcrossStrides) {
    MLMultiArray source({2, 3}, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < 6; ++i) source.setValue(i, static_cast<double>(i) + 0.75);
    std::vector<std::int32_t> memory(12, -7);
    // Strides {1, 4} lay the elements out by column: linear indices 0 to 5 land at offsets 0, 4,
    // 8, 1, 5, 9.
    MLMultiArray destination(memory.data(), {2, 3}, MLMultiArrayDataType::int32, {1, 4});
    copyElements(source, destination);
    // Conversion to int32 drops the fraction, so 5.75 arrives as 5 rather than 6.
    for (std::int64_t i = 0; i < 6; ++i) EXPECT_EQ(destination.value(i), static_cast<double>(i));
    EXPECT_EQ(memory[3], -7); // the gap between columns is left alone
    MLMultiArray tooSmall({5}, MLMultiArrayDataType::float32);
    EXPECT_THROW(copyElements(source, tooSmall), MLModelError);
}

TEST(MLMultiArrayTest, Float16ConversionRoundsToNearestEven) {
    struct Case {
        float input;
        std::uint16_t bits;
        bool exact;
    };
    // Halves near 1 are 1/1024 apart, so 1 + 1/2048 is a tie between 0x3C00 and 0x3C01 and goes to
    // the even pattern. 65520 is the tie between 65504 and the next step, 65536, and becomes
    // infinity. Inexact inputs are not widened back, since they would not return the same float.
    const std::vector<Case> cases{
        {1.0f, 0x3C00, true},
        {-2.0f, 0xC000, true},
        {65504.0f, 0x7BFF, true},
        {65520.0f, 0x7C00, false},
        {1.0f + 1.0f / 2048, 0x3C00, false}, // ties round to the even neighbour
        {1.0f + 3.0f / 2048, 0x3C02, false},
        {5.9604645e-8f, 0x0001, true},
        {0.0f, 0x0000, true},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(floatToHalfBits(testCase.input), testCase.bits) << testCase.input;
        if (testCase.exact) {
            EXPECT_EQ(halfBitsToFloat(testCase.bits), testCase.input);
        }
    }
    EXPECT_TRUE(std::isinf(halfBitsToFloat(0x7C00)));
    EXPECT_TRUE(std::isnan(halfBitsToFloat(0x7E00)));
}

// At every tier: from avx2 on, the conversions run on F16C.
class HalfConversionTest : public testsupport::AtCpuTier<> {};

TEST_P(HalfConversionTest, BulkHalfConversionsAgreeWithTheScalarOnes) {
    // Every half value, an odd count so the vector loop leaves a tail.
    std::vector<std::uint16_t> halves(65535);
    // The patterns run from 0 to 65534. With eight lanes, for example, 65535 values leave a tail
    // of 7.
    for (std::size_t i = 0; i < halves.size(); ++i) halves[i] = static_cast<std::uint16_t>(i);
    std::vector<float> widened(halves.size());
    convertHalfToFloat(halves.data(), widened.data(), halves.size());
    for (std::size_t i = 0; i < halves.size(); ++i) {
        const float expected = halfBitsToFloat(halves[i]);
        // NaN is unequal even to itself, so it needs its own check.
        if (std::isnan(expected))
            EXPECT_TRUE(std::isnan(widened[i])) << i;
        else
            ASSERT_EQ(widened[i], expected) << i;
    }
    // Ties, subnormals, overflow and values between halves narrow alike.
    std::vector<float> floats = {0.0f, -0.0f, 1.0f, 2049.0f, 2051.0f, 65504.0f, 65520.0f, 1e9f, -1e9f,
                                 5.9604645e-8f, 2.9802322e-8f, 1e-10f, 0.1f, -3.14159f, 1.0009766f};
    // Adds values from -150 to about 219.6, most of them between two halves. The total of 1015 is
    // odd as well, so narrowing also meets a tail.
    for (int i = 0; i < 1000; ++i) floats.push_back(static_cast<float>(i) * 0.37f - 150.0f);
    std::vector<std::uint16_t> narrowed(floats.size());
    convertFloatToHalf(floats.data(), narrowed.data(), floats.size());
    // Compares bits rather than values, so the sign of -0.0 counts here.
    for (std::size_t i = 0; i < floats.size(); ++i) ASSERT_EQ(narrowed[i], floatToHalfBits(floats[i])) << floats[i];
}

INSTANTIATE_TEST_SUITE_P(Tiers, HalfConversionTest, testsupport::atEachCpuTier(),
                         testsupport::tierAndCaseName<testsupport::NoCase>);

} // namespace
} // namespace platform::coreml
