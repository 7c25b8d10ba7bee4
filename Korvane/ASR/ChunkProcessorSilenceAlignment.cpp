// Window starts placed at quiet boundaries or pauses.

#include "Korvane/ASR/ChunkProcessor.h"
#include "Korvane/ASR/ChunkProcessorFrames.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

namespace korvane {

using chunkframes::frameSamples;

namespace {

// No start lies later than the previous start plus the window less this.
constexpr std::int64_t windowEndMargin = 6 * frameSamples;
// Reach of the two searches on each side of the nominal frame: at most 101 boundaries in the wide
// one and 13 in the narrow one.
constexpr std::int64_t wideSearchFrames = 50;
constexpr std::int64_t narrowSearchFrames = 6;
// Fractions of the median energy found by the same search. The wide search may move a start far,
// so it demands a much deeper dip than the narrow one.
constexpr float wideQuietFraction = 0.05f;
constexpr float narrowQuietFraction = 0.35f;
constexpr float boundaryLoudFraction = 0.8f;
constexpr std::int64_t pauseSearchSamples = 80000;
constexpr float pauseRmsFraction = 0.18f;
constexpr float pauseRmsFloor = 0.004f;
// Each boundary energy covers the two frames that meet there, so three neighbouring quiet
// boundaries span four frames.
constexpr std::int64_t minimumPauseBoundaries = 3;
constexpr std::int64_t warmupBlockSamples = 320;
constexpr std::int64_t warmupSpanSamples = 3200;
constexpr float warmupRmsThreshold = 0.003f;
// Batches hold whole frames, so no frame is split between two reads.
constexpr std::int64_t energyBatchFrames = 256;

// The element at count / 2 of the sorted energies: the upper middle for an
// even count.
float median(std::vector<float> energies) {
    // Works on its own copy because nth_element reorders the values. The list must not be empty;
    // both callers check that first.
    const auto middle = energies.begin() + static_cast<std::ptrdiff_t>(energies.size() / 2);
    std::nth_element(energies.begin(), middle, energies.end());
    return *middle;
}

// With a median of 0 a fraction of it says nothing, so only complete silence passes. With a median
// of 0.02 and the wide fraction, the best energy must be no more than about 0.001.
bool quietEnough(float best, float median, float fraction) {
    return median > 0 ? best <= fraction * median : best <= 0;
}

// What one scan saw: the energies feed the median, and bestStart keeps the fallback position set
// by the search until a boundary is measured.
struct BoundarySearch {
    std::vector<float> energies;
    float best = FLT_MAX;
    std::int64_t bestStart = 0;
};

} // namespace

// Does not clamp, so callers must keep the range inside the recording. An empty or reversed range
// gives 0 instead of dividing by zero.
float ChunkProcessor::meanSquare(std::int64_t begin, std::int64_t end) const {
    if (end <= begin) return 0.0f;
    const std::int64_t count = end - begin;
    std::vector<float> samples(static_cast<std::size_t>(count), 0.0f);
    sampleSource_->copySamples(samples.data(), begin, count);
    float sum = 0;
    for (float sample : samples) sum += sample * sample;
    return sum / static_cast<float>(count);
}

// The range is cut at both ends of the recording, and the mean is taken over the samples that
// remain, so a boundary near an end is not made to look quieter.
float ChunkProcessor::boundaryEnergyScore(std::int64_t center, std::int64_t halfWindowSamples) const {
    return meanSquare(std::max<std::int64_t>(center - halfWindowSamples, 0),
                      std::min(center + halfWindowSamples, totalSamples_));
}

// Reads the audio from position in blocks of 320 samples and says yes at the first block whose RMS
// reaches the threshold, or if the recording ends before 3200 samples were checked. Only ten quiet
// blocks in a row give no.
bool ChunkProcessor::shouldUseWarmupPrefix(std::int64_t position) const {
    std::vector<float> block(warmupBlockSamples);
    for (std::int64_t offset = 0;;) {
        const std::int64_t begin = position + offset;
        if (begin >= totalSamples_) return true;
        const std::int64_t count = std::min(warmupBlockSamples, totalSamples_ - begin);
        std::fill(block.begin(), block.end(), 0.0f);
        sampleSource_->copySamples(block.data(), begin, count);
        float sum = 0;
        for (std::int64_t i = 0; i < count; ++i) sum += block[i] * block[i];
        if (std::sqrt(sum / static_cast<float>(count)) >= warmupRmsThreshold) return true;
        offset += count;
        if (offset >= warmupSpanSamples) return false;
    }
}

// Returns plain sums of squares, not means, one per frame from sample 0. A last partial frame has
// an entry too, summed over fewer samples.
std::vector<float> ChunkProcessor::frameEnergySums() const {
    std::vector<float> sums;
    if (totalSamples_ <= 0) return sums;
    const std::int64_t frameCount = (totalSamples_ + frameSamples - 1) / frameSamples;
    sums.reserve(static_cast<std::size_t>(frameCount));
    std::vector<float> batch;
    for (std::int64_t batchStart = 0; batchStart < totalSamples_; batchStart += energyBatchFrames * frameSamples) {
        const std::int64_t count = std::min(energyBatchFrames * frameSamples, totalSamples_ - batchStart);
        batch.assign(static_cast<std::size_t>(count), 0.0f);
        sampleSource_->copySamples(batch.data(), batchStart, count);
        for (std::int64_t frameStart = 0; frameStart < count; frameStart += frameSamples) {
            const std::int64_t frameEnd = std::min(frameStart + frameSamples, count);
            float sum = 0;
            for (std::int64_t i = frameStart; i < frameEnd; ++i) sum += batch[i] * batch[i];
            sums.push_back(sum);
        }
    }
    return sums;
}

// Looks for a pause in the last 80000 samples of the window and returns the middle of the latest
// one. A result lies at least one frame after previousStart, which the caller relies on to move
// forward.
std::optional<std::int64_t> ChunkProcessor::latestPauseCut(std::int64_t previousStart, std::int64_t chunkSamples,
                                                           const std::vector<float>& frameEnergySums) const {
    const std::int64_t end = previousStart + chunkSamples;
    // Staying a whole frame short of the recording's end means both frames at a boundary are
    // complete, so dividing by two full frames below is correct.
    const std::int64_t limit = std::min(totalSamples_, end) - frameSamples;
    const std::int64_t searchStart = std::max(previousStart + frameSamples, end - pauseSearchSamples);
    if (searchStart >= limit) return std::nullopt;

    struct Candidate {
        std::int64_t position;
        float energy;
    };
    std::vector<Candidate> candidates;
    const auto sumCount = static_cast<std::int64_t>(frameEnergySums.size());
    // Collects boundaries from the whole window, not just the searched stretch, so that the
    // loudest one reflects all of its speech. The index starts at 1 or later because the frame
    // before it is read.
    for (std::int64_t i = std::max<std::int64_t>((previousStart + frameSamples) / frameSamples, 1);
         i * frameSamples <= limit && i < sumCount; ++i) {
        // Mean square of the two frames that meet at this boundary.
        const float energy =
            (frameEnergySums[static_cast<std::size_t>(i - 1)] + frameEnergySums[static_cast<std::size_t>(i)]) /
            static_cast<float>(2 * frameSamples);
        candidates.push_back({i * frameSamples, energy});
    }
    if (candidates.empty()) return std::nullopt;
    float loudest = candidates.front().energy;
    for (const Candidate& candidate : candidates) loudest = std::max(loudest, candidate.energy);
    if (loudest <= 0) return std::nullopt;
    // For a loudest mean square of 0.01 the RMS is 0.1 and the limit 0.018. For a loudest RMS of
    // 0.02 the fraction gives only 0.0036, so the floor of 0.004 applies. The limit is squared
    // because the candidates hold mean squares.
    const float thresholdRms = std::max(pauseRmsFraction * std::sqrt(loudest), pauseRmsFloor);
    const float threshold = thresholdRms * thresholdRms;

    std::vector<Candidate> kept;
    for (const Candidate& candidate : candidates) {
        if (candidate.position >= searchStart) kept.push_back(candidate);
    }
    if (kept.size() <= 2) return std::nullopt;

    // The latest run of quiet boundaries long enough to be a pause.
    auto j = static_cast<std::int64_t>(kept.size()) - 1;
    while (j >= 0) {
        if (kept[static_cast<std::size_t>(j)].energy > threshold) {
            --j;
            continue;
        }
        std::int64_t k = j;
        while (k > 0 && kept[static_cast<std::size_t>(k - 1)].energy <= threshold) --k;
        // An even run takes the earlier of its two middle boundaries: indexes 10 to 13 give 11. A
        // run that is too short is skipped whole and the search goes on before it.
        if (j - k + 1 >= minimumPauseBoundaries) return kept[static_cast<std::size_t>((k + j) / 2)].position;
        j = k - 1;
    }
    return std::nullopt;
}

// Places window starts one after another, each depending on the one before. A late pause wins if
// asked for; otherwise the wide search around the nominal start is tried, then the narrow one, and
// finally the clamped nominal start. The first start is always sample 0.
std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::silenceAlignedChunkStarts(std::int64_t chunkSamples,
                                                                                          std::int64_t strideSamples,
                                                                                          bool canUseWarmupPrefix,
                                                                                          bool preferLatePause) const {
    if (strideSamples < 1) throw std::invalid_argument("chunk stride must be at least one sample");
    const std::int64_t total = totalSamples_;
    std::vector<ChunkStartDecision> decisions{{0, false, false}};
    // Computed once for the whole recording, since every window's pause search reads the same
    // sums.
    const std::vector<float> sums = preferLatePause ? frameEnergySums() : std::vector<float>{};
    if (strideSamples >= total) return decisions;

    const std::int64_t lastFrame = (total - 1) / frameSamples;
    std::int64_t previous = 0;
    std::int64_t target = strideSamples;

    do {
        if (preferLatePause) {
            if (const auto cut = latestPauseCut(previous, chunkSamples, sums)) {
                decisions.push_back({*cut, false, true});
                previous = *cut;
                // After a pause cut the nominal grid restarts from the cut. The continue still
                // evaluates the loop condition, so a target at or past the end stops the loop.
                target = *cut + strideSamples;
                continue;
            }
        }

        const std::int64_t limitEnd = previous + chunkSamples - windowEndMargin;
        const std::int64_t minStart = previous + frameSamples;
        const std::int64_t nominalFrame = target / frameSamples;
        const std::int64_t nominal = nominalFrame * frameSamples;
        // The upper limit is applied last and wins if the two conflict.
        const std::int64_t fallback = std::min(std::max(nominal, minStart), limitEnd);

        const auto search = [&](std::int64_t reachFrames) {
            BoundarySearch result;
            result.bestStart = fallback;
            const std::int64_t lastSearched = std::min(nominalFrame + reachFrames, lastFrame);
            for (std::int64_t frame = std::max<std::int64_t>(1, nominalFrame - reachFrames); frame <= lastSearched;
                 ++frame) {
                const std::int64_t position = frame * frameSamples;
                // Only boundaries that are allowed as starts enter the energies, so the median
                // describes the real choices.
                if (position <= previous || position > limitEnd) continue;
                const float energy = meanSquare(std::max<std::int64_t>(position - frameSamples, 0),
                                                std::min(position + frameSamples, total));
                result.energies.push_back(energy);
                // The strict comparison keeps the earliest of equally quiet boundaries.
                if (energy < result.best) {
                    result.best = energy;
                    result.bestStart = position;
                }
            }
            return result;
        };

        ChunkStartDecision decision;
        const BoundarySearch wide = search(wideSearchFrames);
        const float wideMedian = wide.energies.empty() ? 0.0f : median(wide.energies);
        if (!wide.energies.empty() && quietEnough(wide.best, wideMedian, wideQuietFraction)) {
            const bool warm = canUseWarmupPrefix && shouldUseWarmupPrefix(wide.bestStart);
            const std::int64_t windowEndFromBest = wide.bestStart + chunkSamples - windowEndMargin;
            bool keepNominal = false;
            if (canUseWarmupPrefix && wideMedian > 0 && warm && wide.bestStart < fallback &&
                windowEndFromBest < total) {
                // A quiet boundary early in the range is not worth it when
                // both the nominal start and the window end it would imply
                // lie in loud audio.
                const float reference = boundaryLoudFraction * wideMedian;
                keepNominal = boundaryEnergyScore(fallback, frameSamples) > reference &&
                              boundaryEnergyScore(windowEndFromBest, frameSamples) > reference;
            }
            decision = keepNominal ? ChunkStartDecision{fallback, false, false}
                                   : ChunkStartDecision{wide.bestStart, warm, true};
        } else {
            // Reached when nothing in the wide range was quiet enough. With a narrow median of
            // 0.01, a best energy of 0.003 is accepted because the limit is 0.0035; otherwise the
            // fallback stands.
            const BoundarySearch narrow = search(narrowSearchFrames);
            std::int64_t start = fallback;
            if (!narrow.energies.empty() && quietEnough(narrow.best, median(narrow.energies), narrowQuietFraction))
                start = narrow.bestStart;
            decision = {start, false, false};
        }

        // If chunkSamples is no longer than the end margin, the limit falls at or before the
        // previous start. Stepping on by one stride keeps the starts from standing still or
        // running backwards.
        if (decision.start <= previous) {
            decision.start = std::min(previous + strideSamples, total);
            decision.pauseCut = false;
        }
        decisions.push_back(decision);
        previous = decision.start;
        // Advances from the nominal target, not from the chosen start, so shifts towards quiet
        // spots do not add up over the recording.
        target += strideSamples;
    } while (target < total);
    return decisions;
}

} // namespace korvane
