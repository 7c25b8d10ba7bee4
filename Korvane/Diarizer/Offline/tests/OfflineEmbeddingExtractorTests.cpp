/*
 * Drives the embedding extractor with two tiny models written to disk, whose answers can be
 * computed by hand: the filterbank picks samples at a fixed hop, and the embedding model sums
 * those features and the weights. The helpers repeat that arithmetic on the raw recording, so a
 * wrong cut, a wrong repetition or wrong weights all show up as a different sum. The fixture
 * builds the extractors from freshly written model folders. The static helpers for shapes, sample
 * ranges, span pieces and mask similarity are called directly, without a model. The end-to-end
 * test near the end relies on the same piece boundaries that the span-piece test pins down.
 */
#include "Korvane/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.h"

#include "Korvane/Audio/ArrayAudioSampleSource.h"
#include "Korvane/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "Korvane/tests/FailureDescription.h"
#include "OfflineEmbeddingStandIns.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace korvane {
namespace {

using platform::coreml::MLModel;
using platform::coreml::MLMultiArrayConstraint;
using platform::coreml::MLSizeRange;
using platform::testing::TemporaryDirectory;
using testing::failureOf;
using Extractor = OfflineEmbeddingExtractor;

// Never zero, and with a period that does not divide the window, so a piece
// repeated from the wrong place gives a different feature sum.
std::vector<float> oddPeriodRecording(std::size_t count) {
    std::vector<float> samples(count);
    // Values run from 0.5 to 1.496, so a window padded with zeros instead of repeated audio would
    // also give a smaller sum.
    for (std::size_t i = 0; i < count; ++i) samples[i] = 0.5f + static_cast<float>(i % 997) * 0.001f;
    return samples;
}

// What the stand-ins answer for samples [start, end) repeated to fill a window.
std::vector<float> expectedEmbedding(const std::vector<float>& samples, std::int64_t start, std::int64_t end) {
    const std::int64_t length = end - start;
    double sum = 0.0;
    // Frame f reads sample f * 160 of the window, and the modulo wraps it back into the span. For
    // a span of 3200 samples, frame 20 reads offset 3200 % 3200 = 0 again, so the same 20 samples
    // are summed 50 times. A length of zero would divide by zero, so callers pass non-empty
    // ranges.
    for (std::int64_t f = 0; f < testing::OfflineFbankStandIn::frames; ++f)
        sum += samples[static_cast<std::size_t>(start + (f * testing::OfflineFbankStandIn::hop) % length)];
    // The second value is the sum of the 589 weights the model receives, which is 589 when they
    // are all one.
    return {static_cast<float>(sum), 589.0f};
}

// The tolerance is relative, because feature sums over 1000 frames run into the hundreds, where a
// fixed tiny bound would fail on float rounding. A failed size check returns from this helper, not
// from the calling test.
void expectEmbedding(const std::vector<float>& actual, const std::vector<float>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-4 * std::abs(expected[i]));
}

class OfflineEmbeddingExtractorTest : public ::testing::Test {
protected:
    // The counter gives every call its own folder, so a test can build several extractors without
    // one bundle overwriting another that is still in use.
    Extractor extractor(testing::OfflineEmbeddingStandIn embedding = {}, OfflineDiarizerConfig configuration = {}) {
        const auto folder = tmp / std::to_string(++written);
        return Extractor(std::make_shared<const MLModel>(testing::OfflineFbankStandIn{}.write(folder / "f")),
                         std::make_shared<const MLModel>(embedding.write(folder / "e")), std::nullopt, configuration);
    }

    TemporaryDirectory tmp;
    int written = 0;
};

TEST_F(OfflineEmbeddingExtractorTest, DiscoversShapesAndClampsTheBatchLimit) {
    const auto plain = extractor();
    EXPECT_EQ(plain.fbankInputShape(), (std::vector<std::int64_t>{1, 1, 160000}));
    EXPECT_EQ(plain.audioSampleCount(), 160000);
    EXPECT_EQ(plain.weightInputShape(), (std::vector<std::int64_t>{1, 589}));
    EXPECT_EQ(plain.weightFrameCount(), 589);
    // The limit is clamped to 1 through 32: 100 comes down to 32, 0 comes up to 1, and 7 passes
    // unchanged.
    for (const auto& [asked, limit] : {std::pair{100, 32}, std::pair{0, 1}, std::pair{7, 7}}) {
        OfflineDiarizerConfig configuration;
        configuration.embedding.batchSize = asked;
        EXPECT_EQ(extractor({}, configuration).modelBatchLimit(), limit) << asked;
    }
}

TEST_F(OfflineEmbeddingExtractorTest, ShapeHelpersFillFlexibleDimensions) {
    // A constraint with no shape information, like a null pointer, leaves the fallback to decide.
    // Its dimension hint is 0.
    MLMultiArrayConstraint bare;
    EXPECT_EQ(Extractor::resolveElementCount(&bare, 589), 589);
    EXPECT_EQ(Extractor::dimensionHint(&bare), 0);
    EXPECT_EQ(Extractor::sanitizedShape(&bare, {1, 589}), (std::vector<std::int64_t>{1, 589}));
    EXPECT_EQ(Extractor::resolveElementCount(nullptr, 7), 7);

    // A zero dimension counts as one element here, so the count is 1 and the fallback 589 is not
    // used.
    MLMultiArrayConstraint flexibleLast;
    flexibleLast.shape = {1, 0};
    EXPECT_EQ(Extractor::resolveElementCount(&flexibleLast, 589), 1);
    EXPECT_EQ(Extractor::sanitizedShape(&flexibleLast, {1, 1}), (std::vector<std::int64_t>{1, 1}));

    // Enumerated shapes win over the plain three-dimensional shape, hence the hint of 2. The first
    // one, {1, 0}, is taken and its open dimension filled from the fallback, giving {1, 9} and not
    // {1, 5}.
    MLMultiArrayConstraint enumerated;
    enumerated.shape = {1, 2, 3};
    enumerated.shapeConstraint.enumeratedShapes = {{1, 0}, {1, 5}};
    EXPECT_EQ(Extractor::dimensionHint(&enumerated), 2);
    EXPECT_EQ(Extractor::sanitizedShape(&enumerated, {1, 9}), (std::vector<std::int64_t>{1, 9}));

    // A positive first value of a range is used as it is, here 3. The ranges starting at 0 and -1
    // take 2 and 8 from the fallback, although it has fewer entries than there are dimensions.
    MLMultiArrayConstraint ranged;
    ranged.shapeConstraint.sizeRangeForDimension = {MLSizeRange{0, 4}, MLSizeRange{3, std::nullopt},
                                                    MLSizeRange{-1, std::nullopt}};
    EXPECT_EQ(Extractor::dimensionHint(&ranged), 3);
    EXPECT_EQ(Extractor::sanitizedShape(&ranged, {2, 8}), (std::vector<std::int64_t>{2, 3, 8}));
    // With no fallback at all, dimensions that are not positive become 1.
    EXPECT_EQ(Extractor::sanitizedShape(std::vector<std::int64_t>{-1, 4, 0}, {}), (std::vector<std::int64_t>{1, 4, 1}));
}

TEST_F(OfflineEmbeddingExtractorTest, RefusesAnEmbeddingModelWithoutWeightsAfterLoggingIt) {
    testing::OfflineEmbeddingStandIn noWeights;
    // The model still has a second input of the same shape, so the refusal depends on the input's
    // name.
    noWeights.weightsName = "mask";
    const auto journal = platform::log::testing::captureJournal([&] {
        // A mismatch leaves the process at once with status 3 and reports nothing through the test
        // framework.
        const std::string error = failureOf([&] { (void)extractor(noWeights); });
        if (error.find("Embedding model missing `weights` multiarray input") == std::string::npos) std::_Exit(3);
    });
    if (!journal) GTEST_SKIP() << "no private journal here";
    bool logged = false;
    for (const auto& entry : journal->entries)
        logged = logged ||
                 (entry.count("MESSAGE") &&
                  entry.at("MESSAGE").find("Embedding model missing `weights` multiarray input") != std::string::npos);
    EXPECT_TRUE(logged) << journal->standardError;
}

TEST_F(OfflineEmbeddingExtractorTest, SampleRangesRoundClampAndRefuse) {
    using Range = std::pair<std::int64_t, std::int64_t>;
    // Both ends are multiplied by the rate and then held within the audio: -1.5 s becomes sample
    // 0, and 12 s becomes 160000.
    EXPECT_EQ(Extractor::sampleRange(-1.5, 0.5, 16000, 160000), (Range{0, 8000}));
    EXPECT_EQ(Extractor::sampleRange(9.0, 12.0, 16000, 160000), (Range{144000, 160000}));
    EXPECT_EQ(Extractor::sampleRange(0.00003125, 1.0, 16000, 160000), (Range{1, 16000})); // half a sample rounds up

    const double inf = std::numeric_limits<double>::infinity();
    // The first case has start before end in seconds, yet 48000.64 and 48000.96 both round to
    // sample 48001, so the emptiness test has to follow the rounding. The 10.0 s in the last
    // message is 160000 samples at 16000 per second.
    const struct {
        double start, end;
        std::string message;
    } refused[] = {
        {3.00004, 3.00006, "Processing failed: embedSpan: empty span [3.00004s, 3.00006s)"},
        {1.0, inf, "span [1.0s, infs) is not finite"},
        {2.5, 1.0, "span [2.5s, 1.0s) ends before it starts"},
        {10.0, 11.0, "span [10.0s, 11.0s) starts after the audio ends (10.0s)"},
    };
    for (const auto& c : refused) {
        const std::string error = failureOf([&] { Extractor::sampleRange(c.start, c.end, 16000, 160000); });
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST_F(OfflineEmbeddingExtractorTest, SpanPiecesAreNearlyEqualAndCoverTheRange) {
    using Pieces = std::vector<std::pair<std::int64_t, std::int64_t>>;
    // 400000 samples need three windows of 160000. The cuts fall at whole thirds rounded down, so
    // the last piece is one sample longer and no sample is lost or shared.
    EXPECT_EQ(Extractor::spanPieces({0, 400000}, 160000), (Pieces{{0, 133333}, {133333, 266666}, {266666, 400000}}));
    EXPECT_EQ(Extractor::spanPieces({16000, 19200}, 160000), (Pieces{{16000, 19200}}));
    EXPECT_TRUE(Extractor::spanPieces({5, 5}, 160000).empty());
    EXPECT_TRUE(Extractor::spanPieces({0, 10}, 0).empty());
}

TEST_F(OfflineEmbeddingExtractorTest, EmbedsShortSpansRepeatedAndLongSpansAveraged) {
    const auto samples = oddPeriodRecording(30 * 16000);
    const ArrayAudioSampleSource source(samples);
    const auto embed = extractor();

    // 0.2 s: 3200 samples repeated 50 times fill the window.
    expectEmbedding(embed.embedSpan(source, 1.0, 1.2), expectedEmbedding(samples, 16000, 19200));

    // 25 s: three pieces, averaged; embedSpan keeps the first 10 s only.
    const auto spans = embed.embedSpans(source, {{0.0, 25.0}, {1.0, 1.2}});
    ASSERT_EQ(spans.size(), 2u);
    std::vector<float> mean(2, 0.0f);
    for (const auto& [start, end] : {std::pair{0, 133333}, std::pair{133333, 266666}, std::pair{266666, 400000}}) {
        const auto piece = expectedEmbedding(samples, start, end);
        // Each piece counts one third whatever its length, and the weight sum stays 589 in the
        // mean.
        for (std::size_t k = 0; k < 2; ++k) mean[k] += piece[k] / 3.0f;
    }
    expectEmbedding(spans[0], mean);
    // The short span gives the same answer beside a long one as alone, and results keep the order
    // of the request.
    expectEmbedding(spans[1], expectedEmbedding(samples, 16000, 19200));
    expectEmbedding(embed.embedSpan(source, 0.0, 25.0), expectedEmbedding(samples, 0, 160000));

    EXPECT_TRUE(embed.embedSpans(source, {}).empty());
    EXPECT_NO_THROW(embed.performEmbeddingWarmup());
}

TEST_F(OfflineEmbeddingExtractorTest, MaskSimilarityIsCosine) {
    // The dot product is 10 and the norms multiply to √5 · √20 = 10. Empty, unequal or all-zero
    // masks have no cosine, and the result is then exactly 0 rather than NaN.
    EXPECT_FLOAT_EQ(Extractor::maskCosineSimilarity(std::vector<float>{1, 2, 0}, std::vector<float>{2, 4, 0}), 1.0f);
    EXPECT_EQ(Extractor::maskCosineSimilarity(std::vector<float>{}, std::vector<float>{}), 0.0f);
    EXPECT_EQ(Extractor::maskCosineSimilarity(std::vector<float>{1, 2}, std::vector<float>{1}), 0.0f);
    EXPECT_EQ(Extractor::maskCosineSimilarity(std::vector<float>{0, 0}, std::vector<float>{1, 1}), 0.0f);
}

} // namespace
} // namespace korvane
