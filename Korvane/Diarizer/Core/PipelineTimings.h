#pragma once

#include "platform/foundation/JsonCoding.h"

#include <map>
#include <string>

namespace korvane {

// How long the stages of one diarization took, in seconds, with the two
// totals derived when built from the stages. Read-only once built.
class PipelineTimings {
public:
    PipelineTimings(double modelCompilationSeconds = 0, double audioLoadingSeconds = 0, double segmentationSeconds = 0,
                    double embeddingExtractionSeconds = 0, double speakerClusteringSeconds = 0,
                    double postProcessingSeconds = 0);

    double modelCompilationSeconds() const { return modelCompilationSeconds_; }
    double audioLoadingSeconds() const { return audioLoadingSeconds_; }
    double segmentationSeconds() const { return segmentationSeconds_; }
    double embeddingExtractionSeconds() const { return embeddingExtractionSeconds_; }
    double speakerClusteringSeconds() const { return speakerClusteringSeconds_; }
    double postProcessingSeconds() const { return postProcessingSeconds_; }
    // Segmentation, embedding extraction and speaker clustering.
    double totalInferenceSeconds() const { return totalInferenceSeconds_; }
    // All six stages.
    double totalProcessingSeconds() const { return totalProcessingSeconds_; }

    // Stage name to its share of the total in percent; empty unless the
    // total is above zero.
    std::map<std::string, double> stagePercentages() const;
    // The longest stage, the earlier one on a tie.
    std::string bottleneckStage() const;

    // All eight fields under their names. Decoding needs all eight and keeps
    // the stored totals as they are.
    platform::foundation::JsonValue toJson() const;
    static PipelineTimings fromJson(const platform::foundation::JsonValue& json,
                                    platform::foundation::JsonDecodingContext& context);

private:
    double modelCompilationSeconds_;
    double audioLoadingSeconds_;
    double segmentationSeconds_;
    double embeddingExtractionSeconds_;
    double speakerClusteringSeconds_;
    double postProcessingSeconds_;
    double totalInferenceSeconds_;
    double totalProcessingSeconds_;
};

} // namespace korvane
