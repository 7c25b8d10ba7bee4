/*
 * Builds, copies, measures and checks the settings of one offline diarization run. Construction
 * and copying accept whatever they are given; the value rules live in `validate()`, which throws
 * at the first one broken, so a caller has to run it before relying on the fields. The sample
 * counts are worked out from the current fields at each call and guard their own range, so they
 * don't depend on `validate()` having run.
 */
#include "Korvane/Diarizer/Offline/Core/OfflineDiarizerConfig.h"

#include "Korvane/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "Korvane/Shared/DecimalText.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace korvane {

namespace {

// A double that converts to a 64-bit integer by truncation without leaving
// the range; NaN and the infinities do not.
std::int64_t truncatedSampleCount(double product, const char* what) {
    // 2^63 is exactly representable as a double, while the largest 64-bit integer is not and would
    // round up to it. Comparing strictly against 2^63 therefore admits no double that is too large
    // for the cast below.
    constexpr double limit = 9223372036854775808.0; // 2^63
    // The negated form sends NaN into the throw, since both comparisons are false for it. Casting
    // a NaN or an out-of-range double to an integer is undefined behaviour, so this test has to
    // come before the cast.
    if (!(product > -limit && product < limit)) {
        throw OfflineDiarizationError::invalidConfiguration(std::string(what) + " is out of range, got " +
                                                            decimalText(product));
    }
    return static_cast<std::int64_t>(product);
}

void failConfiguration(std::string message) {
    throw OfflineDiarizationError::invalidConfiguration(std::move(message));
}

void failBatchSize(std::string message) {
    throw OfflineDiarizationError::invalidBatchSize(std::move(message));
}

} // namespace

OfflineDiarizerConfig::OfflineDiarizerConfig(Segmentation segmentation, Embedding embedding, Clustering clustering,
                                             VBx vbx, PostProcessing postProcessing, ZeroVoteReembed zeroVoteReembed,
                                             Export exportSettings, bool exposeChunkEmbeddings)
    : segmentation(segmentation), embedding(embedding), clustering(std::move(clustering)), vbx(vbx),
      postProcessing(postProcessing), zeroVoteReembed(zeroVoteReembed), exportSettings(std::move(exportSettings)),
      exposeChunkEmbeddings(exposeChunkEmbeddings) {}

// The groups are aggregates filled by position, so the values in each brace list must follow the
// field order of the struct in the header. Many neighbours share a type: swapping `minDurationOn`
// and `minDurationOff` there, for instance, would still compile and silently exchange the two
// settings here.
OfflineDiarizerConfig::OfflineDiarizerConfig(double clusteringThreshold, double Fa, double Fb, double windowDuration,
                                             std::int64_t sampleRate, double segmentationStepRatio,
                                             std::int64_t embeddingBatchSize, bool embeddingExcludeOverlap,
                                             EmbeddingSkipStrategy embeddingSkipStrategy, double minSegmentDuration,
                                             double minGapDuration, bool exclusiveSegments, float speechOnsetThreshold,
                                             float speechOffsetThreshold, double segmentationMinDurationOn,
                                             double segmentationMinDurationOff, std::int64_t maxVBxIterations,
                                             double convergenceTolerance,
                                             std::optional<std::string> embeddingExportPath)
    : segmentation{windowDuration,        sampleRate,           segmentationMinDurationOn, segmentationMinDurationOff,
                   segmentationStepRatio, speechOnsetThreshold, speechOffsetThreshold,     32},
      embedding{embeddingBatchSize, embeddingExcludeOverlap, minSegmentDuration, embeddingSkipStrategy},
      clustering{clusteringThreshold, Fa, Fb, std::nullopt, std::nullopt, std::nullopt, true},
      vbx{maxVBxIterations, convergenceTolerance}, postProcessing{minGapDuration, exclusiveSegments},
      zeroVoteReembed{false, 0.4}, exportSettings{std::move(embeddingExportPath)}, exposeChunkEmbeddings(false) {}

// With the presets, 10.0 s at 16000 Hz gives 160000 samples.
std::int64_t OfflineDiarizerConfig::samplesPerWindow() const {
    return truncatedSampleCount(segmentation.windowDurationSeconds * static_cast<double>(segmentation.sampleRate),
                                "samplesPerWindow");
}

std::int64_t OfflineDiarizerConfig::samplesPerStep() const {
    // The ratio applies to the already truncated window, so the hop is a fraction of whole
    // samples: 160000 at ratio 0.2 gives 32000. Both truncations can throw, each under its own
    // name.
    const std::int64_t step =
        truncatedSampleCount(static_cast<double>(samplesPerWindow()) * segmentation.stepRatio, "samplesPerStep");
    // A tiny window can truncate to a hop of zero: 3 samples at ratio 0.2 give 0.6, hence 0. The
    // floor of 1 keeps the hop usable as a divisor and as an advance.
    return std::max<std::int64_t>(1, step);
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::optional<std::int64_t> min,
                                                          std::optional<std::int64_t> max) const {
    OfflineDiarizerConfig copy = *this;
    copy.clustering.minSpeakers = min;
    copy.clustering.maxSpeakers = max;
    // An exact count overrides both bounds, so one left over from the source config would make the
    // new bounds ineffective.
    copy.clustering.numSpeakers.reset();
    return copy;
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::int64_t exactly) const {
    OfflineDiarizerConfig copy = *this;
    copy.clustering.numSpeakers = exactly;
    copy.clustering.minSpeakers.reset();
    copy.clustering.maxSpeakers.reset();
    return copy;
}

// Rule order is visible to callers because only the first failure is reported: a config with
// threshold 0 and batch size 0 fails as `invalidConfiguration`, not `invalidBatchSize`. The two
// batch sizes are the rules that raise the latter kind.
void OfflineDiarizerConfig::validate() const {
    // Every comparison is written so that NaN fails it.
    const Segmentation& s = segmentation;
    if (!(clustering.threshold > 0.0 && clustering.threshold <= 2.0)) {
        failConfiguration("clustering.threshold must be within (0, 2], got " + decimalText(clustering.threshold));
    }
    if (!(clustering.warmStartFa > 0.0 && clustering.warmStartFb > 0.0)) {
        failConfiguration("clustering warm-start Fa/Fb must be positive (Fa=" + decimalText(clustering.warmStartFa) +
                          ", Fb=" + decimalText(clustering.warmStartFb) + ")");
    }
    // An infinite window satisfies this rule; it is `samplesPerWindow()` that rejects it, when the
    // product leaves the 64-bit range.
    if (!(s.windowDurationSeconds > 0.0)) {
        failConfiguration("segmentation.windowDurationSeconds must be positive, got " +
                          decimalText(s.windowDurationSeconds));
    }
    if (!(s.sampleRate >= 1)) failConfiguration("sampleRate must be positive");
    if (!(s.stepRatio > 0.0 && s.stepRatio <= 1.0)) {
        failConfiguration("segmentation.stepRatio must be within (0, 1], got " + decimalText(s.stepRatio));
    }
    if (!(s.batchSize >= 1 && s.batchSize <= 32)) {
        failBatchSize("segmentation.batchSize must be within 1...32 (the segmentation model's batch range), got " +
                      std::to_string(s.batchSize));
    }
    // The lower and upper limits are separate rules so that each failure has its own message.
    if (!(embedding.batchSize >= 1)) failBatchSize("embeddingBatchSize must be > 0");
    if (!(embedding.batchSize <= 32)) failBatchSize("embeddingBatchSize must be <= 32 to fit PLDA batch limits");
    if (!(vbx.maxIterations >= 1)) {
        failConfiguration("maxVBxIterations must be > 0, got " + std::to_string(vbx.maxIterations));
    }
    if (!(vbx.convergenceTolerance > 0.0)) failConfiguration("convergenceTolerance must be positive");
    if (!(embedding.minSegmentDurationSeconds >= 0.0)) failConfiguration("embedding.minSegmentDuration must be >= 0");
    if (!(postProcessing.minGapDurationSeconds >= 0.0)) failConfiguration("minGapDuration must be >= 0");
    if (!(zeroVoteReembed.minDurationSeconds >= 0.0)) {
        failConfiguration("zeroVoteReembed.minDurationSeconds must be >= 0, got " +
                          decimalText(zeroVoteReembed.minDurationSeconds));
    }
    if (!(s.minDurationOn >= 0.0)) failConfiguration("segmentation.minDurationOn must be >= 0");
    if (!(s.minDurationOff >= 0.0)) failConfiguration("segmentation.minDurationOff must be >= 0");
    if (!(s.speechOnsetThreshold >= 0.0f && s.speechOnsetThreshold <= 1.0f)) {
        failConfiguration("speechOnsetThreshold must be within [0, 1], got " +
                          floatDecimalText(s.speechOnsetThreshold));
    }
    // Relies on the onset check just before: with onset known to lie in [0, 1], an offset no
    // greater than onset is within [0, 1] too. Equal values pass, as in the presets (0.5 and 0.5),
    // while offset 0.6 with onset 0.5 fails.
    if (!(s.speechOffsetThreshold >= 0.0f && s.speechOffsetThreshold <= s.speechOnsetThreshold)) {
        failConfiguration("speechOffsetThreshold must be within [0, speechOnsetThreshold], got " +
                          floatDecimalText(s.speechOffsetThreshold));
    }
}

} // namespace korvane
