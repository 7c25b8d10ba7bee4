/*
 * Checks the helpers that allocate, view, copy and convert arrays laid out for the ANE. Allocation
 * comes first: createAlignedArray pads its rows as calculateOptimalStrides does and returns a
 * shared array, which the view, copy and conversion tests then use as input. Because rows may be
 * padded, elements are read and written by logical index, which skips the padding, while raw
 * pointers serve only for checks of alignment, aliasing and page residency. Failures surface as
 * ANEMemoryError.
 */
#include "Korvane/ML/ANEMemoryUtils.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace korvane {
namespace {

using namespace ANEMemoryUtils;

// Strides count elements, not bytes, and build up from the last dimension outwards. For {1, 3,
// 250} the row of 250 is rounded up to 256, then 3 * 256 gives 768. A row of 32 is already a
// multiple of 16 and gets no padding. With a single dimension there are no rows to space out, so
// its stride is 1, and an empty shape has no strides.
TEST(ANEMemoryUtilsTest, OptimalStridesPadTheInnermostRowTo16) {
    struct Case {
        std::vector<std::int64_t> shape;
        std::vector<std::int64_t> strides;
    };
    const std::vector<Case> cases{
        {{1, 3, 250}, {768, 256, 1}}, {{1, 128, 17}, {4096, 32, 1}}, {{2, 32}, {32, 1}}, {{5}, {1}}, {{}, {}},
    };
    for (const auto& testCase : cases) EXPECT_EQ(calculateOptimalStrides(testCase.shape), testCase.strides);
}

TEST(ANEMemoryUtilsTest, AlignedArraysAre64ByteAlignedAndZeroFilledOnRequest) {
    for (const auto dataType : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32,
                                MLMultiArrayDataType::float64, MLMultiArrayDataType::int32}) {
        // All four types share one set of strides because the padding is in elements: a
        // 256-element row takes 512 bytes as float16 and 2048 as float64.
        const auto array = createAlignedArray({1, 3, 250}, dataType, true);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->dataPointer()) % aneAlignment, 0u);
        EXPECT_EQ(array->strides(), (std::vector<std::int64_t>{768, 256, 1}));
        EXPECT_EQ(array->dataType(), dataType);
        for (std::int64_t i = 0; i < array->count(); ++i) ASSERT_EQ(array->value(i), 0.0);
    }
    // An empty shape means a scalar, which has one element and so still needs aligned storage.
    const auto scalar = createAlignedArray({}, MLMultiArrayDataType::float32, true);
    EXPECT_EQ(scalar->count(), 1);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(scalar->dataPointer()) % aneAlignment, 0u);
    try {
        createAlignedArray({2, -1}, MLMultiArrayDataType::float32, true);
        ADD_FAILURE() << "made an array with a negative dimension";
    } catch (const ANEMemoryError& error) {
        EXPECT_EQ(error.errorCase(), ANEMemoryError::Case::invalidShape);
        EXPECT_EQ(error.localizedDescription(), "Invalid shape for ANE-aligned array.");
    }
}

// A whole window's array, zeroed at creation, keeps none of its pages
// resident until it is written: a cache prewarmed with several of them pays
// only for those in use.
TEST(ANEMemoryUtilsTest, LargeZeroedArraysTakeNoMemoryUntilWritten) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Counts the pages of an array that are in memory. The byte length comes from the outermost
    // stride, so it includes row padding, and it is right only for float32 arrays. mincore fills
    // one byte per page, with residency in the lowest bit, and fails unless the address is
    // page-aligned, so the check for 0 also demands a page-aligned allocation.
    const auto residentPages = [&](const MLMultiArray& array) {
        const std::size_t bytes = static_cast<std::size_t>(array.strides()[0] * array.shape()[0]) * sizeof(float);
        std::vector<unsigned char> resident((bytes + page - 1) / page);
        EXPECT_EQ(::mincore(array.dataPointer(), bytes, resident.data()), 0);
        return std::count_if(resident.begin(), resident.end(), [](unsigned char flags) { return (flags & 1) != 0; });
    };
    const auto window = createAlignedArray({1, 240000}, MLMultiArrayDataType::float32, true);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(window->dataPointer()) % aneAlignment, 0u);
    EXPECT_EQ(residentPages(*window), 0);
    // Element 100000 lies at byte 400000, so a single page is touched; with 4096-byte pages that
    // is page 97 of 235.
    window->setValue(100000, 3.5);
    EXPECT_EQ(residentPages(*window), 1);
    // These reads must follow the residency checks, since reading can bring pages in. A step of
    // 997 never lands on 100000, so each value visited should still be zero.
    for (std::int64_t i = 0; i < window->count(); i += 997) ASSERT_EQ(window->value(i), 0.0) << "at " << i;
    EXPECT_EQ(window->value(100000), 3.5);
}

TEST(ANEMemoryUtilsTest, ViewsAliasTheirSourceAndKeepItAlive) {
    auto source = createAlignedArray({100}, MLMultiArrayDataType::float32, true);
    auto view = createZeroCopyView(source, 10, {2, 5}, std::vector<std::int64_t>{5, 1});
    // View index 7 is row 1, column 2: 1 * 5 + 2 = 7, plus the offset of 10 gives source element
    // 17.
    view->setValue(7, 42);
    EXPECT_EQ(source->value(17), 42.0);
    source->setValue(10, -1);
    EXPECT_EQ(view->value(0), -1.0);
    // Saved before the reset, because source is null afterwards. The address is only compared,
    // never read through.
    const void* memory = source->dataPointer();
    source.reset();
    // The view still owns a reference to the source's memory.
    EXPECT_EQ(view->value(7), 42.0);
    EXPECT_EQ(static_cast<const float*>(view->dataPointer()) - 10, memory);
}

TEST(ANEMemoryUtilsTest, ViewsReachingPastTheSourceFail) {
    const auto source = createAlignedArray({100}, MLMultiArrayDataType::float32, true);
    struct Case {
        std::int64_t offset;
        std::vector<std::int64_t> shape;
        std::optional<std::vector<std::int64_t>> strides;
        bool fits;
    };
    // A view fits when each element it can reach lies in 0 to 99. Offset 90 with 10 elements ends
    // exactly at 99 and passes, while offset 10 with 100 elements would end at 109. Strides {1,
    // 11} reach 1 * 1 + 9 * 11 = 100, one too far, and an outer stride of -1 starts the second row
    // before the source.
    const std::vector<Case> cases{
        {0, {100}, std::nullopt, true},
        {10, {100}, std::nullopt, false},
        {-1, {10}, std::nullopt, false},
        {0, {2, 10}, std::vector<std::int64_t>{1, 11}, false}, // inner stride reaches element 100
        {0, {2, 10}, std::vector<std::int64_t>{-1, 1}, false},
        {90, {10}, std::nullopt, true},
    };
    for (const auto& testCase : cases) {
        if (testCase.fits) {
            EXPECT_NO_THROW(createZeroCopyView(source, testCase.offset, testCase.shape, testCase.strides));
            continue;
        }
        try {
            createZeroCopyView(source, testCase.offset, testCase.shape, testCase.strides);
            ADD_FAILURE() << "view at " << testCase.offset << " accepted";
        } catch (const ANEMemoryError& error) {
            EXPECT_EQ(error.errorCase(), ANEMemoryError::Case::invalidArrayBounds);
            EXPECT_EQ(std::string(error.what()), "Array bounds exceeded for zero-copy view.");
        }
    }
}

TEST(ANEMemoryUtilsTest, StrideAwareCopyMovesRowsBetweenLayouts) {
    // Rows of 5 are padded to 16, giving strides {48, 16, 1}, so one flat copy of 30 elements
    // would carry padding into the dense array. Values equal to their logical index reveal any
    // element that moves.
    const auto padded = createAlignedArray({2, 3, 5}, MLMultiArrayDataType::float32, true);
    for (std::int64_t i = 0; i < padded->count(); ++i) padded->setValue(i, static_cast<double>(i));
    MLMultiArray dense({2, 3, 5}, MLMultiArrayDataType::float32);
    strideAwareCopy(*padded, dense);
    for (std::int64_t i = 0; i < dense.count(); ++i) EXPECT_EQ(dense.value(i), static_cast<double>(i));
    const auto again = createAlignedArray({2, 3, 5}, MLMultiArrayDataType::float32, true);
    strideAwareCopy(dense, *again);
    for (std::int64_t i = 0; i < again->count(); ++i) EXPECT_EQ(again->value(i), static_cast<double>(i));
    // Here both sides have the same padded strides, the case where no change of layout is needed.
    const auto same = createAlignedArray({2, 3, 5}, MLMultiArrayDataType::float32, true);
    strideAwareCopy(*again, *same);
    for (std::int64_t i = 0; i < same->count(); ++i) EXPECT_EQ(same->value(i), static_cast<double>(i));

    // This shape also holds 30 elements, so comparing counts alone would not reject it.
    MLMultiArray otherShape({3, 2, 5}, MLMultiArrayDataType::float32);
    EXPECT_THROW(strideAwareCopy(dense, otherShape), ANEMemoryError);
    // Int32 elements are 4 bytes wide like float32, so the types themselves have to be compared,
    // not just their sizes.
    MLMultiArray otherType({2, 3, 5}, MLMultiArrayDataType::int32);
    EXPECT_THROW(strideAwareCopy(dense, otherType), ANEMemoryError);
}

TEST(ANEMemoryUtilsTest, Float16ConversionKeepsEveryValueInPlace) {
    const auto input = createAlignedArray({2, 20}, MLMultiArrayDataType::float32, true);
    // Quarters up to 39 / 4 = 9.75 are exact in half precision, so the results can be compared for
    // equality. Rows of 20 are padded to 32, which makes the conversion step over the gap between
    // rows.
    for (std::int64_t i = 0; i < input->count(); ++i) input->setValue(i, static_cast<double>(i) / 4);
    const auto half = convertToFloat16(*input);
    EXPECT_EQ(half->dataType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(half->shape(), input->shape());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(half->dataPointer()) % aneAlignment, 0u);
    for (std::int64_t i = 0; i < half->count(); ++i) EXPECT_EQ(half->value(i), static_cast<double>(i) / 4);

    MLMultiArray integers({4}, MLMultiArrayDataType::int32);
    try {
        convertToFloat16(integers);
        ADD_FAILURE() << "converted an Int32 array";
    } catch (const ANEMemoryError& error) {
        EXPECT_EQ(error.errorCase(), ANEMemoryError::Case::unsupportedDataType);
        EXPECT_EQ(error.localizedDescription(), "Unsupported MLMultiArray data type for ANE memory operation.");
    }
}

TEST(ANEMemoryUtilsTest, ElementSizes) {
    EXPECT_EQ(getElementSize(MLMultiArrayDataType::float16), 2u);
    EXPECT_EQ(getElementSize(MLMultiArrayDataType::float32), 4u);
    EXPECT_EQ(getElementSize(MLMultiArrayDataType::float64), 8u);
    EXPECT_EQ(getElementSize(MLMultiArrayDataType::int32), 4u);
}

} // namespace
} // namespace korvane
