/*
 * Declares the LS-EEND diarizer, which ties a model, a feature provider and a timeline into one
 * stream behind the Diarizer interface. The model and provider are installed and released as a
 * pair, while the timeline exists from construction on, so it can be read at any time. Callers
 * either feed a stream with addAudio and process and end it with finalizeSession, or hand over a
 * whole recording to processComplete. Enrolment of known speakers normally comes before the
 * stream.
 */
#pragma once

#include "Korvane/Diarizer/LSEEND/LSEENDFeatureProvider.h"
#include "Korvane/Diarizer/LSEEND/LSEENDModel.h"
#include "Korvane/Diarizer/Timeline/Diarizer.h"
#include "Korvane/Diarizer/Timeline/DiarizerTimeline.h"
#include "Korvane/Diarizer/Timeline/DiarizerTimelineConfig.h"

#include <memory>
#include <optional>

namespace korvane {

// The streaming LS-EEND diarizer: every complete chunk goes through the
// model and its probabilities, all final, into the timeline. Takes no lock
// of its own (the model, provider and timeline guard themselves); callers
// make one call at a time.
class LSEENDDiarizer : public Diarizer {
public:
    // Creates a diarizer that is not yet available; processing throws until one of the initialize
    // calls succeeds.
    explicit LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
    // The model must not be null, as its metadata is read at once.
    LSEENDDiarizer(std::shared_ptr<LSEENDModel> model, std::optional<DiarizerTimelineConfig> timelineConfig);
    // Loads the variant's model for the step from the package's model cache,
    // fetching it when missing, on the CPU only; the load error is thrown.
    LSEENDDiarizer(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                   std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

    // Installs a new timeline object, so a pointer taken from timeline() earlier no longer follows
    // this diarizer.
    void initialize(std::shared_ptr<LSEENDModel> model);
    void initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                    const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                    platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::cpuOnly,
                    const DownloadProgressHandler& progressHandler = {});

    bool isAvailable() const override { return isAvailable_; }
    int numFramesProcessed() const override;
    // This and the next two getters are empty until a model is installed and again after cleanup.
    std::optional<int> targetSampleRate() const override { return targetSampleRate_; }
    std::optional<double> modelFrameHz() const override { return modelFrameHz_; }
    std::optional<int> numSpeakers() const override { return numSpeakers_; }
    std::shared_ptr<DiarizerTimeline> timeline() const override { return timeline_; }
    // Counts stream frames only; frames of an enrolment sample are left out.
    std::int64_t framesFedToModel() const { return framesFedToModel_; }

    // Only queues the samples; nothing reaches the model before process or another call that runs
    // it.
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
    // Returns the update for the last frames, or nullopt when none came out or the stream was
    // already finalised.
    std::optional<DiarizerTimelineUpdate> finalizeSession() override;

    // Category "LSEENDDiarizer".
    static const AppLogger& logger();

private:
    void install(std::shared_ptr<LSEENDModel> model);
    std::optional<DiarizerTimelineUpdate> step(bool recordFrames, const ProgressCallback& progressCallback = {});
    void restartStream(std::optional<bool> keepingEnrolledSpeakers);

    // Shared, so a model loaded once can be given to this diarizer and still be held by the
    // caller.
    std::shared_ptr<LSEENDModel> model_;
    std::unique_ptr<LSEENDFeatureProvider> session_;
    std::shared_ptr<DiarizerTimeline> timeline_;
    bool isAvailable_ = false;
    std::optional<int> targetSampleRate_;
    std::optional<double> modelFrameHz_;
    std::optional<int> numSpeakers_;
    // Position in the current stream, used to work out how many frames of the next chunk are
    // warm-up.
    std::int64_t framesFedToModel_ = 0;
    // Holds the model's speaker count and frame duration once one is installed, and passes the
    // other settings on to the next model.
    DiarizerTimelineConfig timelineConfig_;
    // Set when the stream has been closed, and cleared by whatever starts a new one: initialize,
    // processComplete, reset or cleanup.
    bool finalized_ = false;
};

} // namespace korvane
