/*
 * Turns audio into per-speaker probabilities by running windows of mel features through the model
 * and passing the outputs to the state updater. Clips go through processComplete(), streams
 * through appendAudio(), processBufferedAudio() and finishStream(), and ready-made features
 * through step(); these paths meet in runWindow(). That method works on the one state_, so windows
 * must run in time order, and starting a clip in mid-stream discards the stream. segments() stands
 * apart: it turns finished probabilities into time spans and needs no instance.
 */
#include "Korvane/Diarizer/Nemotron3/Nemotron3Diarizer.h"

#include "Korvane/Audio/AudioMelSpectrogram.h"
#include "Korvane/Diarizer/Nemotron3/Nemotron3Error.h"
#include "Korvane/Diarizer/Nemotron3/Nemotron3FeatureLoader.h"
#include "Korvane/Shared/CancellationError.h"
#include "Korvane/Shared/Elapsed.h"

#include <algorithm>
#include <chrono>

namespace korvane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int sub = Nemotron3Config::subsamplingFactor;

// Rounds mel frames to the nearest encoder frame, halves upwards: 3 gives 0, 4 gives 1 and 12
// gives 2.
int leftEncFrames(int leftOffset) {
    return (leftOffset + sub / 2) / sub;
}

// Rounds up, so a partly covered encoder frame counts as context: 0 gives 0, 1 and 8 give 1, 9
// gives 2.
int rightEncFrames(int rightOffset) {
    return (rightOffset + sub - 1) / sub;
}

} // namespace

// The parameters are moved from first, so the later members are built from config_ and models_.
// This relies on those two being declared before updater_, state_ and frontend_ in the class.
Nemotron3Diarizer::Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models)
    : config_(std::move(config)), models_(std::move(models)), updater_(config_, models_.silenceEmbedding),
      state_(config_), logger_("Nemotron3Diarizer"), frontend_(config_) {}

Nemotron3ChunkResult Nemotron3Diarizer::runWindow(const std::vector<float>& features, int length, int leftOffset,
                                                  int rightOffset, StepTimings* timings) {
    const auto inferenceStart = Clock::now();
    const Nemotron3Models::Output output = config_.splitGraph ? models_.runSplit(features, length, state_, config_)
                                                              : models_.run(features, length, state_, config_);
    // Wall time of the whole model call, so the prep, predict and readback times reported by the
    // output are parts of it and must not be added on top.
    const double inference = secondsSince(inferenceStart);
    const auto updateStart = Clock::now();
    // The update works on the state the model call has just been given, so it has to follow that
    // call and finish before the next window starts.
    Nemotron3ChunkResult result =
        updater_.update(state_, output.chunkEmbeddings, output.chunkLength, output.predictions,
                        output.highResPredictions, leftEncFrames(leftOffset), rightEncFrames(rightOffset));
    if (timings) {
        timings->inference = inference;
        timings->inputPrep = output.inputPrepSeconds;
        timings->predict = output.predictSeconds;
        timings->readback = output.readbackSeconds;
        timings->stateUpdate = secondsSince(updateStart);
    }
    return result;
}

std::pair<std::vector<float>, int>
Nemotron3Diarizer::processComplete(std::span<const float> audio, const std::optional<std::vector<bool>>& speechMask,
                                   std::stop_token stopToken) {
    // A clip starts from nothing: buffered stream audio, held-back results and the finished flag
    // go as well. On return state_ holds what the clip left in it.
    state_ = Nemotron3StreamingState(config_);
    frontend_.reset();
    streamFinished_ = false;
    streamedFrameCount_ = 0;
    pendingResults_.clear();
    const auto totalStart = Clock::now();
    auto phase = Clock::now();
    PipelineProfile profile;

    AudioMelSpectrogram mel(Nemotron3Config::sampleRate, Nemotron3Config::melFeatures, 512, 160, 400, 0.97f, 1,
                            5.9604645e-8f, AudioMelSpectrogram::LogFloorMode::additive, false, std::nullopt,
                            std::nullopt);
    AudioMelSpectrogram::FlatResult features =
        mel.computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center, std::nullopt);
    const int melFrames = features.melLength;
    const int paddedFrames = features.numFrames;
    profile.melSeconds = secondsSince(phase);

    const int speakers = Nemotron3Config::numSpeakers;
    std::vector<float> output;
    output.reserve(static_cast<std::size_t>(speakers) * melFrames);
    Nemotron3FeatureLoader loader(config_, std::move(features.mel), melFrames, paddedFrames);
    int coreStart = 0;
    while (true) {
        // Leaving here drops the output gathered so far and keeps the previous lastProfile_. The
        // half-advanced state does no harm to the next clip, which starts with a fresh one.
        if (stopToken.stop_requested()) throw CancellationError();
        phase = Clock::now();
        std::optional<Nemotron3FeatureLoader::Window> window = loader.next();
        profile.chunkSliceSeconds += secondsSince(phase);
        if (!window) break;
        // The core is the window without its contexts, in mel frames. With chunkLen 9 the cores
        // are 0 to 72, 72 to 144 and so on, the last one cut at the clip's end.
        const int coreEnd = std::min(melFrames, coreStart + sub * config_.chunkLen);
        bool silent = false;
        if (speechMask) {
            const std::vector<bool>& mask = *speechMask;
            // Frames beyond the end of a short mask count as silence. If the mask ends before
            // coreStart, the loop does not run and the chunk is skipped.
            const int end = std::min<int>(static_cast<int>(mask.size()), coreEnd);
            silent = true;
            for (int f = coreStart; f < end; ++f)
                if (mask[static_cast<std::size_t>(f)]) {
                    silent = false;
                    break;
                }
        }
        // A silent chunk runs neither the model nor the updater, so the speaker state stays as the
        // last active chunk left it. Zero rows still have to be written, or later chunks would
        // slide forward in time.
        if (silent) {
            const int lc = leftEncFrames(window->leftOffset);
            const int rc = rightEncFrames(window->rightOffset);
            const int encoded = (window->length + sub - 1) / sub;
            // Encoder frames left after removing the contexts, limited by what the window really
            // holds. For low(), a window of 104 mel frames with offsets 0 and 32 gives min(13 - 0
            // - 4, 13 - 0) = 9 frames, hence 9 * 8 = 72 zero rows of 8 speakers.
            const int valid = std::min(config_.chunkEncFrames() - lc - rc, std::max(encoded - lc, 0));
            output.insert(output.end(),
                          static_cast<std::size_t>(std::max(valid, 0)) * Nemotron3Config::upsampleFactor * speakers,
                          0.0f);
            ++profile.skippedChunks;
        } else {
            StepTimings timings;
            const Nemotron3ChunkResult result =
                runWindow(window->features, window->length, window->leftOffset, window->rightOffset, &timings);
            profile.inferenceSeconds += timings.inference;
            profile.inputPrepSeconds += timings.inputPrep;
            profile.predictSeconds += timings.predict;
            profile.readbackSeconds += timings.readback;
            profile.stateUpdateSeconds += timings.stateUpdate;
            phase = Clock::now();
            output.insert(output.end(), result.probabilities.begin(), result.probabilities.end());
            profile.outputAppendSeconds += secondsSince(phase);
            ++profile.chunkCount;
        }
        coreStart = coreEnd;
    }

    const int computed = static_cast<int>(output.size()) / speakers;
    // Output comes in whole encoder frames, so it can overshoot: 50 mel frames encode to 7 frames
    // and give 56 rows. Rows beyond paddedFrames are cut off.
    const int frameCount = std::min(computed, paddedFrames);
    output.resize(static_cast<std::size_t>(frameCount) * speakers);
    profile.totalSeconds = secondsSince(totalStart);
    lastProfile_ = profile;
    return {std::move(output), frameCount};
}

void Nemotron3Diarizer::appendAudio(std::span<const float> samples) {
    if (streamFinished_)
        throw Nemotron3Error::invalidState("appendAudio called after finishStream(); call reset() first");
    frontend_.appendAudio(samples);
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::processBufferedAudio() {
    if (streamFinished_) return {};
    // While the stream is open, results are passed on at full length; only the final run trims
    // them.
    return runChunks(false);
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::finishStream() {
    if (streamFinished_) return {};
    streamFinished_ = true;
    return runChunks(true);
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::runChunks(bool final) {
    // Results held from a call that failed part-way come first; they are
    // already counted in streamedFrameCount.
    std::vector<Nemotron3ChunkResult> results = std::move(pendingResults_);
    // Emptied at once, so results held back earlier are handed over a single time.
    pendingResults_.clear();
    try {
        while (std::optional<Nemotron3StreamingFrontend::Window> window = frontend_.nextChunk(final)) {
            Nemotron3ChunkResult result =
                runWindow(window->features, window->length, window->leftOffset, window->rightOffset, nullptr);
            if (final) {
                // Rows still owed to the stream. With 100 mel frames computed and 72 already
                // counted, a last result of 72 rows is cut to 28, or 224 floats. A result with
                // nothing owed is still returned, with zero rows.
                const std::int64_t left = frontend_.melFramesComputed - streamedFrameCount_;
                if (left < result.frameCount) {
                    result.frameCount = static_cast<int>(std::max<std::int64_t>(left, 0));
                    result.probabilities.resize(static_cast<std::size_t>(result.frameCount) *
                                                Nemotron3Config::numSpeakers);
                }
            }
            streamedFrameCount_ += result.frameCount;
            results.push_back(std::move(result));
        }
    } catch (...) {
        // The finished windows' state updates stay, so their results must
        // not be lost with the failure.
        pendingResults_ = std::move(results);
        throw;
    }
    return results;
}

Nemotron3ChunkResult Nemotron3Diarizer::step(const std::vector<float>& chunkFeatures, int chunkMelLength,
                                             int leftOffsetMel, int rightOffsetMel) {
    // Advances the same state_ as the other paths but bypasses the frontend and leaves
    // streamedFrameCount_ unchanged, so the caller has to supply windows and offsets in order.
    return runWindow(chunkFeatures, chunkMelLength, leftOffsetMel, rightOffsetMel, nullptr);
}

// Makes the instance ready for a new stream, also after finishStream(). The models and
// lastProfile_ are kept.
void Nemotron3Diarizer::reset() {
    state_ = Nemotron3StreamingState(config_);
    frontend_.reset();
    streamFinished_ = false;
    streamedFrameCount_ = 0;
    pendingResults_.clear();
}

std::vector<Nemotron3Segment> Nemotron3Diarizer::segments(const std::vector<float>& probabilities, int frameCount,
                                                          int numSpeakers, float threshold, float frameSeconds,
                                                          float minDurationSeconds) {
    std::vector<Nemotron3Segment> found;
    const auto keep = [&](int speaker, int start, int end) {
        // The minimum is inclusive and end is exclusive: frames 10 to 29 at 0.01 s make a segment
        // from 0.10 to 0.30 s.
        if (static_cast<float>(end - start) * frameSeconds >= minDurationSeconds)
            found.push_back(
                {speaker, static_cast<float>(start) * frameSeconds, static_cast<float>(end) * frameSeconds});
    };
    for (int s = 0; s < numSpeakers; ++s) {
        std::optional<int> start;
        for (int f = 0; f < frameCount; ++f) {
            const std::size_t index = static_cast<std::size_t>(f) * numSpeakers + s;
            // A probability equal to the threshold is inactive. So is a frame beyond the end of
            // the vector, which keeps a too large frameCount from reading out of bounds.
            const bool active = index < probabilities.size() && probabilities[index] > threshold;
            if (active && !start) start = f;
            if (!active && start) {
                keep(s, *start, f);
                start.reset();
            }
        }
        // A speaker still active in the last frame has no falling edge, so the segment is closed
        // here.
        if (start) keep(s, *start, frameCount);
    }
    // Segments were collected speaker by speaker. The stable sort orders them by start and keeps
    // the lower speaker index first when starts are equal.
    std::stable_sort(found.begin(), found.end(), [](const Nemotron3Segment& a, const Nemotron3Segment& b) {
        return a.startSeconds < b.startSeconds;
    });
    return found;
}

} // namespace korvane
