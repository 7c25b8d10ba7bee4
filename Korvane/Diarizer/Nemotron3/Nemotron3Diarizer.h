#pragma once

#include "Korvane/Diarizer/Nemotron3/Nemotron3ChunkResult.h"
#include "Korvane/Diarizer/Nemotron3/Nemotron3Config.h"
#include "Korvane/Diarizer/Nemotron3/Nemotron3Models.h"
#include "Korvane/Diarizer/Nemotron3/Nemotron3Segment.h"
#include "Korvane/Diarizer/Nemotron3/Nemotron3StateUpdater.h"
#include "Korvane/Diarizer/Nemotron3/Nemotron3StreamingFrontend.h"
#include "Korvane/Diarizer/Nemotron3/Nemotron3StreamingState.h"
#include "Korvane/Shared/AppLogger.h"

#include <optional>
#include <span>
#include <stop_token>
#include <utility>
#include <vector>

namespace korvane {

// Who speaks when, per 10 ms frame, with the Nemotron-3 network: a whole
// clip in one call or a stream fed piece by piece. No lock: one caller at a
// time, as whole-clip and streaming use share the state and the model set.
class Nemotron3Diarizer {
public:
    struct PipelineProfile {
        double melSeconds = 0;
        double chunkSliceSeconds = 0;
        double inferenceSeconds = 0;
        double inputPrepSeconds = 0;
        double predictSeconds = 0;
        double readbackSeconds = 0;
        double stateUpdateSeconds = 0;
        double outputAppendSeconds = 0;
        double totalSeconds = 0;
        int chunkCount = 0;
        int skippedChunks = 0;
    };

    Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models);

    // Frame-major probabilities, numSpeakers per 10 ms mel frame of the clip,
    // and the frame count. `speechMask` holds one entry per mel frame. A stop
    // request is honoured before each chunk with CancellationError.
    std::pair<std::vector<float>, int>
    processComplete(std::span<const float> audio, const std::optional<std::vector<bool>>& speechMask = std::nullopt,
                    std::stop_token stopToken = {});

    // Nemotron3Error(invalidState) after finishStream() until reset().
    void appendAudio(std::span<const float> samples);
    std::vector<Nemotron3ChunkResult> processBufferedAudio();
    std::vector<Nemotron3ChunkResult> finishStream();
    Nemotron3ChunkResult step(const std::vector<float>& chunkFeatures, int chunkMelLength, int leftOffsetMel,
                              int rightOffsetMel);
    void reset();

    const Nemotron3Config& config() const { return config_; }
    // Frames handed out by the streaming path plus those held back after a
    // failing window, which the next streaming call hands out first.
    int streamedFrameCount() const { return streamedFrameCount_; }
    const PipelineProfile& lastProfile() const { return lastProfile_; }
    const Nemotron3StreamingState& state() const { return state_; }

    static std::vector<Nemotron3Segment> segments(const std::vector<float>& probabilities, int frameCount,
                                                  int numSpeakers, float threshold, float frameSeconds,
                                                  float minDurationSeconds);

private:
    struct StepTimings {
        double inference = 0;
        double inputPrep = 0;
        double predict = 0;
        double readback = 0;
        double stateUpdate = 0;
    };

    Nemotron3ChunkResult runWindow(const std::vector<float>& features, int length, int leftOffset, int rightOffset,
                                   StepTimings* timings);
    std::vector<Nemotron3ChunkResult> runChunks(bool final);

    Nemotron3Config config_;
    Nemotron3Models models_;
    Nemotron3StateUpdater updater_;
    Nemotron3StreamingState state_;
    AppLogger logger_;
    Nemotron3StreamingFrontend frontend_;
    bool streamFinished_ = false;
    int streamedFrameCount_ = 0;
    PipelineProfile lastProfile_;
    // Results of windows that finished before a failing window of the same
    // call; handed out first by the next streaming call.
    std::vector<Nemotron3ChunkResult> pendingResults_;
};

} // namespace korvane
