/*
 * Checks how ChatterboxMLSupport reads multi-arrays into flat float vectors and seeds a decoder's
 * state from prefill keys and values. The reading tests lay out small arrays with chosen strides
 * and compare the logical order of the result. The seeding tests run against a real state, made
 * from a scripted decode bundle in a temporary folder, and read its buffers back. Refusals are
 * compared by their full message, and a refused seed must leave each buffer at zero.
 */
#include "Korvane/TTS/Chatterbox/ChatterboxError.h"
#include "Korvane/TTS/Chatterbox/ChatterboxMLSupport.h"
#include "Korvane/TTS/Chatterbox/testing/ChatterboxTestModels.h"
#include "platform/coreml/Float16.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/MLState.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <functional>

namespace korvane {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// Turns the outcome of a call into text, so that one comparison covers the message, a wrong
// exception type ("other: ...") and a call that did not fail. The check of the kind does not end
// the function, so the message is still returned when the kind differs.
std::string processingText(const std::function<void()>& call) {
    try {
        call();
    } catch (const ChatterboxError& error) {
        EXPECT_EQ(error.kind(), ChatterboxError::Kind::processingFailed);
        return error.localizedDescription();
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
    return "no failure";
}

TEST(ChatterboxMLSupportTest, FloatBufferReadsThroughOuterStrides) {
    // Two rows of three halves, each row padded to four.
    std::vector<std::uint16_t> halves;
    for (float value : {1.0f, 2.0f, 3.0f, 99.0f, 4.0f, 5.0f, 6.0f, 99.0f})
        halves.push_back(platform::coreml::floatToHalfBits(value));
    // Strides count elements: row 1 starts at element 4, and the 99 at the end of each row must
    // not appear in the result.
    const MLMultiArray padded(halves.data(), {2, 3}, MLMultiArrayDataType::float16, {4, 1});
    EXPECT_EQ(ChatterboxMLSupport::floatBuffer(padded), (std::vector<float>{1, 2, 3, 4, 5, 6}));

    // Rows walked backwards, in single precision.
    std::vector<float> singles = {10, 11, 20, 21, 30, 31};
    // The base pointer is at element 4, the start of the last stored row, and each step goes back
    // by two: the rows start at elements 4, 2 and 0.
    const MLMultiArray reversed(singles.data() + 4, {3, 2}, MLMultiArrayDataType::float32, {-2, 1});
    EXPECT_EQ(ChatterboxMLSupport::floatBuffer(reversed), (std::vector<float>{30, 31, 20, 21, 10, 11}));

    MLMultiArray dense({2, 2, 2}, MLMultiArrayDataType::float32);
    for (int i = 0; i < 8; ++i) dense.setValue(i, i * 0.5);
    EXPECT_EQ(ChatterboxMLSupport::floatBuffer(dense), (std::vector<float>{0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5}));
}

TEST(ChatterboxMLSupportTest, FloatBufferRefusals) {
    std::vector<float> values(6, 1.0f);
    // Neighbours in the last dimension lie two elements apart here, so a row is not one contiguous
    // run and the reader refuses the array.
    const MLMultiArray columnMajor(values.data(), {2, 3}, MLMultiArrayDataType::float32, {1, 2});
    EXPECT_EQ(processingText([&] { ChatterboxMLSupport::floatBuffer(columnMajor); }),
              "Chatterbox synthesis failed: innermost stride [1, 2] unsupported");
    const MLMultiArray doubles({2}, MLMultiArrayDataType::float64);
    EXPECT_EQ(processingText([&] { ChatterboxMLSupport::floatBuffer(doubles); }),
              "Chatterbox synthesis failed: unexpected MLMultiArray dataType 65600");
    const MLMultiArray integers({2}, MLMultiArrayDataType::int32);
    EXPECT_EQ(processingText([&] { ChatterboxMLSupport::floatBuffer(integers); }),
              "Chatterbox synthesis failed: unexpected MLMultiArray dataType 131104");
    // The counted form refuses a short array before reading it.
    const MLMultiArray logits({2, 8193}, MLMultiArrayDataType::float32);
    // One logit is missing per row: 2 * 8193 = 16386 against the 2 * 8194 = 16388 asked for. The
    // same array passes below when exactly its own count is asked for.
    EXPECT_EQ(processingText([&] { ChatterboxMLSupport::floatBuffer(logits, 2 * 8194, "logits"); }),
              "Chatterbox synthesis failed: logits holds 16386 values, expected at least 16388");
    EXPECT_EQ(ChatterboxMLSupport::floatBuffer(logits, 16386, "logits").size(), 16386u);
}

// A decode bundle of two layers with eight half values per state buffer.
class ChatterboxSeedStateTest : public ::testing::Test {
protected:
    // Runs before each test, so each one starts with a new state whose buffers are zero. The
    // script is left at its default because these tests seed the state and never run a prediction.
    void SetUp() override {
        const auto bundle = testing::writeScriptedDecode(folder.path(), "Decode.mlmodelc",
                                                         testing::smallNanoDimensions(), 1, {});
        model = std::make_unique<platform::coreml::MLModel>(bundle);
        state = model->makeState();
    }
    // Copies the values out inside the callback, so the returned vector does not depend on the
    // array after withMultiArray ends.
    std::vector<float> buffer(const std::string& name) {
        std::vector<float> values;
        state->withMultiArray(name, [&](MLMultiArray& array) {
            for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(static_cast<float>(array.value(i)));
        });
        return values;
    }
    // Works as a proof because the sources used with it are ramps: even if only the first layer
    // were written, its values 1 to 7 would show.
    bool untouched() {
        for (const char* name : {"kv_k_0", "kv_k_1", "kv_v_0", "kv_v_1"})
            for (float value : buffer(name))
                if (value != 0.0f) return false;
        return true;
    }
    // A ramp in which element i holds scale * i, so each value tells which source position it came
    // from. With 16 elements and scale 1, layer 0 is 0 to 7 and layer 1 is 8 to 15.
    static std::shared_ptr<MLMultiArray> source(std::int64_t count, float scale,
                                                MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
        auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{count}, type);
        for (std::int64_t i = 0; i < count; ++i) array->setValue(i, scale * static_cast<double>(i));
        return array;
    }

    // Declared first and so destroyed last, after the state and the model loaded from the bundle
    // in it.
    platform::testing::TemporaryDirectory folder;
    std::unique_ptr<platform::coreml::MLModel> model;
    std::shared_ptr<platform::coreml::MLState> state;
};

TEST_F(ChatterboxSeedStateTest, LayersLandInTheirBuffersAsHalves) {
    // 0.1 steps are no half values: they arrive rounded to half precision.
    const auto keys = source(16, 0.1f);
    const auto values = source(16, -1.0f, MLMultiArrayDataType::float16);
    ChatterboxMLSupport::seedState(*state, *keys, *values, 2, 8);
    for (int layer = 0; layer < 2; ++layer)
        for (int i = 0; i < 8; ++i) {
            // Layers lie one after another in the source: element 3 of layer 1 is source element
            // 11. The expected key takes the same trip through half precision, so an exact
            // comparison is right.
            const float key = 0.1f * static_cast<float>(layer * 8 + i);
            EXPECT_EQ(buffer("kv_k_" + std::to_string(layer))[i],
                      platform::coreml::halfBitsToFloat(platform::coreml::floatToHalfBits(key)));
            EXPECT_EQ(buffer("kv_v_" + std::to_string(layer))[i], -static_cast<float>(layer * 8 + i));
        }
}

TEST_F(ChatterboxSeedStateTest, AnythingShortLeavesTheStateUntouched) {
    const auto full = source(16, 1.0f);
    const auto oneLayerShort = source(8, 1.0f);
    struct Case {
        std::string name;
        std::function<void()> call;
        std::string message;
    };
    // The sources for nine elements and for three layers are long enough (18 and 24), so those two
    // cases get past the source check and fail on the state itself. In the third-layer case kv_k_0
    // and kv_k_1 exist, yet they must not be filled before kv_k_2 is found missing.
    const Case cases[] = {
        {"keys a layer short", [&] { ChatterboxMLSupport::seedState(*state, *oneLayerShort, *full, 2, 8); },
         "Chatterbox synthesis failed: kv_k holds 8 values, expected at least 16"},
        {"values a layer short", [&] { ChatterboxMLSupport::seedState(*state, *full, *oneLayerShort, 2, 8); },
         "Chatterbox synthesis failed: kv_v holds 8 values, expected at least 16"},
        {"buffers too small", [&] { ChatterboxMLSupport::seedState(*state, *source(18, 1), *source(18, 1), 2, 9); },
         "Chatterbox synthesis failed: decode state buffer kv_k_0 holds 8 values, expected at least 9 half floats"},
        {"a layer the state lacks",
         [&] { ChatterboxMLSupport::seedState(*state, *source(24, 1), *source(24, 1), 3, 8); },
         "Chatterbox synthesis failed: decode state has no buffer kv_k_2"},
        {"integer source",
         [&] {
             // The keys are valid here and only the values have the wrong type, so writing the
             // keys before checking the values would be caught.
             ChatterboxMLSupport::seedState(*state, *full, *source(16, 1, MLMultiArrayDataType::int32), 2, 8);
         },
         "Chatterbox synthesis failed: unexpected MLMultiArray dataType 131104"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(processingText(c.call), c.message) << c.name;
        // The cases share one state, so a write by one of them would also fail the check in those
        // after it.
        EXPECT_TRUE(untouched()) << c.name;
    }
}

TEST_F(ChatterboxSeedStateTest, StridedSourcesAreReadInLogicalOrder) {
    // Two layers stored as columns of a [8, 2] array: logical order
    // interleaves them, which is what the state must receive.
    std::vector<float> storage(16);
    for (int i = 0; i < 16; ++i) storage[i] = static_cast<float>(i);
    // Each row holds two values and starts four elements after the one before, so storage elements
    // 2, 3, 6, 7 and so on are gaps that must be skipped.
    const MLMultiArray padded(storage.data(), {4, 2}, MLMultiArrayDataType::float32, {4, 1});
    const auto values = source(16, 1.0f);
    // Only 8 logical values: one layer.
    ChatterboxMLSupport::seedState(*state, padded, *values, 1, 8);
    EXPECT_EQ(buffer("kv_k_0"), (std::vector<float>{0, 1, 4, 5, 8, 9, 12, 13}));
    // Seeding one layer into a state of two is accepted and leaves the second layer's buffer at
    // zero.
    EXPECT_EQ(buffer("kv_k_1"), std::vector<float>(8, 0.0f));
}

} // namespace
} // namespace korvane
