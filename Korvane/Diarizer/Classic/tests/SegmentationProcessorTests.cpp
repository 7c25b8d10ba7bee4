#include "Korvane/Diarizer/Classic/SegmentationProcessor.h"

#include "DiarizerModelStandIns.h"
#include "Korvane/Diarizer/Core/DiarizerError.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace korvane {
namespace {

using platform::coreml::MLModel;
using platform::testing::TemporaryDirectory;
using testing::SegmentationStandIn;

// Returns the audio as the model received it. The buffer is sized from the echo's own count, so a
// chunk of the wrong length shows up as a mismatch in the comparison.
std::vector<float> echoed(const platform::coreml::MLFeatureProvider& output) {
    const auto echo = output.featureValue("audio_echo")->multiArrayValue();
    std::vector<float> values(static_cast<std::size_t>(echo->count()));
    platform::coreml::readDense(*echo, values.data(), platform::coreml::MLMultiArrayDataType::float32);
    return values;
}

TEST(SegmentationProcessorTest, BestPowersetClassOfEachFrameBecomesSlotActivity) {
    TemporaryDirectory tmp;
    std::vector<std::vector<float>> scores = {
        {0.1f, 0.2f, 0.0f, 0.0f, 0.0f, 0.9f, 0.3f}, // class 5: speakers 0 and 2
        {0.9f, 0.2f, 0.0f, 0.0f, 0.0f, 0.1f, 0.3f}, // class 0: nobody
        {0.0f, 0.0f, 0.7f, 0.0f, 0.7f, 0.0f, 0.0f}, // tie of 2 and 4: the lower class
        {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.8f}, // class 6: speakers 1 and 2
        {0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f}, // class 3: speaker 2
    };
    const MLModel model(SegmentationStandIn{scores}.write(tmp.path()));
    const auto result = SegmentationProcessor().getSegments(std::vector<float>(160000, 0.0f), model, 160000);
    // The levels are chunk, frame and speaker slot. In the third frame the tie goes to class 2,
    // which sets slot 1 alone.
    const BinarizedSegmentation expected = {{{1, 0, 1}, {0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}}};
    EXPECT_EQ(result.segments, expected);
    // The raw model output is handed back beside the decoded segments; the tests below read the
    // echo from it.
    EXPECT_TRUE(result.output->featureValue("segments").has_value());
}

TEST(SegmentationProcessorTest, ModelSeesExactlyTheChunkSizeZeroPaddedOrCut) {
    TemporaryDirectory tmp;
    const MLModel model(SegmentationStandIn{testing::scoresForClasses({1})}.write(tmp.path()));
    const SegmentationProcessor processor;

    std::vector<float> shortChunk(100000);
    // Starting at 1 keeps real samples apart from the zeros expected from position 100000 on.
    std::iota(shortChunk.begin(), shortChunk.end(), 1.0f);
    std::vector<float> expected = shortChunk;
    expected.resize(160000, 0.0f);
    EXPECT_EQ(echoed(*processor.getSegments(shortChunk, model, 160000).output), expected);

    std::vector<float> longChunk(200000);
    std::iota(longChunk.begin(), longChunk.end(), 1.0f);
    // Of 200000 samples the first 160000 are kept, so the cut is at the end.
    EXPECT_EQ(echoed(*processor.getSegments(longChunk, model, 160000).output),
              std::vector<float>(longChunk.begin(), longChunk.begin() + 160000));
}

TEST(SegmentationProcessorTest, MissingOrEmptySegmentsOutputIsAProcessingFailure) {
    TemporaryDirectory tmp;
    SegmentationStandIn withoutSegments{testing::scoresForClasses({1})};
    withoutSegments.outputName = "";
    // Each bundle gets its own subfolder, so the second one does not overwrite the first.
    const MLModel missing(withoutSegments.write(tmp.path() / "missing"));
    try {
        SegmentationProcessor().getSegments(std::vector<float>(10, 0.1f), missing, 160000);
        FAIL() << "expected a failure";
    } catch (const DiarizerError& error) {
        EXPECT_EQ(error.kind(), DiarizerError::Kind::processingFailed);
        // The text is the factory's prefix plus the processor's message; the two failures share a
        // kind and differ only here.
        EXPECT_STREQ(error.what(), "Processing failed: Missing segments output from segmentation model");
    }

    // A frame grid of nothing must not read as "nobody spoke".
    SegmentationStandIn withoutFrames{{}};
    const MLModel empty(withoutFrames.write(tmp.path() / "empty"));
    try {
        SegmentationProcessor().getSegments(std::vector<float>(10, 0.1f), empty, 160000);
        FAIL() << "expected a failure";
    } catch (const DiarizerError& error) {
        EXPECT_EQ(error.kind(), DiarizerError::Kind::processingFailed);
        EXPECT_STREQ(error.what(), "Processing failed: Segmentation model produced no frames");
    }
}

TEST(SegmentationProcessorTest, PowersetConversionLeavesFramesWithoutScoresSilentAndRefusesUnknownClasses) {
    const SegmentationProcessor processor;
    // The first frame has no scores and stays silent. In the second, the score 3 at index 1 wins,
    // which is class 1 and sets slot 0.
    EXPECT_EQ(processor.powersetConversion({{{}, {0, 3, 1, 0, 0, 0, 0}}}),
              (BinarizedSegmentation{{{0, 0, 0}, {1, 0, 0}}}));
    // An eighth score that wins names no class of three speakers.
    EXPECT_THROW(processor.powersetConversion({{{0, 0, 0, 0, 0, 0, 0, 5}}}), DiarizerError);
}

} // namespace
} // namespace korvane
