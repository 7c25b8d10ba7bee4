#pragma once

#include "Korvane/Audio/AudioSampleSource.h"
#include "Korvane/Diarizer/Offline/Core/OfflineDiarizerConfig.h"
#include "Korvane/Diarizer/Offline/Core/SegmentationChunk.h"
#include "Korvane/Diarizer/Offline/Core/SegmentationChunkContinuation.h"
#include "Korvane/Diarizer/Offline/Core/SegmentationOutput.h"
#include "Korvane/ML/ANEMemoryOptimizer.h"
#include "Korvane/Shared/AppLogger.h"
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModel.h"

#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>
#include <vector>

namespace korvane {

// The first stage of offline diarization: runs the powerset segmentation
// model over a recording in overlapping windows, several per prediction, and
// turns each window into a chunk of class log-probabilities and local
// speaker weights. Copies share one pool of model input arrays, so one
// processor serves one call at a time.
class OfflineSegmentationProcessor {
public:
    using ChunkHandler = std::function<SegmentationChunkContinuation(const SegmentationChunk&)>;

    OfflineSegmentationProcessor();

    // Segments the whole source. Each chunk goes to `chunkHandler` on the
    // calling thread as soon as it is decoded, until the handler answers
    // `stop`; the returned output holds every chunk either way. A stop
    // request on `stopToken` ends the call with CancellationError at the
    // next check (after the warm-up, before each prediction, after each
    // batch).
    SegmentationOutput process(const AudioSampleSource& audioSource, const platform::coreml::MLModel& segmentationModel,
                               const OfflineDiarizerConfig& config, const ChunkHandler& chunkHandler = nullptr,
                               std::stop_token stopToken = {}) const;

    // The pool the model inputs come from.
    const std::shared_ptr<ANEMemoryOptimizer>& memoryOptimizer() const { return memoryOptimizer_; }

    // The output array a prediction's scores are read from: "segments", else
    // "log_probs", else the first multi-array by name; `processingFailed`
    // naming the output's features when there is none.
    static std::shared_ptr<platform::coreml::MLMultiArray>
    selectOutputArray(const platform::coreml::MLFeatureProvider& output);

    // Writes "[Profiling] <message>" and a newline to standard error.
    static void emitProfileLog(std::string_view message);

private:
    void performWarmup(const platform::coreml::MLModel& model, std::int64_t chunkSize) const;

    AppLogger logger_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    std::vector<std::vector<int>> powerset_;
};

} // namespace korvane
