/*
 * Checks the optimizer's pooled arrays, sample copies and views through the values the arrays hold
 * and through pointer identity. Each test builds its own optimizer, so no pool carries over from
 * one to the next. The pool tests hold on to earlier arrays while asking for new ones, and the
 * view test writes through the view and reads the source. Offsets that do not fit must throw
 * ANEMemoryError.
 */
#include "Korvane/ML/ANEMemoryOptimizer.h"

#include <gtest/gtest.h>

#include <thread>

namespace korvane {
namespace {

using ANEMemoryUtils::ANEMemoryError;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

TEST(ANEMemoryOptimizerTest, PoolReturnsTheSameArrayAndReplacesItOnAShapeChange) {
    ANEMemoryOptimizer optimizer;
    const auto first = optimizer.getPooledBuffer("frames", {1, 3, 250}, MLMultiArrayDataType::float32);
    // The 7 marks this array: the second request must return it uncleared, while the reshaped one
    // must start at 0.
    first->setValue(0, 7);
    const auto again = optimizer.getPooledBuffer("frames", {1, 3, 250}, MLMultiArrayDataType::float32);
    EXPECT_EQ(again.get(), first.get());
    EXPECT_EQ(again->value(0), 7.0);
    const auto reshaped = optimizer.getPooledBuffer("frames", {1, 3, 251}, MLMultiArrayDataType::float32);
    EXPECT_NE(reshaped.get(), first.get());
    EXPECT_EQ(reshaped->value(0), 0.0);
    EXPECT_EQ(optimizer.getPooledBuffer("frames", {1, 3, 251}, MLMultiArrayDataType::float32).get(), reshaped.get());
    const auto retyped = optimizer.getPooledBuffer("frames", {1, 3, 251}, MLMultiArrayDataType::float16);
    EXPECT_NE(retyped.get(), reshaped.get());

    optimizer.initializePooledBuffer("frames", {1, 3, 251}, MLMultiArrayDataType::float16);
    // `retyped` is still held here, so its address cannot be reused and a different pointer does
    // mean a new array.
    EXPECT_NE(optimizer.getPooledBuffer("frames", {1, 3, 251}, MLMultiArrayDataType::float16).get(), retyped.get());
    const auto beforeClear = optimizer.getPooledBuffer("frames", {1, 3, 251}, MLMultiArrayDataType::float16);
    optimizer.clearBufferPool();
    EXPECT_NE(optimizer.getPooledBuffer("frames", {1, 3, 251}, MLMultiArrayDataType::float16).get(), beforeClear.get());
}

TEST(ANEMemoryOptimizerTest, ConcurrentCallersShareOneArrayPerKey) {
    ANEMemoryOptimizer optimizer;
    std::vector<const MLMultiArray*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            // Each thread writes only its own slot, so `seen` needs no lock.
            seen[i] = optimizer.getPooledBuffer("k", {4, 4}, MLMultiArrayDataType::int32).get();
        });
    for (auto& thread : threads) thread.join();
    for (const auto* array : seen) EXPECT_EQ(array, seen[0]);
}

TEST(ANEMemoryOptimizerTest, OptimizedCopyFillsFromTheOffsetAndPadsTheRest) {
    ANEMemoryOptimizer optimizer;
    const std::vector<float> samples{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    for (const bool pad : {true, false}) {
        const auto array = optimizer.createAlignedArray({16}, MLMultiArrayDataType::float32);
        // -1 tells an element left alone from one padded with 0.
        for (std::int64_t i = 0; i < 16; ++i) array->setValue(i, -1);
        optimizer.optimizedCopy(samples, *array, 4, pad);
        for (std::int64_t i = 0; i < 4; ++i) EXPECT_EQ(array->value(i), -1.0); // before the offset: kept
        // Element 4 gets the first sample, 1, and element 13 the last, 10.
        for (std::int64_t i = 4; i < 14; ++i) EXPECT_EQ(array->value(i), static_cast<double>(i - 3));
        for (std::int64_t i = 14; i < 16; ++i) EXPECT_EQ(array->value(i), pad ? 0.0 : -1.0);
    }
    // More samples than room: only what fits is copied.
    const auto small = optimizer.createAlignedArray({4}, MLMultiArrayDataType::float32);
    // Offset 2 leaves room for two samples, so elements 2 and 3 get 1 and 2.
    optimizer.optimizedCopy(samples, *small, 2, true);
    EXPECT_EQ(small->value(3), 2.0);

    const auto integers = optimizer.createAlignedArray({16}, MLMultiArrayDataType::int32);
    // Float samples do not reach an int32 array: with padding on, every element reads 0.
    optimizer.optimizedCopy(samples, *integers, 0, true);
    for (std::int64_t i = 0; i < 16; ++i) EXPECT_EQ(integers->value(i), 0.0);

    EXPECT_THROW(optimizer.optimizedCopy(samples, *small, 5, true), ANEMemoryError);
}

TEST(ANEMemoryOptimizerTest, ViewsUseOptimalStridesAndStayInBounds) {
    ANEMemoryOptimizer optimizer;
    auto source = optimizer.createAlignedArray({1, 4, 16}, MLMultiArrayDataType::float32);
    // The offset counts elements: 32 + 2 * 16 is 64, exactly the source's 1 * 4 * 16. Offset 40
    // would end at 72 and must throw.
    const auto view = optimizer.createZeroCopyView(source, {2, 16}, 32);
    EXPECT_EQ(view->strides(), (std::vector<std::int64_t>{16, 1}));
    view->setValue(0, 3);
    EXPECT_EQ(source->value(32), 3.0);
    EXPECT_THROW(optimizer.createZeroCopyView(source, {2, 16}, 40), ANEMemoryError);
    EXPECT_EQ(ANEMemoryOptimizer::aneAlignment, 64u);
    EXPECT_EQ(ANEMemoryOptimizer::aneTileSize, 16);
}

} // namespace
} // namespace korvane
