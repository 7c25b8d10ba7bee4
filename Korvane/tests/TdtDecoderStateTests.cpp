/*
 * Checks the arrays and scalar values that the decoder carries from one window to the next: how
 * they start, how allocation fails, and how they are copied and updated. The arrays sit behind
 * shared pointers, so the tests compare pointers where sharing matters and contents where a copy
 * does. `fillAscending` and `values` write and read whole arrays so that a misplaced element shows
 * up.
 */
#include "Korvane/ASR/ASRError.h"
#include "Korvane/ASR/TdtDecoderState.h"
#include "Korvane/ML/ANEMemoryUtils.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"

#include <gtest/gtest.h>

#include <cstdint>

using korvane::ASRError;
using korvane::TdtDecoderState;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

// Element i becomes `first` + i, so each position holds a different value and a shifted or partial
// copy cannot pass as equal.
void fillAscending(MLMultiArray& array, double first) {
    for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, first + static_cast<double>(i));
}

std::vector<double> values(const MLMultiArray& array) {
    std::vector<double> result;
    for (std::int64_t i = 0; i < array.count(); ++i) result.push_back(array.value(i));
    return result;
}

} // namespace

TEST(TdtDecoderState, FreshStateHasZeroedAlignedArraysAndNothingElse) {
    for (std::int64_t layers : {1, 2}) {
        const TdtDecoderState state(layers);
        for (const auto& array : {state.hiddenState, state.cellState}) {
            ASSERT_NE(array, nullptr);
            EXPECT_EQ(array->shape(), (std::vector<std::int64_t>{layers, 1, 640}));
            EXPECT_EQ(array->dataType(), MLMultiArrayDataType::float32);
            // The start address must be a multiple of 64 bytes.
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->dataPointer()) % 64, 0u);
            EXPECT_EQ(values(*array), std::vector<double>(static_cast<std::size_t>(layers * 640), 0.0));
        }
        // Compares pointers: the contents are equal zeros, but a shared array would let one state
        // overwrite the other.
        EXPECT_NE(state.hiddenState, state.cellState);
        EXPECT_EQ(state.lastToken, std::nullopt);
        EXPECT_EQ(state.predictorOutput, nullptr);
        EXPECT_EQ(state.timeJump, std::nullopt);
    }
    EXPECT_EQ(TdtDecoderState::make(2).hiddenState->shape(), (std::vector<std::int64_t>{2, 1, 640}));
}

TEST(TdtDecoderState, AllocationFailureIsAnErrorNotAStop) {
    // The constructor lets the memory error through, while `make` turns the same failure into an
    // `ASRError` whose description includes the original text.
    EXPECT_THROW(TdtDecoderState(-1), korvane::ANEMemoryUtils::ANEMemoryError);
    try {
        TdtDecoderState::make(-1);
        // Reached only if `make` did not throw, which would otherwise pass unnoticed.
        ADD_FAILURE() << "made a state with -1 layers";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
        EXPECT_EQ(error.localizedDescription(),
                  "ASR processing failed: Failed to allocate decoder state: Invalid shape for ANE-aligned array.");
    }
}

TEST(TdtDecoderState, DeepCopyIsIndependentWhilePlainCopyShares) {
    TdtDecoderState source(2);
    fillAscending(*source.hiddenState, 1);
    // Starts elsewhere than the hidden state, so swapping the two arrays would be seen: index 5
    // holds 6 in one and -995 in the other.
    fillAscending(*source.cellState, -1000);
    source.lastToken = 42;
    source.timeJump = -3;
    source.predictorOutput =
        std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 640, 1}, MLMultiArrayDataType::float32);

    TdtDecoderState snapshot = TdtDecoderState::from(source);
    EXPECT_EQ(values(*snapshot.hiddenState), values(*source.hiddenState));
    EXPECT_EQ(values(*snapshot.cellState), values(*source.cellState));
    EXPECT_EQ(snapshot.hiddenState->shape(), source.hiddenState->shape());
    EXPECT_EQ(snapshot.lastToken, 42);
    EXPECT_EQ(snapshot.timeJump, -3);
    // The deep copy leaves the predictor output behind, though the source has one.
    EXPECT_EQ(snapshot.predictorOutput, nullptr);

    // Writing to the snapshot must not reach the source, whose elements keep the values 1 and
    // -1000 + 5.
    snapshot.hiddenState->setValue(0, 99);
    snapshot.cellState->setValue(5, 99);
    EXPECT_EQ(source.hiddenState->value(0), 1);
    EXPECT_EQ(source.cellState->value(5), -995);

    // Copying the struct copies the pointers, so a write through either state is seen by both. Use
    // `from` where a state has to be kept.
    TdtDecoderState shared = source;
    shared.hiddenState->setValue(0, 7);
    EXPECT_EQ(source.hiddenState->value(0), 7);
}

TEST(TdtDecoderState, DeepCopyOfAHalfPrecisionOutputIsFloat32) {
    TdtDecoderState source(1);
    auto half = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 640}, MLMultiArrayDataType::float16);
    // The values run from 0 to 3.5 in halves, all exact in half precision, so the widened copy can
    // be compared for equality.
    for (std::int64_t i = 0; i < half->count(); ++i) half->setValue(i, 0.5 * static_cast<double>(i % 8));
    source.update(MLDictionaryFeatureProvider(std::map<std::string, std::shared_ptr<MLMultiArray>>{{"h_out", half}}));
    const TdtDecoderState copy = TdtDecoderState::from(source);
    EXPECT_EQ(copy.hiddenState->dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(values(*copy.hiddenState), values(*half));
}

TEST(TdtDecoderState, UpdateTakesOnlyTheOutputsPresent) {
    TdtDecoderState state(2);
    // Kept to show that an update without "c_out" leaves the very same cell array in place.
    const auto originalCell = state.cellState;
    auto hOut = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2, 1, 640}, MLMultiArrayDataType::float32);
    auto cOut = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2, 1, 640}, MLMultiArrayDataType::float32);
    state.update(MLDictionaryFeatureProvider(std::map<std::string, std::shared_ptr<MLMultiArray>>{{"h_out", hOut}}));
    // Pointer equality: the update adopts the array the model returned and does not copy it, so
    // later writes to that output would change the state.
    EXPECT_EQ(state.hiddenState, hOut);
    EXPECT_EQ(state.cellState, originalCell);
    state.update(MLDictionaryFeatureProvider(
        std::map<std::string, std::shared_ptr<MLMultiArray>>{{"c_out", cOut}, {"decoder", hOut}}));
    EXPECT_EQ(state.hiddenState, hOut);
    EXPECT_EQ(state.cellState, cOut);
}
