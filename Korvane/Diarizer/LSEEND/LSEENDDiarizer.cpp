/*
 * Runs audio through the LS-EEND model chunk by chunk and collects the speaker probabilities in a
 * timeline. Audio is queued in the feature provider, step drains the complete chunks through the
 * model, and the timeline turns the resulting frames into segments. The process, finalizeSession,
 * processComplete and enrollSpeaker calls all go through step and differ in what they queue, reset
 * or finalise around it. A model must be installed first, and the frame counter has to be reset
 * together with the provider so that the warm-up is worked out from the stream's start.
 */
#include "Korvane/Diarizer/LSEEND/LSEENDDiarizer.h"

#include "Korvane/Audio/AudioConverter.h"
#include "Korvane/Diarizer/LSEEND/LSEENDError.h"

#include <algorithm>
#include <map>

namespace korvane {

namespace {

// Placeholder values for use before a model is known; install replaces both fields with the
// model's own.
DiarizerTimelineConfig defaultTimelineConfig() {
    DiarizerTimelineConfig config;
    config.numSpeakers = 1;
    config.frameDurationSeconds = 0.1f;
    return config;
}

} // namespace

const AppLogger& LSEENDDiarizer::logger() {
    static const AppLogger logger("LSEENDDiarizer");
    return logger;
}

// Leaves the diarizer without a model but with a timeline, so the timeline can be read before
// initialize.
LSEENDDiarizer::LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig)
    : timelineConfig_(timelineConfig ? *timelineConfig : defaultTimelineConfig()) {
    timeline_ = std::make_shared<DiarizerTimeline>(timelineConfig_);
}

LSEENDDiarizer::LSEENDDiarizer(std::shared_ptr<LSEENDModel> model, std::optional<DiarizerTimelineConfig> timelineConfig)
    : timelineConfig_(timelineConfig ? *timelineConfig : defaultTimelineConfig()) {
    install(std::move(model));
}

LSEENDDiarizer::LSEENDDiarizer(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                               std::optional<DiarizerTimelineConfig> timelineConfig)
    : LSEENDDiarizer(
          LSEENDModel::loadFromHuggingFace(variant, stepSize, std::nullopt, platform::coreml::MLComputeUnits::cpuOnly),
          std::move(timelineConfig)) {}

// Builds the provider and the timeline before touching any member, so an exception from either
// leaves the diarizer as it was. The speaker count and frame duration come from the model; the
// caller's other timeline settings are kept.
void LSEENDDiarizer::install(std::shared_ptr<LSEENDModel> model) {
    const LSEENDMetadata& metadata = model->metadata();
    auto provider = std::make_unique<LSEENDFeatureProvider>(metadata);
    DiarizerTimelineConfig config = timelineConfig_;
    config.numSpeakers = static_cast<int>(metadata.maxSpeakers);
    config.frameDurationSeconds = metadata.frameDurationSeconds;
    auto timeline = std::make_shared<DiarizerTimeline>(config);
    // The metadata reference used below stays valid after this move, because model_ now owns the
    // same object.
    model_ = std::move(model);
    session_ = std::move(provider);
    timelineConfig_ = config;
    timeline_ = std::move(timeline);
    targetSampleRate_ = static_cast<int>(metadata.sampleRate);
    // A frame duration of 0.1 s gives about 10 frames per second.
    modelFrameHz_ = 1.0 / static_cast<double>(metadata.frameDurationSeconds);
    numSpeakers_ = static_cast<int>(metadata.maxSpeakers);
    isAvailable_ = true;
}

// Also replaces a model already in use, so the counter and the finalised flag of the earlier
// stream are cleared after install, which leaves them alone.
void LSEENDDiarizer::initialize(std::shared_ptr<LSEENDModel> model) {
    install(std::move(model));
    session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
}

void LSEENDDiarizer::initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                const std::optional<std::filesystem::path>& cacheDirectory,
                                platform::coreml::MLComputeUnits computeUnits,
                                const DownloadProgressHandler& progressHandler) {
    initialize(LSEENDModel::loadFromHuggingFace(variant, stepSize, cacheDirectory, computeUnits, progressHandler));
}

int LSEENDDiarizer::numFramesProcessed() const {
    return timeline_->numFinalizedFrames();
}

void LSEENDDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    // Empty input is accepted even without a model, since this test comes before the one that
    // throws.
    if (samples.empty()) return;
    if (!session_) throw LSEENDError::notInitialized();
    session_->enqueueAudio(samples, sourceSampleRate, true);
}

// Drains every chunk the provider has ready and adds the frames in one call, so the caller gets
// one update per step, or nullopt when no chunk was ready. With recordFrames false the chunks
// neither get warm-up frames set here nor move the stream's frame counter, as needed for an
// enrolment sample.
std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::step(bool recordFrames, const ProgressCallback& progress) {
    if (!model_ || !session_) throw LSEENDError::notInitialized();
    const LSEENDMetadata& metadata = model_->metadata();
    const std::int64_t samplesPerChunk = metadata.hopLength * metadata.subsampling * metadata.chunkSize;
    // Read before the loop, because emitting chunks empties the queue; it gives progress a fixed
    // total.
    const std::int64_t ready = session_->readyChunks();
    const std::int64_t totalSamples = ready * samplesPerChunk;
    std::vector<float> probabilities;
    probabilities.reserve(
        static_cast<std::size_t>(std::max<std::int64_t>(0, ready * metadata.maxSpeakers * metadata.chunkSize)));
    int chunksDone = 0;
    try {
        while (LSEENDInput* input = session_->emitNextChunk()) {
            if (recordFrames) {
                // The frames still inside the convolution delay, limited to this chunk. With a
                // delay of 9 and chunks of 5 frames, successive chunks get 5, 4 and then 0.
                input->warmupFrames =
                    std::max<std::int64_t>(0, std::min(metadata.chunkSize, metadata.convDelay - framesFedToModel_));
                framesFedToModel_ += metadata.chunkSize;
            }
            const std::vector<float> chunk = model_->predict(*input);
            probabilities.insert(probabilities.end(), chunk.begin(), chunk.end());
            ++chunksDone;
            if (progress)
                progress(static_cast<int>(chunksDone * samplesPerChunk), static_cast<int>(totalSamples), chunksDone);
        }
    } catch (...) {
        // The model state and the queues have already moved past the chunks
        // that ran; dropping their frames would shift every later frame of
        // the timeline against the audio. The caller is told of the model's
        // failure, also when the timeline refuses those frames.
        try {
            if (!probabilities.empty()) timeline_->addPredictions(probabilities, {});
        } catch (...) {
        }
        throw;
    }
    if (probabilities.empty()) return std::nullopt;
    return timeline_->addPredictions(probabilities, {});
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process() {
    return step(true);
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate) {
    addAudio(samples, sourceSampleRate);
    return process();
}

// Pads with silence so that frames waiting for right context come out, runs them, then closes the
// timeline; another order would close it before the last frames arrive. The flag is set last, so a
// call that throws can be repeated, while a call after success returns nullopt.
std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::finalizeSession() {
    if (finalized_) return std::nullopt;
    if (!session_) throw LSEENDError::notInitialized();
    session_->drainRightContextWithSilence(true);
    auto update = step(true);
    timeline_->finalize();
    finalized_ = true;
    return update;
}

// Starts a new stream on the same model. Without an explicit choice, speakers are kept only while
// the timeline has no segments, as after enrolment; once it has some, they are dropped.
void LSEENDDiarizer::restartStream(std::optional<bool> keepingEnrolledSpeakers) {
    if (!model_ || !session_) throw LSEENDError::notInitialized();
    const bool keep = keepingEnrolledSpeakers ? *keepingEnrolledSpeakers : !timeline_->hasSegments();
    session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    timeline_->reset(keep);
}

// Handles a whole recording as a fresh stream. The result is the diarizer's own timeline, not a
// copy, so later calls change what the caller holds.
std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  const ProgressCallback& progressCallback) {
    restartStream(keepingEnrolledSpeakers);
    addAudio(samples, sourceSampleRate);
    // Silence has to be queued before step, or the last frames would stay in the provider.
    if (finalizeOnCompletion) session_->drainRightContextWithSilence(true);
    step(true, progressCallback);
    if (finalizeOnCompletion) {
        timeline_->finalize();
        finalized_ = true;
    }
    return timeline_;
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(const std::filesystem::path& audioFileURL,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  const ProgressCallback& progressCallback) {
    // Runs first, so a missing model is reported before the file is opened.
    restartStream(keepingEnrolledSpeakers);
    session_->enqueueAudioFile(audioFileURL);
    if (finalizeOnCompletion) session_->drainRightContextWithSilence(true);
    step(true, progressCallback);
    if (finalizeOnCompletion) {
        timeline_->finalize();
        finalized_ = true;
    }
    return timeline_;
}

// Clears the stream and the enrolled speakers but keeps the model, so audio can be added again at
// once. Works without a model too.
void LSEENDDiarizer::reset() {
    if (session_) session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    timeline_->reset(false);
}

// Releases the model and provider, after which processing throws until initialize. The timeline is
// left in place, so timeline() and numFramesProcessed() still work and show the last results.
void LSEENDDiarizer::cleanup() {
    if (session_) session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    model_.reset();
    session_.reset();
    modelFrameHz_.reset();
    numSpeakers_.reset();
    targetSampleRate_.reset();
    isAvailable_ = false;
}

// Plays a voice sample through the running stream, finds the speaker slot that responds most, and
// names or creates the speaker there. Returns null, with the stream put back, when no segment is
// finalised, when the slot is already taken and may not be renamed, or when the timeline refuses
// the speaker.
std::shared_ptr<DiarizerSpeaker> LSEENDDiarizer::enrollSpeaker(std::span<const float> withAudio,
                                                               std::optional<double> sourceSampleRate,
                                                               std::optional<std::string> named,
                                                               bool overwritingAssignedSpeakerName) {
    if (!session_) throw LSEENDError::notInitialized();
    std::optional<LSEENDFeatureProvider::Snapshot> providerSnapshot = session_->takeSnapshot();
    const DiarizerTimeline::Snapshot timelineSnapshot = timeline_->takeSnapshot();
    const std::int64_t framesBefore = framesFedToModel_;
    // Provider, timeline and counter go back together, since they describe one position in the
    // stream. The provider's snapshot is moved out, so it serves for one rollback.
    const auto restore = [&] {
        session_->rollback(std::move(*providerSnapshot), false);
        timeline_->rollback(timelineSnapshot, false);
        framesFedToModel_ = framesBefore;
    };

    try {
        if (timeline_->hasSegments())
            logger().warning("Enrolling speaker mid session. The timeline will be reset if successful.");
        // Flushes audio already queued, so that its frames are not scored as part of the sample.
        session_->drainRightContextWithSilence(true);
        step(true);

        // Slots an enrolment should avoid: with a name given, those that already have one; without
        // a name, any slot with a speaker. Collected before the sample runs, so it shows the slots
        // as they were.
        std::map<int, bool> isProtected;
        for (const auto& [slot, speaker] : timeline_->speakers())
            if (speaker && (!named || speaker->name())) isProtected[slot] = true;

        session_->enqueueAudio(withAudio, sourceSampleRate, false);
        session_->drainRightContextWithSilence(true);
        const auto update = step(false);
        if (!update || update->finalizedSegments.empty()) {
            restore();
            return nullptr;
        }

        std::vector<std::pair<int, float>> scores;
        // Sums frames times activity per slot: 20 frames at 0.8 and 10 at 0.5 make 21.
        const auto score = [&](const DiarizerSegment& segment) {
            const float value = static_cast<float>(segment.endFrame - segment.startFrame) * segment.activity;
            auto found = std::find_if(scores.begin(), scores.end(),
                                      [&](const auto& entry) { return entry.first == segment.speakerIndex; });
            if (found == scores.end())
                scores.emplace_back(segment.speakerIndex, value);
            else
                found->second += value;
        };
        for (const auto& segment : update->finalizedSegments) score(segment);
        for (const auto& segment : update->tentativeSegments) score(segment);

        const auto protectedSlot = [&](int slot) { return isProtected.count(slot) > 0; };
        // There is a first entry, because at least one finalised segment was scored above.
        std::pair<int, float> choice = scores.front();
        for (std::size_t i = 1; i < scores.size(); ++i) {
            const auto& entry = scores[i];
            const bool better = entry.second > choice.second;
            // A free slot beats a protected one whatever the scores: with protected 21, free 4 and
            // free 9, the choice ends at 9. A protected slot is chosen only when all scored slots
            // are protected, and ties keep the earlier entry.
            if (isProtected.empty()) {
                if (better) choice = entry;
            } else if (!protectedSlot(entry.first)) {
                if (protectedSlot(choice.first) || better) choice = entry;
            } else if (protectedSlot(choice.first) && better) {
                choice = entry;
            }
        }
        if (named && !overwritingAssignedSpeakerName && protectedSlot(choice.first)) {
            restore();
            return nullptr;
        }
        auto speaker = timeline_->upsertSpeaker(named, choice.first);
        if (!speaker) {
            restore();
            return nullptr;
        }
        // Keeps the speakers but discards the sample's segments along with any earlier ones, and
        // counts frames from 0 to match.
        timeline_->reset(true);
        framesFedToModel_ = 0;
        return speaker;
    } catch (...) {
        // A failure half-way would otherwise leave the voice sample in the
        // stream and the timeline cut: the caller gets the stream back as it
        // was before the call.
        restore();
        throw;
    }
}

} // namespace korvane
