/*
 * Turns per-chunk probabilities into speech ranges, for whole arrays and for live streams. Both
 * ways use two thresholds: speech starts at the upper one and ends only after the probability has
 * fallen below the lower one and stayed out of speech long enough. The array path scans all
 * chunks, splits overlong regions at remembered silences, then pads and clamps the ranges before
 * they become seconds. The stream path handles one chunk per call, keeps everything in the state
 * it returns, and applies neither the minimum nor the maximum speech length.
 */
#include "Korvane/VAD/VadSpeechSegmentation.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace korvane::VadSpeechSegmentation {

namespace {

// Truncates toward zero and needs a finite value; 0.75 s gives 12000 samples.
std::int64_t samplesOf(double seconds) {
    return static_cast<std::int64_t>(seconds * static_cast<double>(sampleRate));
}

// A silence inside speech that may later serve as a split point.
struct CandidateSilence {
    std::int64_t start = 0;
    std::int64_t duration = 0;
    // Lowest probability seen during the silence, compared with silenceThresholdForSplit when a
    // split is chosen.
    float minProbability = 1.0f;
};

// The result always satisfies 0 <= start <= end, so a range that is inverted or beyond the audio
// becomes empty: {12000, 9000} with length 10000 gives {10000, 10000}.
SampleRange clamped(SampleRange range, std::int64_t length) {
    const std::int64_t start = std::max<std::int64_t>(0, std::min(range.start, length));
    const std::int64_t end = std::max(start, std::min(range.end, length));
    return {start, end};
}

// Needs at least one candidate and returns a reference into the vector. The longest silence that
// is quiet enough wins, so with a limit of 0.3 one of 4096 samples at 0.1 beats one of 8192 at
// 0.32. If none qualifies, the flag decides between the longest and the latest. Equal lengths go
// to the earlier one.
const CandidateSilence& chooseSplit(const std::vector<CandidateSilence>& candidates,
                                    const VadSegmentationConfig& config) {
    const CandidateSilence* best = nullptr;
    for (const CandidateSilence& candidate : candidates)
        if (candidate.minProbability <= config.silenceThresholdForSplit &&
            (best == nullptr || candidate.duration > best->duration))
            best = &candidate;
    if (best != nullptr) return *best;
    if (!config.useMaxPossibleSilenceAtMaxSpeech) return candidates.back();
    best = &candidates.front();
    for (const CandidateSilence& candidate : candidates)
        if (candidate.duration > best->duration) best = &candidate;
    return *best;
}

} // namespace

std::vector<SampleRange> detectSpeechSampleRanges(std::span<const float> probabilities, std::int64_t audioLengthSamples,
                                                  float threshold, const VadSegmentationConfig& config) {
    std::vector<SampleRange> ranges;
    if (probabilities.empty()) return ranges;

    const float endThreshold = config.effectiveNegativeThreshold(threshold);
    const std::int64_t minSpeech = samplesOf(config.minSpeechDuration);
    const std::int64_t padding = samplesOf(config.speechPadding);
    const std::int64_t minSilence = samplesOf(config.minSilenceDuration);
    const std::int64_t minSplitSilence = samplesOf(config.minSilenceAtMaxSpeech);
    std::optional<std::int64_t> maxSpeech;
    // An infinite limit leaves maxSpeech empty, as infinity cannot be converted to an integer.
    // Otherwise room for one chunk and both paddings is taken off: 14 s gives 224000 - 4096 - 3200
    // = 216704 samples. Very short limits stop at 0.
    if (!std::isinf(config.maxSpeechDuration))
        maxSpeech = std::max<std::int64_t>(0, samplesOf(config.maxSpeechDuration) - chunkSize - 2 * padding);

    bool triggered = false;
    // Start of the open region; meaningful only while `triggered` is true.
    std::int64_t regionStart = 0;
    // Start of the pending silence. It is set only inside a region and cleared whenever the region
    // ends.
    std::optional<std::int64_t> tempEnd;
    std::optional<float> minProbability;
    std::vector<CandidateSilence> candidates;

    // Regions shorter than the minimum are dropped here, before padding, so padding cannot lift
    // one over the limit.
    const auto keep = [&](std::int64_t start, std::int64_t end) {
        if (start < end && end - start >= minSpeech) ranges.push_back({start, std::min(end, audioLengthSamples)});
    };
    const auto clearSilence = [&] {
        tempEnd.reset();
        minProbability.reset();
    };
    // Ends the region once the pending silence has lasted long enough.
    const auto endIfSilentLongEnough = [&](std::int64_t current) {
        // Needs tempEnd set. With 12000 samples required, silence from 40960 ends the region at
        // chunk start 53248, the first one at least 12000 later. The region then ends at 40960,
        // where the silence began.
        if (current - *tempEnd < minSilence) return;
        keep(regionStart, *tempEnd);
        triggered = false;
        clearSilence();
        candidates.clear();
    };

    for (std::size_t index = 0; index < probabilities.size(); ++index) {
        const float probability = probabilities[index];
        const std::int64_t current = static_cast<std::int64_t>(index) * chunkSize;

        // Speech is back, so the pending silence is over and may become a split point. This must
        // precede the length check below, which may need the candidate in this same pass.
        if (probability >= threshold && tempEnd) {
            if (current - *tempEnd > minSplitSilence)
                candidates.push_back({*tempEnd, current - *tempEnd, minProbability.value_or(1.0f)});
            clearSilence();
        }
        if (probability >= threshold && !triggered) {
            triggered = true;
            regionStart = current;
            continue;
        }
        if (!triggered) continue;

        if (maxSpeech && current - regionStart > *maxSpeech) {
            // With no silence to split at, the region is cut at this chunk's start.
            if (candidates.empty()) {
                keep(regionStart, current);
                triggered = false;
                clearSilence();
                continue;
            }
            // Copied by value because chooseSplit returns a reference into `candidates`, which is
            // cleared below.
            const CandidateSilence chosen = chooseSplit(candidates, config);
            keep(regionStart, chosen.start);
            const std::int64_t resume = chosen.start + chosen.duration;
            candidates.clear();
            // Equality occurs when the chosen silence was ended by this very chunk, leaving
            // nothing between it and the current position.
            if (resume >= current) {
                triggered = false;
                clearSilence();
                continue;
            }
            regionStart = resume;
            if (probability < endThreshold) {
                tempEnd = current;
                minProbability = probability;
                // The silence has just been set to begin here, so this ends the region only when
                // the minimum silence is 0.
                endIfSilentLongEnough(current);
            } else {
                clearSilence();
            }
            continue;
        }

        if (probability < endThreshold) {
            // Only the first quiet chunk sets the mark; later ones extend the silence and can
            // lower its minimum.
            if (!tempEnd) tempEnd = current;
            minProbability = std::min(minProbability.value_or(probability), probability);
            endIfSilentLongEnough(current);
        }
        // Between the two thresholds a pending silence stays pending.
    }

    // A region still open at the end runs to the end of the audio, including a trailing silence
    // too short to have closed it.
    if (triggered && regionStart < audioLengthSamples && audioLengthSamples - regionStart >= minSpeech)
        ranges.push_back({regionStart, audioLengthSamples});

    for (std::size_t k = 0; k < ranges.size(); ++k) {
        SampleRange& range = ranges[k];
        // Only the first range is padded at its start here; the others get theirs while the range
        // before them is handled.
        if (k == 0) range.start = std::max<std::int64_t>(0, range.start - padding);
        if (k + 1 < ranges.size()) {
            SampleRange& next = ranges[k + 1];
            const std::int64_t gap = next.start - range.end;
            // Neighbours share a narrow gap so they can touch but not overlap. With padding 3200 a
            // gap of 4096 is below 6400, so each side grows by 2048; with padding 1600 each grows
            // by 1600 and 896 samples remain between them.
            const std::int64_t grow = gap < 2 * padding ? gap / 2 : padding;
            range.end = std::min(range.end + grow, audioLengthSamples);
            next.start = std::max<std::int64_t>(next.start - grow, 0);
        } else {
            range.end = std::min(range.end + padding, audioLengthSamples);
        }
    }

    std::vector<SampleRange> result;
    for (const SampleRange& range : ranges) {
        const SampleRange inside = clamped(range, audioLengthSamples);
        if (inside.start < inside.end) result.push_back(inside);
    }
    return result;
}

// `threshold` is the start threshold, already derived through speechThreshold; the end threshold
// is worked out from it during detection.
std::vector<VadSegment> segmentSpeech(std::span<const float> probabilities, std::int64_t totalSamples, float threshold,
                                      const VadSegmentationConfig& config) {
    std::vector<VadSegment> segments;
    if (probabilities.empty() || totalSamples <= 0) return segments;
    for (const SampleRange& range : detectSpeechSampleRanges(probabilities, totalSamples, threshold, config)) {
        const SampleRange inside = clamped(range, totalSamples);
        segments.push_back({static_cast<double>(inside.start) / 16000.0, static_cast<double>(inside.end) / 16000.0});
    }
    return segments;
}

// Returns one copied slice per segment, in order. A segment outside the samples yields an empty
// slice, so indexes still match.
std::vector<std::vector<float>> sliceSamples(const std::vector<float>& samples,
                                             const std::vector<VadSegment>& segments) {
    const auto length = static_cast<std::int64_t>(samples.size());
    std::vector<std::vector<float>> slices;
    slices.reserve(segments.size());
    for (const VadSegment& segment : segments) {
        const SampleRange inside = clamped({segment.startSample(), segment.endSample()}, length);
        slices.emplace_back(samples.begin() + inside.start, samples.begin() + inside.end);
    }
    return slices;
}

// Changes nothing but the result it returns, so the caller must pass result.state into the next
// call. Sample positions count from the start of the stream.
VadStreamResult advanceStream(const VadStreamState& state, const VadState& chunkOutputState, float probability,
                              std::int64_t chunkSamples, float detectorThreshold, const VadSegmentationConfig& config,
                              bool returnSeconds, int timeResolution) {
    const float threshold = config.speechThreshold(detectorThreshold);
    const float endThreshold = config.effectiveNegativeThreshold(threshold);
    const std::int64_t padding = samplesOf(config.speechPadding);
    const std::int64_t minSilence = samplesOf(config.minSilenceDuration);
    const std::int64_t before = state.processedSamples;
    const std::int64_t end = before + chunkSamples;

    VadStreamResult result;
    result.probability = probability;
    result.state = state;
    result.state.modelState = chunkOutputState;
    result.state.processedSamples = end;

    // The branches below exclude each other, so a call reports at most one event. The time is left
    // empty unless seconds are asked for.
    const auto report = [&](VadStreamEvent::Kind kind, std::int64_t sampleIndex) {
        VadStreamEvent event{kind, sampleIndex, std::nullopt};
        if (returnSeconds) event.time = VadStreamEvent::secondsAt(sampleIndex, timeResolution);
        result.event = event;
    };

    // A probability between the thresholds matches neither branch: a pending silence stays pending
    // and only the position and model state move on.
    if (probability >= threshold) {
        if (!state.triggered) {
            // Padding moves the start back, though not before the stream's beginning: a chunk
            // starting at 8192 with padding 1600 reports 6592.
            report(VadStreamEvent::Kind::speechStart, std::max<std::int64_t>(0, before - padding));
            result.state.triggered = true;
        }
        result.state.tempEndSample.reset();
    } else if (probability < endThreshold && state.triggered) {
        // The mark is the end of the first quiet chunk, not its start as in the array path.
        const std::int64_t mark = state.tempEndSample.value_or(end);
        result.state.tempEndSample = mark;
        if (end - mark >= minSilence) {
            // Subtracting chunkSamples leads back to the start of the first quiet chunk when
            // chunks are of equal size. For quiet from 40960 the mark is 45056, and with padding
            // 1600 the reported end is 45056 + 1600 - 4096 = 42560.
            report(VadStreamEvent::Kind::speechEnd, std::max<std::int64_t>(0, mark + padding - chunkSamples));
            result.state.triggered = false;
            result.state.tempEndSample.reset();
        }
    }
    return result;
}

} // namespace korvane::VadSpeechSegmentation
