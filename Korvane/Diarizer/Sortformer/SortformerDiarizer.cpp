/*
 * Turns audio into speaker activity in stages. Samples become mel frames, mel frames are cut into
 * chunks with context, and each chunk runs through the model together with the speaker cache and
 * FIFO held in the streaming state. The predictions go to the timeline, confirmed ones for good
 * and tentative ones until the next chunk replaces them. Methods ending in Locked expect the
 * caller to hold the lock, which guards buffers, counters and state. Models have to be installed
 * before anything is processed, and once a session is finalized, new audio is ignored until a
 * reset.
 */
#include "Korvane/Diarizer/Sortformer/SortformerDiarizer.h"

#include "Korvane/Audio/AudioConverter.h"
#include "Korvane/Audio/AudioMelSpectrogram.h"
#include "Korvane/Diarizer/Sortformer/SortformerError.h"
#include "Korvane/Diarizer/Sortformer/SortformerFeatureLoader.h"
#include "Korvane/Diarizer/Timeline/DiarizerTimeline.h"
#include "Korvane/Shared/CancellationError.h"
#include "Korvane/Shared/DecimalText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

namespace korvane {

namespace {

// The transform is longer than the 400-sample mel window. Half of it, 256 samples, is the padding
// placed before and after the real audio.
constexpr int fftSize = 512;

std::string geometry(int chunkLen, int left, int right, int fifo, int cache) {
    return "(chunkLen=" + std::to_string(chunkLen) + ", leftCtx=" + std::to_string(left) +
           ", rightCtx=" + std::to_string(right) + ", fifoLen=" + std::to_string(fifo) +
           ", spkcacheLen=" + std::to_string(cache) + ")";
}

std::string who(const std::optional<std::string>& name) {
    return name ? "named '" + *name + "'" : std::string("(no name)");
}

void append(std::vector<float>& to, const std::vector<float>& values) {
    to.insert(to.end(), values.begin(), values.end());
}

} // namespace

const AppLogger& SortformerDiarizer::logger() {
    static const AppLogger logger("SortformerDiarizerPipeline");
    return logger;
}

// The models stay empty here, so processing throws notInitialized until initialize has run. The
// mel stream is reset without taking the lock, since no other thread can reach an object under
// construction.
SortformerDiarizer::SortformerDiarizer(SortformerConfig config, DiarizerTimelineConfig timelineConfig)
    : timeline_(std::make_shared<DiarizerTimeline>(timelineConfig)), state_(config), config_(config),
      stateUpdater_(config),
      melSpectrogram_(std::make_unique<AudioMelSpectrogram>(
          SortformerConfig::sampleRate, SortformerConfig::melFeatures, fftSize, SortformerConfig::melStride,
          SortformerConfig::melWindow, AudioMelSpectrogram::defaultPreemph, 1, std::ldexp(1.0f, -24),
          AudioMelSpectrogram::LogFloorMode::additive, false, std::nullopt, std::nullopt)) {
    resetMelStreamLocked();
}

// Defined in this file because destroying the unique_ptr needs AudioMelSpectrogram to be a
// complete type.
SortformerDiarizer::~SortformerDiarizer() = default;

// Returns a copy taken under the lock, so the caller's view does not change while chunks run.
SortformerStreamingState SortformerDiarizer::state() const {
    std::lock_guard guard(lock_);
    return state_;
}

bool SortformerDiarizer::isAvailable() const {
    std::lock_guard guard(lock_);
    return models_.has_value();
}

int SortformerDiarizer::numFramesProcessed() const {
    std::lock_guard guard(lock_);
    return numFramesProcessed_;
}

std::optional<int> SortformerDiarizer::targetSampleRate() const {
    return SortformerConfig::sampleRate;
}

std::optional<double> SortformerDiarizer::modelFrameHz() const {
    // The frame length is first computed in single precision, so the result is very close to 12.5
    // but not exactly that.
    const float duration = static_cast<float>(SortformerConfig::subsamplingFactor * SortformerConfig::melStride) /
                           static_cast<float>(SortformerConfig::sampleRate);
    return 1.0 / static_cast<double>(duration);
}

std::optional<int> SortformerDiarizer::numSpeakers() const {
    return SortformerConfig::numSpeakers;
}

// The lock covers only fetching the pointer. The timeline behind it is shared and goes on changing
// as the diarizer works.
std::shared_ptr<DiarizerTimeline> SortformerDiarizer::timeline() const {
    std::lock_guard guard(lock_);
    return timeline_;
}

// ---- models

void SortformerDiarizer::validateConfigMatch(const SortformerModels& models) const {
    // A model without embedded settings cannot be compared and passes silently. A mismatch is only
    // logged; installation goes on.
    const auto embedded = models.embeddedConfig();
    if (!embedded) return;
    const SortformerModels::EmbeddedConfig mine{config_.chunkLen, config_.chunkLeftContext, config_.chunkRightContext,
                                                config_.fifoLen, config_.spkcacheLen};
    if (*embedded == mine) return;
    logger().error(
        "Sortformer config mismatch — diarizer config does not match the loaded model. This produces "
        "incorrect and much slower diarization. diarizer" +
        geometry(mine.chunkLen, mine.chunkLeftContext, mine.chunkRightContext, mine.fifoLen, mine.spkcacheLen) +
        " vs model" +
        geometry(embedded->chunkLen, embedded->chunkLeftContext, embedded->chunkRightContext, embedded->fifoLen,
                 embedded->spkcacheLen) +
        ". Construct SortformerDiarizer with the SortformerConfig matching the model variant.");
}

void SortformerDiarizer::installLocked(SortformerModels models) {
    // The new state and the emptied buffers belong with the new models. Audio queued before this
    // point is discarded, and the timeline is reset without keeping its speakers.
    models_ = std::move(models);
    state_ = SortformerStreamingState(config_);
    resetBuffersLocked(false);
}

void SortformerDiarizer::initialize(SortformerModels models) {
    validateConfigMatch(models);
    std::lock_guard guard(lock_);
    installLocked(std::move(models));
    logger().info("Sortformer initialized with pre-loaded models");
}

void SortformerDiarizer::initialize(const std::filesystem::path& mainModelPath,
                                    std::optional<platform::coreml::MLComputeUnits> computeUnits) {
    logger().info("Initializing Sortformer diarizer (combined pipeline mode)");
    // Loading runs before the lock is taken, so a slow compilation does not block other threads
    // that use the diarizer.
    SortformerModels models = SortformerModels::load(config_, mainModelPath, computeUnits);
    validateConfigMatch(models);
    // Read now because the models are moved away below.
    const double duration = models.compilationDuration;
    {
        std::lock_guard guard(lock_);
        installLocked(std::move(models));
    }
    logger().info("Sortformer initialized in " + formatted("%.2f", duration) + "s");
}

// ---- mel stream

void SortformerDiarizer::resetMelStreamLocked() {
    featureBuffer_.clear();
    startFeat_ = 0;
    lastAudioSample_ = 0;
    melFramesEmitted_ = 0;
    realSamplesReceived_ = 0;
    melInputExhausted_ = false;
    warnedDroppedAudio_ = false;
    // The stream starts with 256 zeros in front of the first real sample, so the first frame has
    // something to its left. They are not counted in realSamplesReceived_, which the frame
    // arithmetic relies on.
    audioBuffer_.clear();
    audioBuffer_.resize(fftSize / 2, 0.0f);
}

// Clears the stream, the counters and the timeline but leaves state_ alone. Callers that want the
// speaker cache gone replace or clean state_ themselves; processComplete uses the difference to
// keep enrolled voices.
void SortformerDiarizer::resetBuffersLocked(bool keepingSpeakers) {
    resetMelStreamLocked();
    diarizerChunkIndex_ = 0;
    numFramesProcessed_ = 0;
    finalized_ = false;
    timeline_->reset(keepingSpeakers);
    // Reserves room for two core chunks plus both contexts. The default preset gives (2*6+1+7)*8 =
    // 160 mel frames of 128 values. This is only capacity, and the buffer can still grow past it.
    featureBuffer_.reserve(
        static_cast<std::size_t>(2 * config_.chunkLen + config_.chunkLeftContext + config_.chunkRightContext) *
        SortformerConfig::subsamplingFactor * SortformerConfig::melFeatures);
}

// Touches no guarded member, so callers run it without the lock. Without a source rate, or with
// exactly 16000, the samples are copied unchanged.
std::vector<float> SortformerDiarizer::converted(std::span<const float> samples,
                                                 std::optional<double> sourceSampleRate) const {
    if (sourceSampleRate && *sourceSampleRate != static_cast<double>(SortformerConfig::sampleRate))
        return AudioConverter(static_cast<double>(SortformerConfig::sampleRate), false)
            .resample(samples, *sourceSampleRate);
    return std::vector<float>(samples.begin(), samples.end());
}

bool SortformerDiarizer::appendAudioLocked(std::span<const float> samples) {
    if (melInputExhausted_) {
        // The flag limits the warning to one per session; resetting the mel stream arms it again.
        if (!warnedDroppedAudio_) {
            warnedDroppedAudio_ = true;
            logger().warning("Audio added after finalizeSession is ignored; call reset() to start a new session");
        }
        return false;
    }
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    realSamplesReceived_ += static_cast<int>(samples.size());
    // Mel frames are computed as soon as audio arrives, even if no models are installed yet. Only
    // the chunk runs wait for process.
    preprocessAudioToFeaturesLocked();
    return true;
}

void SortformerDiarizer::preprocessAudioToFeaturesLocked() {
    const int halfWindow = SortformerConfig::melWindow / 2;
    if (melInputExhausted_ || realSamplesReceived_ < halfWindow) return;
    // Frame k counts as ready once 200 + 160k real samples are in. With 359 samples one frame is
    // available, with 360 there are two. The early return above is needed because fewer than 200
    // samples would make the dividend negative, and integer division rounds toward zero, which
    // could still yield a frame.
    const int available = (realSamplesReceived_ - halfWindow) / SortformerConfig::melStride + 1;
    if (available > melFramesEmitted_) emitMelFramesLocked(available - melFramesEmitted_);
}

void SortformerDiarizer::emitMelFramesLocked(int count) {
    // lastAudioSample_ is the sample just before the buffer's front. Passing it along lets a batch
    // continue from the previous one instead of starting afresh.
    const auto result = melSpectrogram_->computeFlatTransposed(audioBuffer_, lastAudioSample_,
                                                               AudioMelSpectrogram::PaddingMode::prePadded, count);
    featureBuffer_.insert(
        featureBuffer_.end(), result.mel.begin(),
        result.mel.begin() +
            std::min<std::size_t>(result.mel.size(), static_cast<std::size_t>(count) * SortformerConfig::melFeatures));
    // Each frame moves the stream on by one stride, not by a whole window. Two frames remove 320
    // samples, and the rest stays because the next frames overlap it.
    const std::size_t consumed =
        std::min<std::size_t>(static_cast<std::size_t>(count) * SortformerConfig::melStride, audioBuffer_.size());
    // Has to be read before the erase below, which removes this very sample.
    if (consumed > 0) lastAudioSample_ = audioBuffer_[consumed - 1];
    audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(consumed));
    melFramesEmitted_ += count;
}

void SortformerDiarizer::padAndEmitRemainingMelLocked() {
    if (melInputExhausted_) return;
    // Set before any work, so a second call does nothing and the padding cannot be added twice.
    melInputExhausted_ = true;
    if (realSamplesReceived_ == 0) return;
    // With padding at the end, more frames fit than the streaming rule allows. For 16000 samples
    // this gives 16112/160 + 1 = 101, while streaming stops at 99, so the last two are emitted
    // here.
    const int total = (realSamplesReceived_ + fftSize - SortformerConfig::melWindow) / SortformerConfig::melStride + 1;
    if (total <= melFramesEmitted_) return;
    std::vector<float> padding(fftSize / 2, 0.0f);
    const float p = AudioMelSpectrogram::defaultPreemph;
    // With an empty buffer there is no last sample to fade from, and the padding stays zero.
    if (p != 0.0f && !audioBuffer_.empty()) {
        // The pre-emphasised signal then fades to zero instead of jumping.
        float value = audioBuffer_.back();
        for (float& sample : padding) {
            value *= p;
            sample = value;
        }
    }
    audioBuffer_.insert(audioBuffer_.end(), padding.begin(), padding.end());
    emitMelFramesLocked(total - melFramesEmitted_);
}

// Cuts the next chunk out of the mel buffer and moves past its core. startFeat_ is the position of
// the next core frame within the buffer, not within the recording. Contexts are copied but not
// consumed, so neighbouring chunks overlap.
std::optional<SortformerDiarizer::ChunkFeatures> SortformerDiarizer::nextChunkFeaturesLocked(bool isFinal) {
    constexpr int S = SortformerConfig::subsamplingFactor;
    constexpr int F = SortformerConfig::melFeatures;
    const int held = static_cast<int>(featureBuffer_.size()) / F;
    const int core = S * config_.chunkLen, lc = S * config_.chunkLeftContext, rc = S * config_.chunkRightContext;
    const int t = startFeat_;
    const int end = std::min(held, t + core);
    if (t >= end) return std::nullopt;
    // While streaming, a chunk waits for its full right context. The default preset has a core of
    // 48 and a right context of 56 mel frames, so the first chunk needs 104. The final pass
    // accepts a shorter core and whatever context is left.
    if (!isFinal && held < end + rc) return std::nullopt;
    // The first chunk has nothing before it, so its left context is 0; later ones use what the
    // buffer still holds.
    const int left = std::min(t, lc);
    const int right = std::min(held - end, rc);
    ChunkFeatures chunk;
    chunk.mel.assign(featureBuffer_.begin() + static_cast<std::ptrdiff_t>(t - left) * F,
                     featureBuffer_.begin() + static_cast<std::ptrdiff_t>(end + right) * F);
    chunk.melLength = (end + right) - (t - left);
    chunk.leftOffset = left;
    chunk.rightOffset = right;
    startFeat_ = end;
    // Everything older than the next chunk's left context is dropped, and the start index moves
    // back by the same amount. After the first default chunk, end is 48 and drop is 40, which
    // leaves startFeat_ at 8. A negative value means the buffer is still shorter than one left
    // context.
    const int drop = end - lc;
    if (drop > 0) {
        featureBuffer_.erase(featureBuffer_.begin(), featureBuffer_.begin() + static_cast<std::ptrdiff_t>(drop) * F);
        startFeat_ -= drop;
    }
    return chunk;
}

// ---- chunk runs

StreamingUpdateResult SortformerDiarizer::runChunkLocked(const std::vector<float>& mel, int melLength, int leftOffset,
                                                         int rightOffset) {
    constexpr int S = SortformerConfig::subsamplingFactor;
    // Callers check that the models exist before coming here. The model only gets the cache and
    // FIFO as inputs; the updater below is what advances the state, so chunks have to run in
    // order.
    auto output = models_->runMainModel(mel, melLength, state_.spkcache, state_.spkcacheLength, state_.fifo,
                                        state_.fifoLength, config_);
    // Cuts the embeddings to the rows the model reports as filled, 512 values each, so that
    // padding does not enter the state. A negative length counts as 0.
    const std::size_t keep =
        static_cast<std::size_t>(std::max(output.chunkLength, 0)) * SortformerConfig::preEncoderDims;
    if (output.chunkEmbeddings.size() > keep) output.chunkEmbeddings.resize(keep);
    // Converts mel frames to encoder frames. The left side rounds to the nearest, so 8 gives 1 and
    // 3 gives 0. The right side rounds up, so 56 gives 7 and 5 still gives 1.
    const int leftContext = (leftOffset + S / 2) / S;
    const int rightContext = (rightOffset + S - 1) / S;
    return stateUpdater_.streamingUpdate(state_, output.chunkEmbeddings, output.predictions, leftContext, rightContext);
}

SortformerDiarizer::ChunkRun SortformerDiarizer::makeStreamingChunkLocked(bool isFinal,
                                                                          const std::stop_token& stopToken) {
    if (!models_) throw SortformerError::notInitialized();
    ChunkRun run;
    std::vector<float> confirmed;
    std::vector<float> tentative;
    int confirmedFrames = 0;
    // Drains all chunks that are ready, so one call can cover several. Confirmed predictions
    // accumulate, while the tentative ones of each chunk replace those of the chunk before.
    while (auto chunk = nextChunkFeaturesLocked(isFinal)) {
        // A failure keeps what the chunks before it confirmed, so the caller
        // can hand it on before reporting the failure.
        try {
            // Thrown inside the try block, a stop request takes the same path as a failed model
            // run and is stored with the partial result.
            if (stopToken.stop_requested()) throw CancellationError();
            const StreamingUpdateResult update =
                runChunkLocked(chunk->mel, chunk->melLength, chunk->leftOffset, chunk->rightOffset);
            append(confirmed, update.confirmed);
            confirmedFrames += static_cast<int>(update.confirmed.size()) / SortformerConfig::numSpeakers;
            tentative = update.tentative;
            ++diarizerChunkIndex_;
        } catch (...) {
            run.failure = std::current_exception();
            break;
        }
    }
    // A result exists only if something was confirmed. It starts at numFramesProcessed_, which is
    // why that counter may move only after the timeline has accepted the frames.
    if (!confirmed.empty())
        run.result = DiarizerChunkResult(numFramesProcessed_, std::move(confirmed), confirmedFrames, tentative,
                                         static_cast<int>(tentative.size()) / SortformerConfig::numSpeakers);
    return run;
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::processLocked(bool updateTimeline,
                                                                        const std::stop_token& stopToken) {
    ChunkRun run = makeStreamingChunkLocked(false, stopToken);
    std::optional<DiarizerTimelineUpdate> update;
    if (run.result) {
        // Counted only once the timeline has taken the frames, so a refused
        // chunk does not shift later frames.
        try {
            if (updateTimeline) update = timeline_->addChunk(*run.result);
            numFramesProcessed_ += run.result->finalizedFrameCount;
        } catch (...) {
            // A failed chunk is what the caller learns, also when the
            // timeline refuses the frames before it.
            if (!run.failure) throw;
        }
    }
    // Rethrown last, so the chunks before the failure are already in the timeline when the caller
    // sees the exception.
    if (run.failure) std::rethrow_exception(run.failure);
    return update;
}

// ---- streaming

void SortformerDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    {
        std::lock_guard guard(lock_);
        // Checked before the conversion to spare resampling audio that would be dropped. The empty
        // call is there for its one-time warning.
        if (melInputExhausted_) {
            appendAudioLocked({});
            return;
        }
    }
    // Resampling runs outside the lock. The session may be finalized meanwhile, so
    // appendAudioLocked checks the flag again.
    const std::vector<float> audio = converted(samples, sourceSampleRate);
    std::lock_guard guard(lock_);
    appendAudioLocked(audio);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process() {
    return process(std::stop_token{});
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(std::stop_token stopToken) {
    std::lock_guard guard(lock_);
    return processLocked(true, stopToken);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate) {
    const std::vector<float> audio = converted(samples, sourceSampleRate);
    std::lock_guard guard(lock_);
    // A closed session returns nothing here instead of running chunks for audio it did not take.
    if (!appendAudioLocked(audio)) return std::nullopt;
    return processLocked(true, {});
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::finalizeSession() {
    return finalizeSession(std::stop_token{});
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::finalizeSession(std::stop_token stopToken) {
    std::lock_guard guard(lock_);
    if (!models_) throw SortformerError::notInitialized();
    // A repeated call returns nothing and leaves the timeline as it is.
    if (finalized_) return std::nullopt;
    // After a failed attempt the caller can call again, because this step does its work only once
    // per session.
    padAndEmitRemainingMelLocked();
    std::vector<float> finals;
    std::optional<std::vector<float>> lastTentative;
    for (;;) {
        // The first round normally drains everything, including the short last chunk. The loop
        // ends when a round yields no result.
        ChunkRun run = makeStreamingChunkLocked(true, stopToken);
        if (run.result) {
            append(finals, run.result->finalizedPredictions);
            // Only the newest tentative predictions matter, as each set replaces the one before.
            lastTentative = run.result->tentativePredictions;
        }
        if (run.failure) {
            // What completed reaches the timeline before the failure is
            // reported; the count follows only what the timeline accepted.
            if (!finals.empty()) {
                // finalized_ stays false on this path, so the session is still open after the
                // exception.
                try {
                    timeline_->addPredictions(finals, {});
                    numFramesProcessed_ += static_cast<int>(finals.size()) / SortformerConfig::numSpeakers;
                } catch (...) {
                    // The failed chunk is what the caller learns.
                }
            }
            std::rethrow_exception(run.failure);
        }
        if (!run.result) break;
    }
    // If no chunk completed in this call, the tentative predictions left in the timeline by
    // earlier process calls are the ones still to be settled.
    if (!lastTentative) lastTentative = timeline_->tentativePredictions();
    // No later audio can revise the tentative frames, so they are appended as final ones. They
    // have to follow the confirmed frames to keep time order.
    append(finals, *lastTentative);
    std::optional<DiarizerTimelineUpdate> update;
    if (!finals.empty()) {
        update = timeline_->addPredictions(finals, {});
        numFramesProcessed_ += static_cast<int>(finals.size()) / SortformerConfig::numSpeakers;
    }
    timeline_->finalize();
    // Set only after the timeline has taken everything. An exception from it leaves the session
    // unfinalized.
    finalized_ = true;
    return update;
}

// ---- whole recordings

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(std::span<const float> samples,
                                                                      std::optional<double> sourceSampleRate,
                                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                                      bool finalizeOnCompletion,
                                                                      const ProgressCallback& progressCallback) {
    return processComplete(samples, sourceSampleRate, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback,
                           {});
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(const std::filesystem::path& audioFileURL,
                                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                                      bool finalizeOnCompletion,
                                                                      const ProgressCallback& progressCallback) {
    const std::vector<float> audio =
        AudioConverter(static_cast<double>(SortformerConfig::sampleRate), false).resampleAudioFile(audioFileURL);
    // The file has already been resampled to 16000 Hz, so no source rate is passed and the samples
    // are not converted again.
    return processComplete(audio, std::nullopt, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback, {});
}

std::shared_ptr<DiarizerTimeline>
SortformerDiarizer::processComplete(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                    std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                                    const ProgressCallback& progressCallback, std::stop_token stopToken) {
    const std::vector<float> audio = converted(samples, sourceSampleRate);
    std::lock_guard guard(lock_);
    if (!models_) throw SortformerError::notInitialized();
    // Unless told otherwise, speakers are kept only if no audio has been received and no chunk has
    // run since the last restart. Enrolment zeroes both counters when it ends, so a recording
    // processed right after it keeps the enrolled speakers, while one processed after streaming
    // starts clean.
    const bool keeping =
        keepingEnrolledSpeakers ? *keepingEnrolledSpeakers : realSamplesReceived_ == 0 && diarizerChunkIndex_ == 0;
    // When speakers are kept, the state has to stay as well, since its cache and FIFO hold what
    // the model learned from their clips.
    if (!keeping) state_ = SortformerStreamingState(config_);
    resetBuffersLocked(keeping);

    SortformerFeatureLoader loader(config_, audio);
    std::vector<float> finals;
    std::vector<float> tentative;
    int chunksRun = 0;
    const int total = static_cast<int>(audio.size());
    while (auto chunk = loader.next()) {
        // Leaves before the rebuild below. The timeline was already reset above, so a cancelled
        // run does not bring back the earlier one.
        if (stopToken.stop_requested()) throw CancellationError();
        const StreamingUpdateResult update =
            runChunkLocked(chunk->chunkFeatures, chunk->chunkLength, chunk->leftOffset, chunk->rightOffset);
        append(finals, update.confirmed);
        tentative = update.tentative;
        ++diarizerChunkIndex_;
        ++chunksRun;
        if (progressCallback) {
            // Progress is counted in samples of core audio. With the default chunk of 6, each step
            // is 6*8*160 = 7680 samples, so three chunks report 23040. The 64-bit product cannot
            // overflow as an int could, and the minimum stops a short last chunk from reporting
            // more than the total.
            const long long done = static_cast<long long>(diarizerChunkIndex_) * SortformerConfig::subsamplingFactor *
                                   config_.chunkLen * SortformerConfig::melStride;
            // The callback runs with the lock held, so calls from other threads wait until it
            // returns.
            progressCallback(static_cast<int>(std::min<long long>(total, done)), total, chunksRun);
        }
    }
    // Tentative frames are counted too, because they are part of the rebuilt timeline.
    numFramesProcessed_ = static_cast<int>(finals.size() + tentative.size()) / SortformerConfig::numSpeakers;
    if (config_.debugMode) {
        std::printf("[DEBUG] Phase 2 complete: diarizerChunks=%d, totalProbs=%zu, totalFrames=%d\n",
                    diarizerChunkIndex_, finals.size() + tentative.size(), numFramesProcessed_);
        std::fflush(stdout);
    }
    timeline_->rebuild(finals, tentative, keeping, finalizeOnCompletion);
    return timeline_;
}

// ---- starting over

void SortformerDiarizer::reset() {
    // The models stay installed, so streaming can resume at once. Enrolled speakers are lost with
    // both the state and the timeline.
    std::lock_guard guard(lock_);
    state_ = SortformerStreamingState(config_);
    resetBuffersLocked(false);
    logger().debug("Sortformer state reset");
}

void SortformerDiarizer::cleanup() {
    std::lock_guard guard(lock_);
    // Without models, processing throws notInitialized until initialize is called again.
    models_.reset();
    state_.cleanup();
    resetBuffersLocked(false);
    logger().info("Sortformer resources cleaned up");
}

// ---- enrolment

std::shared_ptr<DiarizerSpeaker> SortformerDiarizer::enrollSpeaker(std::span<const float> withAudio,
                                                                   std::optional<double> sourceSampleRate,
                                                                   std::optional<std::string> named,
                                                                   bool overwritingAssignedSpeakerName) {
    const std::string whom = who(named);
    if (withAudio.empty()) {
        logger().warning("Failed to enroll speaker " + whom + " because no speech detected");
        return nullptr;
    }
    const std::vector<float> clip = converted(withAudio, sourceSampleRate);
    std::lock_guard guard(lock_);
    if (!models_) throw SortformerError::notInitialized();
    if (timeline_->hasSegments())
        logger().warning("Trying to enroll a speaker while timeline has segments; timeline will be reset");
    timeline_->reset(true);
    // Remembers which slots had a speaker before the clip. The clip may open further slots, and
    // this set is how they are told apart and dropped at the end.
    std::set<int> kept;
    for (const auto& [index, speaker] : timeline_->speakers()) kept.insert(index);

    // Whatever way the call ends from here on, a failure while the clip is
    // turned into mel frames included, the clip's frames are not part of the
    // stream that follows.
    struct StreamRestart {
        SortformerDiarizer& diarizer;
        ~StreamRestart() {
            // state_ is not rolled back: the cache and FIFO filled by the clip are what lets the
            // model recognise the voice later. The guard object is declared after the lock and so
            // destroyed before it, which keeps this cleanup under the lock.
            diarizer.resetMelStreamLocked();
            diarizer.diarizerChunkIndex_ = 0;
            diarizer.numFramesProcessed_ = 0;
        }
    } restart{*this};

    // Pending audio of an unfinished stream is discarded, so that the clip starts on a clean
    // buffer with its leading zeros.
    resetMelStreamLocked();
    diarizerChunkIndex_ = 0;
    // The clip bypasses appendAudioLocked, so the count is set by hand. The padding step derives
    // the total number of frames from it.
    realSamplesReceived_ = static_cast<int>(clip.size());
    audioBuffer_.insert(audioBuffer_.end(), clip.begin(), clip.end());
    padAndEmitRemainingMelLocked();

    std::map<int, int> frameCounts;
    std::optional<DiarizerTimelineUpdate> last;
    // Chunks run in streaming mode, so a tail without its full right context is not processed. The
    // first call drains what is ready, and the next one returns nothing and ends the loop.
    while (auto update = processLocked(true, {})) {
        for (const auto& segment : update->finalizedSegments)
            frameCounts[segment.speakerIndex] += segment.endFrame - segment.startFrame;
        last = std::move(update);
    }
    if (!last) {
        // The shortest useful clip is one core chunk plus its right context. For the default
        // preset that is 13 frames of 0.08 seconds, reported as 1.04.
        const float seconds = static_cast<float>(config_.chunkLen + config_.chunkRightContext) *
                              (static_cast<float>(SortformerConfig::melStride * SortformerConfig::subsamplingFactor) /
                               static_cast<float>(SortformerConfig::sampleRate));
        logger().warning("Failed to enroll speaker " + whom + ": not enough audio was provided. " +
                         "Please provide at least " + formatted("%.2f", seconds) + " seconds of speech.");
        return nullptr;
    }
    // Only the last update's tentative segments are added, since earlier ones were replaced by
    // later updates and would be counted twice.
    for (const auto& segment : last->tentativeSegments)
        frameCounts[segment.speakerIndex] += segment.endFrame - segment.startFrame;

    std::optional<int> best;
    int bestCount = 0;
    for (const auto& [slot, count] : frameCounts) {
        // The slot with the most active frames is taken as the speaker. The map runs in ascending
        // order and the comparison is strict, so with 12 frames each in slots 0 and 2, slot 0
        // wins.
        if (!best || count > bestCount) {
            best = slot;
            bestCount = count;
        }
    }
    std::shared_ptr<DiarizerSpeaker> result;
    if (!best || bestCount < 1) {
        logger().warning("Failed to enroll speaker " + whom + " because no speech detected");
    } else {
        const auto speakers = timeline_->speakers();
        // Only a slot that already has a name is a conflict; an unnamed one is taken without a
        // warning.
        if (const auto found = speakers.find(*best);
            found != speakers.end() && found->second && found->second->name()) {
            // The name is copied because the upsert below may replace it.
            const std::string existing = *found->second->name();
            if (!overwritingAssignedSpeakerName) {
                logger().warning("Failed to enroll speaker " + whom + ": diarizer matched existing speaker '" +
                                 existing + "' " + "at index " + std::to_string(*best) +
                                 " and overwritingAssignedSpeakerName=false");
                // Drops the slots the clip opened and keeps the speakers known before the call, so
                // the refusal adds no one to the timeline.
                timeline_->resetKeepingSpeakersWhere(
                    [&](DiarizerSpeaker& speaker) { return kept.count(speaker.index()) != 0; });
                return nullptr;
            }
            logger().warning("Newly-enrolled speaker " + whom + " will overwrite the old one named " + existing +
                             " at index " + std::to_string(*best));
        }
        result = timeline_->upsertSpeaker(named, *best);
        // The slot joins the kept set only if the timeline really returned a speaker; otherwise
        // the reset below treats it like other slots from the clip.
        if (result) kept.insert(*best);
    }
    timeline_->resetKeepingSpeakersWhere([&](DiarizerSpeaker& speaker) { return kept.count(speaker.index()) != 0; });
    const float duration = static_cast<float>(clip.size()) / static_cast<float>(SortformerConfig::sampleRate);
    logger().info("Enrolled speaker " + whom + " with " + std::to_string(clip.size()) + " samples " + "(" +
                  formatted("%.1f", duration) + "s), spkcache=" + std::to_string(state_.spkcacheLength) +
                  ", fifo=" + std::to_string(state_.fifoLength));
    return result;
}

} // namespace korvane
