/*
 * Checks that EncoderFrameView finds the time and hidden axes of an encoder tensor and copies
 * single frames out of it, whatever the memory layout. The helpers fill tensors with values that
 * encode their own frame and hidden index, so a wrong stride or offset shows up as a wrong number.
 * Construction settles axes, strides and frame count and rejects unsuitable tensors; copyFrame
 * then checks the frame index and the strides. The failure tests turn the thrown ASRError into its
 * text to compare the exact message.
 */
#include "Korvane/ASR/ASRError.h"
#include "Korvane/ASR/EncoderFrameView.h"
#include "Korvane/ML/ANEMemoryUtils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

using korvane::ASRError;
using korvane::EncoderFrameView;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

// The value at hidden index h of frame t, exact in single precision.
float expectedValue(std::int64_t t, std::int64_t h) {
    // The values are distinct as long as h stays below 10000. The largest one used, frame 187 at
    // index 1023, is 1871023, well under 2^24, up to which a float holds each integer exactly.
    return static_cast<float>(t * 10000 + h);
}

// An encoder output laid out as [1, hidden, time] or [1, time, hidden].
std::shared_ptr<MLMultiArray> encoderOutput(std::int64_t hidden, std::int64_t time, bool hiddenFirst) {
    const std::vector<std::int64_t> shape =
        hiddenFirst ? std::vector<std::int64_t>{1, hidden, time} : std::vector<std::int64_t>{1, time, hidden};
    auto array = std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::float32);
    auto* data = static_cast<float*>(array->dataPointer());
    // Writes through the raw pointer, which relies on a newly allocated array being dense. For
    // hidden 1024 and time 188, the value at t = 5, h = 2 sits at 2 * 188 + 5 = 381 hidden-first
    // and at 5 * 1024 + 2 = 5122 time-first.
    for (std::int64_t t = 0; t < time; ++t) {
        for (std::int64_t h = 0; h < hidden; ++h)
            data[hiddenFirst ? h * time + t : t * hidden + h] = expectedValue(t, h);
    }
    return array;
}

std::vector<float> frame(const EncoderFrameView& view, std::int64_t index, std::int64_t destinationStride = 1) {
    // The expected values are not negative, so a slot that copyFrame failed to fill would show up
    // as -1. With a destination stride of 3, value i is read back from slot 3 * i.
    std::vector<float> out(static_cast<std::size_t>(view.hiddenSize * destinationStride), -1.0f);
    view.copyFrame(index, out.data(), destinationStride);
    std::vector<float> values;
    for (std::int64_t i = 0; i < view.hiddenSize; ++i)
        values.push_back(out[static_cast<std::size_t>(i * destinationStride)]);
    return values;
}

std::vector<float> expectedFrame(std::int64_t t, std::int64_t hidden) {
    std::vector<float> values;
    for (std::int64_t h = 0; h < hidden; ++h) values.push_back(expectedValue(t, h));
    return values;
}

// Runs the body and returns the text of the ASRError it throws, or "no failure" if it returns
// normally. Exceptions of another type pass through and fail the calling test.
std::string processingFailureDescription(const std::function<void()>& body) {
    try {
        body();
    } catch (const ASRError& error) {
        // A non-fatal check, so the description is still returned and compared when the kind is
        // wrong.
        EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
        return error.localizedDescription();
    }
    return "no failure";
}

} // namespace

TEST(EncoderFrameView, BothLayoutsYieldTheSameFrames) {
    // The tensor has 188 frames but just 100 are declared valid, so count has to follow the
    // smaller number.
    const EncoderFrameView hiddenFirst(encoderOutput(1024, 188, true), 100, 1024);
    const EncoderFrameView timeFirst(encoderOutput(1024, 188, false), 100, 1024);
    EXPECT_EQ(hiddenFirst.count, 100);
    EXPECT_EQ(hiddenFirst.hiddenAxis, 1);
    EXPECT_EQ(hiddenFirst.timeAxis, 2);
    EXPECT_EQ(hiddenFirst.timeStride, 1);
    // Neighbouring hidden values lie one whole row of 188 time steps apart in this layout; in the
    // time-first one the roles swap and a frame is contiguous.
    EXPECT_EQ(hiddenFirst.hiddenStride, 188);
    EXPECT_EQ(timeFirst.count, 100);
    EXPECT_EQ(timeFirst.hiddenAxis, 2);
    EXPECT_EQ(timeFirst.timeAxis, 1);
    EXPECT_EQ(timeFirst.timeStride, 1024);
    EXPECT_EQ(timeFirst.hiddenStride, 1);
    EXPECT_EQ(hiddenFirst.hiddenSize, 1024);
    // The first, a middle and the last valid frame.
    for (std::int64_t index : {0, 57, 99}) {
        EXPECT_EQ(frame(hiddenFirst, index), expectedFrame(index, 1024)) << index;
        EXPECT_EQ(frame(timeFirst, index), expectedFrame(index, 1024)) << index;
        EXPECT_EQ(frame(timeFirst, index, 3), expectedFrame(index, 1024)) << index;
    }
    // The valid length cannot reach past the tensor.
    EXPECT_EQ(EncoderFrameView(encoderOutput(1024, 188, true), 500, 1024).count, 188);
}

TEST(EncoderFrameView, SquareTensorIsReadHiddenFirst) {
    // Both axes have the length 4, so the shape cannot tell them apart and the view settles on
    // axis 1 as hidden. Frame 2 must then read 20000 to 20003; taking axis 2 instead would give 2,
    // 10002, 20002 and 30002.
    const EncoderFrameView view(encoderOutput(4, 4, true), 4, 4);
    EXPECT_EQ(view.hiddenAxis, 1);
    EXPECT_EQ(frame(view, 2), expectedFrame(2, 4));
}

TEST(EncoderFrameView, NegativeStridesReadFromTheFarEnd) {
    constexpr std::int64_t hidden = 6;
    constexpr std::int64_t time = 5;
    std::vector<float> buffer(hidden * time);
    // Frames are stored last first: frame t sits at row time − 1 − t.
    for (std::int64_t t = 0; t < time; ++t) {
        for (std::int64_t h = 0; h < hidden; ++h)
            buffer[static_cast<std::size_t>((time - 1 - t) * hidden + h)] = expectedValue(t, h);
    }
    // The data pointer addresses frame 0, stored in the last row at offset 4 * 6 = 24, and the
    // stride of -6 walks back towards the start. The array refers to the buffer without copying
    // it, so the buffer has to outlive both array and view.
    auto array = std::make_shared<MLMultiArray>(
        buffer.data() + (time - 1) * hidden, std::vector<std::int64_t>{1, time, hidden}, MLMultiArrayDataType::float32,
        std::vector<std::int64_t>{hidden * time, -hidden, 1});
    const EncoderFrameView view(array, time, hidden);
    EXPECT_EQ(view.timeStride, -hidden);
    // The base is the lowest address in use, not the array's data pointer. Frame t starts at
    // timeBaseOffset + t * timeStride: 24 for frame 0 and 24 - 4 * 6 = 0 for frame 4.
    EXPECT_EQ(view.basePointer, buffer.data());
    EXPECT_EQ(view.timeBaseOffset, hidden * (time - 1));
    for (std::int64_t t = 0; t < time; ++t) EXPECT_EQ(frame(view, t), expectedFrame(t, hidden)) << t;

    // Values of a frame stored backwards, copied one by one.
    std::vector<float> reversed(hidden * time);
    for (std::int64_t t = 0; t < time; ++t) {
        for (std::int64_t h = 0; h < hidden; ++h)
            reversed[static_cast<std::size_t>(t * hidden + hidden - 1 - h)] = expectedValue(t, h);
    }
    // Here the pointer addresses the last slot of the first row. Frame 1 starts at 5 + 6 = 11 and
    // runs down to 6.
    auto backwards = std::make_shared<MLMultiArray>(
        reversed.data() + hidden - 1, std::vector<std::int64_t>{1, time, hidden}, MLMultiArrayDataType::float32,
        std::vector<std::int64_t>{hidden * time, hidden, -1});
    const EncoderFrameView backwardsView(backwards, time, hidden);
    EXPECT_EQ(backwardsView.hiddenStride, -1);
    for (std::int64_t t = 0; t < time; ++t) EXPECT_EQ(frame(backwardsView, t, 2), expectedFrame(t, hidden)) << t;
}

TEST(EncoderFrameView, PaddedRowsAreSkipped) {
    auto array = korvane::ANEMemoryUtils::createAlignedArray({1, 7, 20}, MLMultiArrayDataType::float32, true);
    // Rows of 20 values take up 32 slots. The assertion ends the test if the padding is absent,
    // since the rest would then prove nothing about skipping it.
    ASSERT_EQ(array->strides()[1], 32);
    for (std::int64_t t = 0; t < 7; ++t) {
        // setValue takes the logical index, without padding: t = 1, h = 0 is index 20 although it
        // is stored at offset 32.
        for (std::int64_t h = 0; h < 20; ++h) array->setValue(t * 20 + h, expectedValue(t, h));
    }
    const EncoderFrameView view(array, 7, 20);
    for (std::int64_t t = 0; t < 7; ++t) EXPECT_EQ(frame(view, t), expectedFrame(t, 20));
}

TEST(EncoderFrameView, CopyingOntoItselfLeavesTheFrame) {
    auto array = encoderOutput(8, 3, false);
    const EncoderFrameView view(array, 3, 8);
    // Frame 1 starts 8 floats into the dense array, so source and destination are the same
    // addresses.
    view.copyFrame(1, static_cast<float*>(array->dataPointer()) + 8, 1);
    EXPECT_EQ(frame(view, 1), expectedFrame(1, 8));
}

TEST(EncoderFrameView, RefusesWhatItCannotRead) {
    auto float16 = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1024, 4}, MLMultiArrayDataType::float16);
    struct Case {
        std::shared_ptr<MLMultiArray> array;
        std::int64_t validLength;
        // Null marks a row that must construct without failure.
        const char* message;
    };
    // The two float16 rows fix the order of the checks: with a valid length of 0 the missing
    // frames are reported, and only with 4 does the element type come up. A tensor whose time axis
    // is 0 has no frames either, even with a valid length of 10.
    const std::vector<Case> cases = {
        {std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1024}, MLMultiArrayDataType::float32), 10,
         "ASR processing failed: Invalid encoder output shape: [1, 1024]"},
        {std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 1024, 3}, MLMultiArrayDataType::float32), 10,
         "ASR processing failed: Invalid encoder output shape: [1, 1, 1024, 3]"},
        {encoderOutput(1024, 3, true), 3, nullptr},
        {std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2, 1024, 3}, MLMultiArrayDataType::float32), 3,
         "ASR processing failed: Unsupported batch dimension: 2"},
        {encoderOutput(512, 3, true), 3,
         "ASR processing failed: Encoder hidden size mismatch: [1, 512, 3], expected 1024"},
        {encoderOutput(1024, 188, true), 0, "ASR processing failed: Encoder output has no frames"},
        {encoderOutput(1024, 188, false), -4, "ASR processing failed: Encoder output has no frames"},
        {std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1024, 0}, MLMultiArrayDataType::float32), 10,
         "ASR processing failed: Encoder output has no frames"},
        {float16, 0, "ASR processing failed: Encoder output has no frames"},
        {float16, 4, "ASR processing failed: Unsupported encoder output type: 65552"},
    };
    for (const Case& c : cases) {
        const std::string failure =
            processingFailureDescription([&] { EncoderFrameView(c.array, c.validLength, 1024); });
        EXPECT_EQ(failure, c.message ? c.message : "no failure");
    }
}

TEST(EncoderFrameView, CopyRefusesFramesOutsideTheViewAndUnusableStrides) {
    // Frame 100 exists in the tensor but lies past the valid length, so it is refused just like
    // -1; 99 is the last one accepted.
    const EncoderFrameView view(encoderOutput(16, 188, true), 100, 16);
    std::vector<float> out(64);
    EXPECT_EQ(processingFailureDescription([&] { view.copyFrame(99, out.data(), 1); }), "no failure");
    EXPECT_EQ(processingFailureDescription([&] { view.copyFrame(100, out.data(), 1); }),
              "ASR processing failed: Encoder frame index out of range: 100");
    EXPECT_EQ(processingFailureDescription([&] { view.copyFrame(-1, out.data(), 1); }),
              "ASR processing failed: Encoder frame index out of range: -1");
    // One more than the largest signed 32-bit value. The 64-bit literal keeps the shift from
    // overflowing an int, and the refusal must come before any write because out holds just 64
    // floats.
    EXPECT_EQ(processingFailureDescription([&] { view.copyFrame(0, out.data(), std::int64_t{1} << 31); }),
              "ASR processing failed: Destination stride exceeds supported range");

    std::vector<float> memory(8, 1.0f);
    // Every value of a frame at one address.
    auto flat = std::make_shared<MLMultiArray>(memory.data(), std::vector<std::int64_t>{1, 3, 4},
                                               MLMultiArrayDataType::float32, std::vector<std::int64_t>{12, 1, 0});
    // Construction accepts a hidden stride of 0; the refusal comes when a frame is copied.
    const EncoderFrameView flatView(flat, 3, 4);
    EXPECT_EQ(processingFailureDescription([&] { flatView.copyFrame(0, out.data(), 1); }),
              "ASR processing failed: Invalid hidden stride: 0");

    // Values of a frame 2^31 elements apart (never read: the copy refuses first).
    auto spread =
        std::make_shared<MLMultiArray>(memory.data(), std::vector<std::int64_t>{1, 2, 3}, MLMultiArrayDataType::float32,
                                       std::vector<std::int64_t>{3, std::int64_t{1} << 31, 1});
    // The hidden size of 2 matches axis 1, whose stride is 2^31. Building the view touches no
    // elements, so the 8 floats behind it are enough.
    const EncoderFrameView spreadView(spread, 3, 2);
    EXPECT_EQ(processingFailureDescription([&] { spreadView.copyFrame(0, out.data(), 1); }),
              "ASR processing failed: Hidden stride exceeds supported range");
}
