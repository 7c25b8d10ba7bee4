/*
 * Pins down how the offline diarizer's small records count and describe themselves: clusters in a
 * VBx result, the text of each error, and the embeddings and chunks of a prepared recording. Each
 * test builds its own records in memory, so no model or audio is needed and the tests can run in
 * any order.
 */
#include "Korvane/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "Korvane/Diarizer/Offline/Core/PreparedDiarization.h"
#include "Korvane/Diarizer/Offline/Core/SegmentationChunk.h"
#include "Korvane/Diarizer/Offline/Core/VBxOutput.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using korvane::OfflineDiarizationError;
using korvane::PreparedDiarization;
using korvane::SegmentationOutput;
using korvane::VBxOutput;

namespace {

// The cluster count is passed apart from the vectors and may disagree with them, which the
// fallback checks depend on. Fields not set here keep their defaults.
VBxOutput output(std::vector<std::vector<double>> gamma, std::vector<double> pi, std::int64_t numClusters) {
    VBxOutput result;
    result.gamma = std::move(gamma);
    result.pi = std::move(pi);
    result.numClusters = numClusters;
    return result;
}

TEST(VBxOutputTest, ActiveClustersHaveWeightAboveEpsilon) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The weights decide here, not the count of 3 passed beside them: 0.00000001 is too small to
    // count.
    EXPECT_EQ(output({}, {0.6, 0.4, 0.00000001}, 3).activeClusterCount(), 2);
    // Without weights there is nothing to compare, so the stored cluster count is returned.
    EXPECT_EQ(output({}, {}, 3).activeClusterCount(), 3);
    // Exactly at the epsilon is not above it; NaN is not counted.
    EXPECT_EQ(output({}, {VBxOutput::activeClusterEpsilon, nan, 1.0}, 3).activeClusterCount(), 1);
}

TEST(VBxOutputTest, AssignedClustersAreTheDistinctRowWinners) {
    // Two active weights, but every row peaks in cluster 1.
    EXPECT_EQ(output({{0.2, 0.8}, {0.1, 0.9}}, {0.5, 0.5}, 2).assignedClusterCount(), 1);
    // A tie goes to the first maximum; empty rows are skipped.
    EXPECT_EQ(output({{0.5, 0.5}, {}, {0.3, 0.7}}, {0.5, 0.5}, 2).assignedClusterCount(), 2);
    // Both ties go to cluster 0, so one distinct winner remains.
    EXPECT_EQ(output({{0.5, 0.5}, {0.5, 0.5}}, {0.5, 0.5}, 2).assignedClusterCount(), 1);
    EXPECT_EQ(output({{1.0}}, {1.0}, 1).assignedClusterCount(), 1);
    // Without a winner, the active count stands in.
    EXPECT_EQ(output({}, {0.6, 0.4, 0.00000001}, 3).assignedClusterCount(), 2);
    // Two fallbacks in a row: empty rows have no winner, and the active count, having no weights,
    // gives the stored 4.
    EXPECT_EQ(output({{}, {}}, {}, 4).assignedClusterCount(), 4);
}

TEST(VBxOutputTest, StartsUnadjusted) {
    const VBxOutput result = output({{1.0}}, {1.0}, 1);
    EXPECT_FALSE(result.wasAdjusted);
    EXPECT_EQ(result.originalClusterCount, std::nullopt);
}

TEST(OfflineDiarizationErrorTest, DescribesEachCaseWithItsPrefix) {
    using Kind = OfflineDiarizationError::Kind;
    const struct {
        OfflineDiarizationError error;
        Kind kind;
        const char* description;
    } cases[] = {
        {OfflineDiarizationError::modelNotLoaded("segmentation"), Kind::modelNotLoaded,
         "Model not loaded: segmentation"},
        {OfflineDiarizationError::invalidConfiguration("sampleRate must be positive"), Kind::invalidConfiguration,
         "Invalid configuration: sampleRate must be positive"},
        {OfflineDiarizationError::invalidBatchSize("too big"), Kind::invalidBatchSize, "Invalid batch size: too big"},
        {OfflineDiarizationError::processingFailed("no output"), Kind::processingFailed,
         "Processing failed: no output"},
        {OfflineDiarizationError::exportFailed("disk full"), Kind::exportFailed, "Failed to export data: disk full"},
        {OfflineDiarizationError::invalidSpan("1.0 to 0.5"), Kind::invalidSpan, "Invalid span: 1.0 to 0.5"},
        {OfflineDiarizationError::noSpeechDetected(), Kind::noSpeechDetected, "No speech detected in audio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.errorDescription(), c.description);
        EXPECT_EQ(c.error.localizedDescription(), c.description);
        // Wrapped in a string so that the text is compared; two char pointers would be compared by
        // address.
        EXPECT_EQ(std::string(c.error.what()), c.description);
    }
    // The message is the bare detail without the prefix, and is empty for the case that takes no
    // detail.
    EXPECT_EQ(OfflineDiarizationError::invalidSpan("x").message(), "x");
    EXPECT_EQ(OfflineDiarizationError::noSpeechDetected().message(), "");
}

TEST(PreparedDiarizationTest, CountsEmbeddingsAndWindows) {
    PreparedDiarization prepared;
    prepared.segmentation.numChunks = 3;
    // The two counts have separate sources: three chunks are reported while there are no
    // embeddings yet.
    EXPECT_EQ(prepared.embeddingCount(), 0);
    EXPECT_EQ(prepared.segmentationChunkCount(), 3);
    prepared.timedEmbeddings.resize(2);
    EXPECT_EQ(prepared.embeddingCount(), 2);
}

} // namespace
