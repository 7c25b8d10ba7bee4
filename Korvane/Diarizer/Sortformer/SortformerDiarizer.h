/*
 * Declares a diarizer that is fed audio in pieces and keeps its whole stream position between
 * calls. Samples collect in audioBuffer_, become mel frames in featureBuffer_, are cut into
 * ChunkFeatures and go through the model together with state_, and the outcome reaches callers as
 * timeline updates or through the shared timeline. The private steps ending in Locked work on that
 * shared state while lock_ is held. Because lock_ is a plain std::mutex, code that holds it must
 * not call a public method that takes it again.
 */
#pragma once

#include "Korvane/Diarizer/Sortformer/SortformerConfig.h"
#include "Korvane/Diarizer/Sortformer/SortformerModels.h"
#include "Korvane/Diarizer/Sortformer/SortformerStateUpdater.h"
#include "Korvane/Diarizer/Sortformer/SortformerStreamingState.h"
#include "Korvane/Diarizer/Timeline/Diarizer.h"
#include "Korvane/Diarizer/Timeline/DiarizerTimelineConfig.h"
#include "Korvane/Shared/AppLogger.h"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace korvane {

// A forward declaration is enough here because the class holds this type only through a
// unique_ptr.
class AudioMelSpectrogram;

// The streaming Sortformer diarizer. Audio becomes log-mel frames as it
// arrives; every chunk whose right context is complete runs through the
// model with the speaker cache and FIFO, and the confirmed frames go to the
// timeline. One mutex guards everything, model runs included, and is always
// taken before the timeline's own lock.
class SortformerDiarizer : public Diarizer {
public:
    // Receives no models, so a new object still needs one of the initialize overloads before it
    // can run a chunk.
    explicit SortformerDiarizer(SortformerConfig config = SortformerConfig::defaultPreset(),
                                DiarizerTimelineConfig timelineConfig = DiarizerTimelineConfig::sortformerDefault);
    // Has to be defined where AudioMelSpectrogram is a complete type, since destroying
    // melSpectrogram_ deletes one. Defaulting it in this header would not compile for files that
    // see just the forward declaration.
    ~SortformerDiarizer() override;

    // Category "SortformerDiarizerPipeline".
    static const AppLogger& logger();

    // Hands out a reference without taking lock_, so it must not be kept longer than the diarizer
    // itself.
    const SortformerConfig& config() const { return config_; }
    // Returned by value, because a reference would outlast the lock and could be read while a
    // chunk is changing state_.
    SortformerStreamingState state() const;

    void initialize(SortformerModels models);
    // Loads without the lock; a failed load changes nothing.
    void initialize(const std::filesystem::path& mainModelPath,
                    std::optional<platform::coreml::MLComputeUnits> computeUnits = std::nullopt);

    bool isAvailable() const override;
    int numFramesProcessed() const override;
    std::optional<int> targetSampleRate() const override;
    std::optional<double> modelFrameHz() const override;
    std::optional<int> numSpeakers() const override;
    std::shared_ptr<DiarizerTimeline> timeline() const override;

    // Default arguments follow the static type at the call, so changing this one does not affect
    // calls made through a Diarizer reference.
    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt) override;
    std::optional<DiarizerTimelineUpdate> process() override;
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate) override;
    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      const ProgressCallback& progressCallback) override;
    std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFileURL,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      const ProgressCallback& progressCallback) override;
    void reset() override;
    void cleanup() override;
    std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> withAudio,
                                                   std::optional<double> sourceSampleRate,
                                                   std::optional<std::string> named,
                                                   bool overwritingAssignedSpeakerName) override;
    std::optional<DiarizerTimelineUpdate> finalizeSession() override;

    // The same operations, ending between chunks once `stopToken` asks.
    std::optional<DiarizerTimelineUpdate> process(std::stop_token stopToken);
    // The token is taken by value. Copies of a std::stop_token share one stop state, so a request
    // made after the call began is still seen.
    std::optional<DiarizerTimelineUpdate> finalizeSession(std::stop_token stopToken);
    std::shared_ptr<DiarizerTimeline>
    processComplete(std::span<const float> samples, std::optional<double> sourceSampleRate,
                    std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                    const ProgressCallback& progressCallback, std::stop_token stopToken);

private:
    // Carries the same four values that runChunkLocked takes: the window of mel frames, its
    // length, and how much of it is context on either side.
    struct ChunkFeatures {
        std::vector<float> mel;
        int melLength = 0;
        int leftOffset = 0;
        int rightOffset = 0;
    };
    // What the chunks of one run confirmed, and the failure that ended it
    // early, if any.
    struct ChunkRun {
        std::optional<DiarizerChunkResult> result;
        // Holding the exception as a value keeps it from unwinding past the result, so both can be
        // returned together. A null pointer means the run did not fail.
        std::exception_ptr failure;
    };

    std::vector<float> converted(std::span<const float> samples, std::optional<double> sourceSampleRate) const;
    void validateConfigMatch(const SortformerModels& models) const;
    // Takes models that are already loaded, which lets the slow load happen before the lock is
    // taken.
    void installLocked(SortformerModels models);
    void resetMelStreamLocked();
    void resetBuffersLocked(bool keepingSpeakers);
    bool appendAudioLocked(std::span<const float> samples);
    void preprocessAudioToFeaturesLocked();
    void emitMelFramesLocked(int count);
    void padAndEmitRemainingMelLocked();
    std::optional<ChunkFeatures> nextChunkFeaturesLocked(bool isFinal);
    StreamingUpdateResult runChunkLocked(const std::vector<float>& mel, int melLength, int leftOffset, int rightOffset);
    ChunkRun makeStreamingChunkLocked(bool isFinal, const std::stop_token& stopToken);
    std::optional<DiarizerTimelineUpdate> processLocked(bool updateTimeline, const std::stop_token& stopToken);

    // Mutable so that const queries such as state() can lock it.
    mutable std::mutex lock_;
    // Shared with callers, who may keep the timeline after the diarizer is gone.
    std::shared_ptr<DiarizerTimeline> timeline_;
    SortformerStreamingState state_;
    int numFramesProcessed_ = 0;
    int realSamplesReceived_ = 0;
    bool finalized_ = false;
    // Members are initialised in declaration order: timeline_ and state_ come before this field,
    // stateUpdater_ after it. An initialiser for the first two must therefore read the
    // constructor's parameter, not config_.
    SortformerConfig config_;
    SortformerStateUpdater stateUpdater_;
    std::optional<SortformerModels> models_;
    std::unique_ptr<AudioMelSpectrogram> melSpectrogram_;
    std::vector<float> audioBuffer_;
    float lastAudioSample_ = 0;
    int melFramesEmitted_ = 0;
    bool melInputExhausted_ = false;
    bool warnedDroppedAudio_ = false;
    std::vector<float> featureBuffer_;
    int startFeat_ = 0;
    int diarizerChunkIndex_ = 0;
};

} // namespace korvane
