/*
 * Checks how model inputs, recurrent state and predictions share memory, using a small test
 * network that adds 1 to the state values on each prediction. An input is loaded with a mel window
 * and a mask, then handed to the model, which writes the new state into the arrays the input holds
 * and returns the probabilities after the warm-up frames. The state values therefore count the
 * predictions that reached a given set of arrays, and the tests read them to tell shared arrays
 * from copies.
 */
#include "Korvane/Diarizer/LSEEND/LSEENDError.h"
#include "Korvane/Diarizer/LSEEND/LSEENDInput.h"
#include "Korvane/Diarizer/LSEEND/LSEENDModel.h"
#include "Korvane/ML/ANEMemoryUtils.h"
#include "Korvane/tests/LSEENDTestNetwork.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <numeric>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace korvane::testing;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::testing::TemporaryDirectory;

float at(const MLMultiArray& array, std::int64_t index) {
    return static_cast<float>(array.value(index));
}

// Counts up from 1, so each value tells its own position: element 32 holds 33.
std::vector<float> ramp(std::size_t count) {
    std::vector<float> values(count);
    std::iota(values.begin(), values.end(), 1.0f);
    return values;
}

// As a mask this has no zeros, which means no warm-up frames unless a count is passed to
// loadInputs.
std::vector<float> ones(std::size_t count) {
    return std::vector<float>(count, 1.0f);
}

TEST(LSEENDInputTest, PredictionUpdatesTheStateArraysInPlace) {
    LSEENDTestNetwork network;
    LSEENDInput input(network.model->metadata());
    // Copying the state copies pointers, not contents, so the later writes show through it even
    // though it is const. Both predictions must land in these same arrays, which then read 2; a
    // model that swapped in new arrays would leave them behind.
    const LSEENDState before = input.state();
    input.loadInputs(ramp(23 * 4), ones(10));
    network.model->predict(input);
    network.model->predict(input);
    EXPECT_EQ(input.state().encRetKv, before.encRetKv);
    EXPECT_EQ(input.state().decRetScale, before.decRetScale);
    for (const auto& array : {before.encRetKv, before.encRetScale, before.encConvCache, before.cnnWindow,
                              before.decRetKv, before.decRetScale}) {
        EXPECT_EQ(at(*array, 0), 2.0f);
        EXPECT_EQ(at(*array, array->count() - 1), 2.0f);
    }
}

TEST(LSEENDInputTest, AssignedStateReceivesTheWritesAndCopiesStayApart) {
    LSEENDTestNetwork network;
    LSEENDInput input(network.model->metadata());
    input.loadInputs(ramp(23 * 4), ones(10));
    network.model->predict(input);
    const LSEENDState old = input.state();
    // A deep copy, unlike the line above: it stays at 1 while the arrays of `old` go on to 2 once
    // they are assigned again.
    const LSEENDState snapshot = old.copy();

    LSEENDState fresh(network.model->metadata());
    input.setState(fresh);
    network.model->predict(input);
    // The fresh arrays went from 0 to 1, and the old ones stayed at 1 because the input no longer
    // points to them.
    EXPECT_EQ(at(*fresh.cnnWindow, 5), 1.0f);
    EXPECT_EQ(at(*old.cnnWindow, 5), 1.0f);
    EXPECT_EQ(at(*snapshot.decRetKv, 0), 1.0f);

    input.setState(old);
    network.model->predict(input);
    EXPECT_EQ(at(*old.decRetKv, 0), 2.0f);
    EXPECT_EQ(at(*snapshot.decRetKv, 0), 1.0f);
}

TEST(LSEENDInputTest, CopyToWorksAcrossDifferentStrides) {
    const LSEENDMetadata metadata = LSEENDMetadata::decode(lseendTestConfig.dump());
    LSEENDState source(metadata);
    for (const auto& array : {source.encRetKv, source.cnnWindow, source.decRetScale})
        for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, static_cast<double>(i + 3));
    // Allocates without the row padding that the source arrays have, so that the two layouts
    // differ.
    auto dense = [](const LSEENDState::Array& like) {
        return std::make_shared<MLMultiArray>(like->shape(), MLMultiArrayDataType::float32);
    };
    LSEENDState target(dense(source.encRetKv), dense(source.encRetScale), dense(source.encConvCache),
                       dense(source.cnnWindow), dense(source.decRetKv), dense(source.decRetScale));
    // Without this difference a plain block copy of the memory would pass too, and the test would
    // prove nothing about strides.
    ASSERT_NE(target.cnnWindow->strides(), source.cnnWindow->strides());
    source.copy(target);
    for (std::int64_t i = 0; i < target.cnnWindow->count(); ++i) EXPECT_EQ(at(*target.cnnWindow, i), i + 3.0f);
    // Element 7 was filled with 7 + 3 = 10. The convolution cache was not filled, so its zeros
    // must arrive as zeros.
    EXPECT_EQ(at(*target.encRetKv, 7), 10.0f);
    EXPECT_EQ(at(*target.encConvCache, 0), 0.0f);
}

TEST(LSEENDInputTest, LoadInputsChecksSizesAndCountsMaskZeros) {
    const LSEENDMetadata metadata = LSEENDMetadata::decode(lseendTestConfig.dump());
    LSEENDInput input(metadata);
    input.warmupFrames = 5;
    try {
        input.loadInputs(ramp(23 * 4), ones(8));
        ADD_FAILURE() << "took a short mask";
    } catch (const LSEENDError& error) {
        EXPECT_EQ(error.kind(), LSEENDError::Kind::invalidInputSize);
        EXPECT_STREQ(error.what(), "Input size mismatch: new=8 expected=10");
    }
    // The refused load must leave the earlier count alone, which is why it was set to a value that
    // neither mask would give.
    EXPECT_EQ(input.warmupFrames, 5);

    struct Case {
        std::vector<float> head;
        std::int64_t warmup;
    };
    // Zeros count wherever they stand, not just at the front: {1, 0, 1, 0} gives 2. Negative zero
    // compares equal to zero and counts as well.
    for (const Case& testCase : {Case{{0, 0, 1, 1}, 2}, Case{{1, 0, 1, 0}, 2}, Case{{-0.0f, 1, 1, 1}, 1}}) {
        std::vector<float> mask = testCase.head;
        mask.resize(10, 1.0f);
        input.loadInputs(ramp(23 * 4), mask);
        EXPECT_EQ(input.warmupFrames, testCase.warmup);
    }
    EXPECT_FALSE(input.featureValue("probs"));
    EXPECT_FALSE(input.featureValue("unknown"));
    EXPECT_TRUE(input.featureValue("enc_scale"));
}

TEST(LSEENDModelPredictTest, ReadsPaddedRowsAfterTheWarmUp) {
    LSEENDTestNetwork network;
    LSEENDInput input(network.model->metadata());
    // The aligned allocator pads each 4-value row to 16.
    ASSERT_EQ(input.outputProbs()->strides(), (std::vector<std::int64_t>{160, 16, 1}));
    // The explicit 8 overrides the count from the mask, which would be 0. Skipping 8 rows of 4
    // drops the values 1 to 32, and the two remaining rows hold 33 to 40. A reader that took rows
    // as 4 apart in memory would return padding.
    input.loadInputs(ramp(23 * 4), ones(10), 8);
    const std::vector<float> probs = network.model->predict(input);
    EXPECT_EQ(probs, (std::vector<float>{33, 34, 35, 36, 37, 38, 39, 40}));
}

// With the whole chunk as warm-up there are no probabilities to return, yet the state must still
// advance from 0 to 1. Skipping the run would lose this chunk's context for the chunks that
// follow.
TEST(LSEENDModelPredictTest, FullWarmUpReturnsNothingButStillRuns) {
    LSEENDTestNetwork network;
    LSEENDInput input(network.model->metadata());
    input.loadInputs(ramp(23 * 4), std::vector<float>(10, 0.0f));
    EXPECT_EQ(input.warmupFrames, 10);
    EXPECT_TRUE(network.model->predict(input).empty());
    EXPECT_EQ(at(*input.state().decRetScale, 0), 1.0f);
}

} // namespace
} // namespace korvane
