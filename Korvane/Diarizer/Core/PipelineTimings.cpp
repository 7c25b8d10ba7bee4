/*
 * Derives totals, shares and the slowest stage from six stage durations, and converts them to and
 * from JSON. The constructor computes both totals once, and the later calculations read the stored
 * values. Encoding and decoding go through a plain private struct that carries the field names.
 * Decoding first builds the object from its stages and then puts the stored totals in place of the
 * computed ones.
 */
#include "Korvane/Diarizer/Core/PipelineTimings.h"

#include <array>
#include <utility>

namespace korvane {

using platform::foundation::jsonField;

namespace {

// A mutable, default-constructible mirror of the eight values, used because `PipelineTimings`
// offers no setters. `toJson` fills it by position, so the member order here must match the order
// there; all are doubles, so a swap would still compile.
struct PipelineTimingsFields {
    double modelCompilationSeconds = 0;
    double audioLoadingSeconds = 0;
    double segmentationSeconds = 0;
    double embeddingExtractionSeconds = 0;
    double speakerClusteringSeconds = 0;
    double postProcessingSeconds = 0;
    double totalInferenceSeconds = 0;
    double totalProcessingSeconds = 0;

    static constexpr auto jsonFields() {
        using F = PipelineTimingsFields;
        return std::tuple{jsonField("modelCompilationSeconds", &F::modelCompilationSeconds),
                          jsonField("audioLoadingSeconds", &F::audioLoadingSeconds),
                          jsonField("segmentationSeconds", &F::segmentationSeconds),
                          jsonField("embeddingExtractionSeconds", &F::embeddingExtractionSeconds),
                          jsonField("speakerClusteringSeconds", &F::speakerClusteringSeconds),
                          jsonField("postProcessingSeconds", &F::postProcessingSeconds),
                          jsonField("totalInferenceSeconds", &F::totalInferenceSeconds),
                          jsonField("totalProcessingSeconds", &F::totalProcessingSeconds)};
    }
};

} // namespace

// Stages of 2, 1, 3, 4, 2 and 0 seconds give an inference total of 3 + 4 + 2 = 9 and a processing
// total of 12. Negative values are not rejected.
PipelineTimings::PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                                 double embeddingExtractionSeconds, double speakerClusteringSeconds,
                                 double postProcessingSeconds)
    : modelCompilationSeconds_(modelCompilationSeconds), audioLoadingSeconds_(audioLoadingSeconds),
      segmentationSeconds_(segmentationSeconds), embeddingExtractionSeconds_(embeddingExtractionSeconds),
      speakerClusteringSeconds_(speakerClusteringSeconds), postProcessingSeconds_(postProcessingSeconds),
      totalInferenceSeconds_(segmentationSeconds + embeddingExtractionSeconds + speakerClusteringSeconds),
      totalProcessingSeconds_(modelCompilationSeconds + audioLoadingSeconds + segmentationSeconds +
                              embeddingExtractionSeconds + speakerClusteringSeconds + postProcessingSeconds) {}

namespace {

// The order matters: `bottleneckStage` settles ties by it. The names are also the keys of
// `stagePercentages`, so changing one changes what callers look up.
std::array<std::pair<const char*, double>, 6> stages(const PipelineTimings& timings) {
    return {{{"Model Compilation", timings.modelCompilationSeconds()},
             {"Audio Loading", timings.audioLoadingSeconds()},
             {"Segmentation", timings.segmentationSeconds()},
             {"Embedding Extraction", timings.embeddingExtractionSeconds()},
             {"Speaker Clustering", timings.speakerClusteringSeconds()},
             {"Post Processing", timings.postProcessingSeconds()}}};
}

} // namespace

std::map<std::string, double> PipelineTimings::stagePercentages() const {
    std::map<std::string, double> percentages;
    // Written so that a total that is not a number also gives no shares.
    if (!(totalProcessingSeconds_ > 0)) return percentages;
    // Divides by the stored total: 3 of 12 seconds gives 25. After decoding, that total may differ
    // from the sum of the stages, and then the shares need not add up to 100.
    for (const auto& [name, seconds] : stages(*this)) percentages[name] = (seconds / totalProcessingSeconds_) * 100;
    return percentages;
}

std::string PipelineTimings::bottleneckStage() const {
    const auto all = stages(*this);
    // Starting from the first stage means there is an answer even when all durations are zero,
    // namely "Model Compilation". The strict comparison below lets a later stage win only if it is
    // longer.
    auto best = all[0];
    for (const auto& stage : all)
        if (stage.second > best.second) best = stage;
    return best.first;
}

platform::foundation::JsonValue PipelineTimings::toJson() const {
    return platform::foundation::encodeJson(PipelineTimingsFields{
        modelCompilationSeconds_, audioLoadingSeconds_, segmentationSeconds_, embeddingExtractionSeconds_,
        speakerClusteringSeconds_, postProcessingSeconds_, totalInferenceSeconds_, totalProcessingSeconds_});
}

PipelineTimings PipelineTimings::fromJson(const platform::foundation::JsonValue& json,
                                          platform::foundation::JsonDecodingContext& context) {
    // Decodes into the mirror first, so a `PipelineTimings` is built only from a complete set of
    // fields.
    const auto fields = platform::foundation::decodeJsonFields<PipelineTimingsFields>(json, context);
    PipelineTimings timings(fields.modelCompilationSeconds, fields.audioLoadingSeconds, fields.segmentationSeconds,
                            fields.embeddingExtractionSeconds, fields.speakerClusteringSeconds,
                            fields.postProcessingSeconds);
    // Must follow the construction above, which has just computed totals of its own; without these
    // two lines a decoded object could differ from the one that was stored.
    timings.totalInferenceSeconds_ = fields.totalInferenceSeconds;
    timings.totalProcessingSeconds_ = fields.totalProcessingSeconds;
    return timings;
}

} // namespace korvane
