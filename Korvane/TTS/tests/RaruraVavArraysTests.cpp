/*
 * Builds Core ML arrays from float and integer vectors or from other arrays, and reads them back
 * as flat float vectors to check type, layout and values. The typed tests run once for each of the
 * two array sets, so a change to one that alters a result fails under its name alone. readFloats
 * is the common yardstick: it returns elements in row-major order whatever the strides, so a fault
 * in it can make the conversion tests fail as well. Array creation itself is tested directly on
 * RaruraVavArrays.
 */
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavArrays.h"
#include "Korvane/TTS/RaruraVav/V3/RaruraVavV3Arrays.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace korvane {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// Both sets must give the same values; every case runs against each.
template <typename Set>
class RaruraVavArraysTest : public ::testing::Test {};
using Sets = ::testing::Types<RaruraVavArrays, RaruraVavV3Arrays>;
// The registration has to come before the typed tests, in which TypeParam stands for the set under
// test.
TYPED_TEST_SUITE(RaruraVavArraysTest, Sets);

// A [2, 3] float32 array stored column-major: row-major element (r, c) sits at r + 2c.
struct ColumnMajor {
    // Read by rows this is 1 2 3 and 4 5 6. It is declared before the array because that one is
    // built from its address.
    float storage[6] = {1, 4, 2, 5, 3, 6};
    MLMultiArray array{storage, {2, 3}, MLMultiArrayDataType::float32, {1, 2}};
};

TEST(RaruraVavArraysOwnedTest, OwnedArraysAreAlignedRowMajorAndZeroed) {
    const auto array = RaruraVavArrays::makeArray({1, 3}, MLMultiArrayDataType::float32);
    EXPECT_EQ(array->strides(), (std::vector<std::int64_t>{3, 1}));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->dataPointer()) % 64, 0u);
    EXPECT_EQ(RaruraVavArrays::readFloats(*array), (std::vector<float>{0, 0, 0}));
    // The slack after the elements is zeroed too.
    const auto* bytes = static_cast<const unsigned char*>(array->dataPointer());
    // Three floats take 12 bytes, followed by 16384 bytes of slack. The assertion stops at the
    // first nonzero byte, which avoids thousands of repeated failures.
    for (std::size_t index = 0; index < 3 * 4 + 16384; ++index) ASSERT_EQ(bytes[index], 0) << index;
    const auto wide = RaruraVavArrays::makeArray({2, 3, 4}, MLMultiArrayDataType::float64);
    // Strides count elements, not bytes: 3 * 4 = 12, then 4, then 1, although each element is 8
    // bytes wide.
    EXPECT_EQ(wide->strides(), (std::vector<std::int64_t>{12, 4, 1}));
    EXPECT_EQ(wide->dataType(), MLMultiArrayDataType::float64);
}

TYPED_TEST(RaruraVavArraysTest, HalfPrecisionRoundsOnceAndReadsBack) {
    const auto halves = TypeParam::float16Array({2}, std::vector<float>{0.1f, 1.0f});
    EXPECT_EQ(halves->dataType(), MLMultiArrayDataType::float16);
    // Near 0.1 half-precision values are 2^-14 apart; 0.1 is about 1638.4 such steps and rounds to
    // 1638, which is 0.0999755859375.
    EXPECT_EQ(TypeParam::readFloats(*halves), (std::vector<float>{0.0999755859375f, 1.0f}));

    const auto floats = TypeParam::float32Array({1, 3}, std::vector<float>{0.1f, -2.5f, 3.3333333f});
    const auto narrowed = TypeParam::float16Array({1, 3}, *floats);
    // Widening adds no error, so the rounding of the narrowing step is what remains. The shape may
    // change from [1, 3] to [3], because elements are matched by their flat order.
    const auto widened = TypeParam::float32Array({3}, *narrowed);
    EXPECT_EQ(widened->dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(TypeParam::readFloats(*widened), (std::vector<float>{0.0999755859375f, -2.5f, 3.333984375f}));
    // The same width copies as it is, into a new array.
    const auto copy = TypeParam::float32Array({3}, *floats);
    EXPECT_NE(copy->dataPointer(), floats->dataPointer());
    EXPECT_EQ(TypeParam::readFloats(*copy), (std::vector<float>{0.1f, -2.5f, 3.3333333f}));
}

TYPED_TEST(RaruraVavArraysTest, StridedSourcesReadAndConvertInRowMajorOrder) {
    ColumnMajor source;
    EXPECT_EQ(TypeParam::readFloats(source.array), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    // The packed results must have ordinary row-major strides; copying the six stored values as a
    // block would give 1 4 2 5 3 6.
    for (const auto& packed :
         {TypeParam::float32Array({2, 3}, source.array), TypeParam::float16Array({2, 3}, source.array)}) {
        EXPECT_EQ(packed->strides(), (std::vector<std::int64_t>{3, 1}));
        EXPECT_EQ(TypeParam::readFloats(*packed), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    }
    // A size-1 dimension's stride does not matter: this is read as a block.
    float storage[3] = {7, 8, 9};
    const MLMultiArray padded(storage, {1, 3}, MLMultiArrayDataType::float32, {99, 1});
    EXPECT_EQ(TypeParam::readFloats(padded), (std::vector<float>{7, 8, 9}));
    EXPECT_EQ(TypeParam::readFloats(*TypeParam::float16Array({3}, padded)), (std::vector<float>{7, 8, 9}));
}

TYPED_TEST(RaruraVavArraysTest, IntegersConvertToFloatsAndEmptyArraysReadEmpty) {
    // 65537 does not fit in 16 bits, so a conversion passing through a 16-bit type would lose it,
    // while float32 holds it exactly.
    const auto ids = TypeParam::int32Array({1, 4}, std::vector<std::int32_t>{0, 7, -3, 65537});
    EXPECT_EQ(ids->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(TypeParam::readFloats(*TypeParam::float32Array({4}, *ids)), (std::vector<float>{0, 7, -3, 65537}));
    // A zero in the shape means no elements, and both creation and conversion must accept that
    // without failing.
    const auto empty = TypeParam::float32Array({1, 0}, std::vector<float>{});
    EXPECT_TRUE(TypeParam::readFloats(*empty).empty());
    EXPECT_TRUE(TypeParam::readFloats(*TypeParam::float16Array({0}, *empty)).empty());
}

TYPED_TEST(RaruraVavArraysTest, MismatchedCountsCopyOnlyTheCommonElements) {
    // Copying all 5000 floats would write 20000 bytes, more than two elements plus the 16384 bytes
    // of slack that makeArray provides, so the copy must be bounded by the target.
    const std::vector<float> tooMany(5000, 2.0f);
    EXPECT_EQ(TypeParam::readFloats(*TypeParam::float32Array({2}, tooMany)), (std::vector<float>{2, 2}));
    EXPECT_EQ(TypeParam::readFloats(*TypeParam::float16Array({2}, tooMany)), (std::vector<float>{2, 2}));
    const auto small = TypeParam::float32Array({2}, std::vector<float>{1, 2});
    // With a source that is too short, the remaining elements keep the zeros the array was created
    // with.
    EXPECT_EQ(TypeParam::readFloats(*TypeParam::float16Array({4}, *small)), (std::vector<float>{1, 2, 0, 0}));
}

} // namespace
} // namespace korvane
