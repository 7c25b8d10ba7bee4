// Speech that no window transcribed: holes in the merged tokens whose audio
// sounds like speech are re-decoded on short stretches of their own, and
// the confident words found there are spliced in.

#include "Korvane/ASR/ChunkProcessor.h"
#include "Korvane/ASR/ChunkProcessorFrames.h"

#include "Korvane/ASR/AsrManager.h"
#include "Korvane/ASR/ChunkWorkerPool.h"
#include "Korvane/Shared/ThrowingTaskGroup.h"
#include "platform/coreml/IntraOpThreads.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <deque>

namespace korvane {

using chunkframes::frameSamples;
using chunkframes::frameSeconds;

namespace {

// Used to turn ladder seconds into samples, and samples into minutes for the probe budget.
constexpr double sampleRate = ASRConstants::sampleRate;
// One mel hop kept free below the shortest ladder function.
constexpr std::int64_t melHopSamples = 160;
// Floor for the hole threshold, in frames, so that a minimum gap of zero seconds does not make
// every single-frame pause a candidate.
constexpr std::int64_t smallestMinimumGapFrames = 2;
// Without a splice-safe set words cannot be told apart at a hole's edges,
// so only long holes are worth a probe; a hole this long also gets the
// start-aligned and centred placements.
constexpr std::int64_t longGapFrames = 18;
// Compared with the sum of the loud frames in a hole, which need not be adjacent.
constexpr double minimumSpeechSeconds = 0.5;
// Added on both sides of a hole for the padded placement, so the decoder hears some of the
// neighbouring speech as well.
constexpr std::int64_t paddingSamples = 12800;
// Together with the minimum below, a ten-minute recording may spend 120 probes, while anything
// shorter than about 2 minutes 40 seconds still gets 32.
constexpr double probesPerMinute = 12;
constexpr std::int64_t minimumProbeBudget = 32;
// Upper limit on the rounds of scanning and re-decoding; all rounds draw on one shared probe
// budget.
constexpr int passes = 3;
// The speech threshold is this rank among the sorted frame levels, times the factor, kept between
// the two limits. A ranked level of 0.02 gives 0.006; one of 0.05 would give 0.015 and is cut to
// 0.008.
constexpr double thresholdRank = 0.75;
constexpr float thresholdFactor = 0.3f;
constexpr float lowestThreshold = 0.0005f;
constexpr float highestThreshold = 0.008f;

// Sum of squares of one block, in single precision as the thresholds were
// tuned.
float blockSumOfSquares(const std::vector<float>& block) {
    float sum = 0;
    for (float sample : block) sum += sample * sample;
    return sum;
}

std::string secondsText(std::int64_t frame) {
    char text[48];
    std::snprintf(text, sizeof text, "%.2fs", static_cast<double>(frame) * frameSeconds);
    return text;
}

} // namespace

// Measures the recording frame by frame with the same RMS that speechLikeSeconds later compares,
// so threshold and measurement are on one scale. Only one block is held in memory at a time, and a
// final partial frame is left out.
float ChunkProcessor::adaptiveSpeechRmsThreshold() const {
    std::vector<float> levels;
    std::vector<float> block(frameSamples);
    for (std::int64_t start = 0; start + frameSamples <= totalSamples_; start += frameSamples) {
        // The block is reused, so anything the source leaves unwritten must read as silence and
        // not as the previous frame.
        std::fill(block.begin(), block.end(), 0.0f);
        sampleSource_->copySamples(block.data(), start, frameSamples);
        const float sum = blockSumOfSquares(block);
        // Digital silence says nothing about how loud speech is here.
        if (sum > 0) levels.push_back(std::sqrt(sum / static_cast<float>(frameSamples)));
    }
    // With no frame above zero there is no level to rank, and indexing the empty list below would
    // be undefined; the strictest threshold is returned.
    if (levels.empty()) return highestThreshold;
    std::sort(levels.begin(), levels.end());
    const std::size_t n = levels.size();
    // The product is truncated: eight levels give index 6, a single level gives index 0.
    const auto rank = std::min(n - 1, static_cast<std::size_t>(thresholdRank * static_cast<double>(n)));
    return std::clamp(levels[rank] * thresholdFactor, lowestThreshold, highestThreshold);
}

// Counts whole frames strictly above the threshold and returns their total length. Loudness is the
// only test, so loud noise counts as well, and a remainder shorter than a frame at the end is
// ignored.
double ChunkProcessor::speechLikeSeconds(std::int64_t from, std::int64_t to, float threshold) const {
    std::vector<float> block(frameSamples);
    std::int64_t speechBlocks = 0;
    for (std::int64_t start = from; start + frameSamples <= to; start += frameSamples) {
        std::fill(block.begin(), block.end(), 0.0f);
        sampleSource_->copySamples(block.data(), start, frameSamples);
        if (std::sqrt(blockSumOfSquares(block) / static_cast<float>(frameSamples)) > threshold) ++speechBlocks;
    }
    return static_cast<double>(speechBlocks) * frameSeconds;
}

// Works out the limits that hold for the whole repair. The returned scan also carries the probe
// count and the start frames already used, so repairSeamGaps makes it once and hands the same
// object to each pass.
ChunkProcessor::SeamGapScan ChunkProcessor::seamGapScan(std::int64_t maxModelSamples,
                                                        const std::vector<double>& ladderSeconds, double minGapSeconds,
                                                        bool hasSpliceSafeSet, bool includesLeadingGap) const {
    SeamGapScan scan;
    // Seconds are rounded down to whole frames before the floor applies.
    const std::int64_t minGapFrames =
        std::max(smallestMinimumGapFrames, static_cast<std::int64_t>(std::floor(minGapSeconds / frameSeconds)));
    // A minimum of 5 frames stays 5 with a splice-safe set and becomes 18 without one; a minimum
    // of 25 is 25 either way.
    scan.gapThresholdFrames = hasSpliceSafeSet ? minGapFrames : std::max(longGapFrames, minGapFrames);

    std::int64_t length = maxModelSamples;
    if (!ladderSeconds.empty())
        length = std::min(maxModelSamples, static_cast<std::int64_t>(std::floor(ladderSeconds.front() * sampleRate)));
    // Taking the hop off before rounding down keeps the window strictly shorter than the function:
    // with a hop no longer than a frame, a length of exactly ten frames gives nine. The result is
    // a whole number of frames and at least one.
    scan.repairWindowSamples = std::max(frameSamples, (length - melHopSamples) / frameSamples * frameSamples);

    scan.probeBudget = std::max(
        minimumProbeBudget,
        static_cast<std::int64_t>(static_cast<double>(totalSamples_) / sampleRate / 60.0 * probesPerMinute));
    scan.includesLeadingGap = includesLeadingGap;
    return scan;
}

// Looks at each pair of neighbouring tokens and makes a probe for the hole between them. Tokens
// must be in time order. The tests on tokens and frames come first, because the loudness test has
// to read the hole's audio. Chosen holes are recorded in the scan, which therefore changes.
std::vector<ChunkProcessor::SeamGapProbe>
ChunkProcessor::seamGapProbes(const std::vector<DecodedToken>& tokens, SeamGapScan& scan, float speechRmsThreshold,
                              const std::optional<TokenIdSet>& spliceSafeTokenIds,
                              const TokenVocabulary& vocabulary) const {
    std::vector<SeamGapProbe> probes;
    // Signed on purpose: with an empty list, count - 2 is negative and the loop does not run,
    // where an unsigned value would wrap around.
    const auto count = static_cast<std::int64_t>(tokens.size());
    // Here i is the token before the hole, and -1 stands for the stretch before the first token.
    for (std::int64_t i = scan.includesLeadingGap ? -1 : 0; i <= count - 2; ++i) {
        if (scan.probeCount >= scan.probeBudget) break;
        const DecodedToken& after = tokens[static_cast<std::size_t>(i + 1)];
        if (spliceSafeTokenIds) {
            // A hole is filled up to a word start; one that ends at
            // punctuation would take the punctuation's word apart.
            if (!spliceSafeTokenIds->contains(after.token)) continue;
            // The vocabulary is keyed by int, so the id is checked before it is narrowed. An id
            // out of range, or one with no piece, skips the punctuation test and stays a
            // candidate.
            if (after.token >= INT_MIN && after.token <= INT_MAX) {
                const auto piece = vocabulary.find(static_cast<int>(after.token));
                if (piece != vocabulary.end() && !piece->second.empty() && !pieceHasContent(piece->second)) continue;
            }
        }
        std::int64_t gapStart = 0;
        if (i >= 0) {
            const DecodedToken& before = tokens[static_cast<std::size_t>(i)];
            // A duration of 0 means it was not known and counts as one frame: a token at frame 40
            // ends at 41 with duration 0 and at 43 with duration 3.
            gapStart = before.timestamp + std::max<std::int64_t>(1, before.duration);
        }
        const std::int64_t gapEnd = after.timestamp;
        if (gapEnd - gapStart < scan.gapThresholdFrames) continue;
        // A hole is identified by its first frame, so one that was probed without success is not
        // tried again in a later pass.
        if (scan.usedStartFrames.contains(gapStart)) continue;
        const std::int64_t startSample = gapStart * frameSamples;
        // A token's time may lie beyond the last sample, so the end is cut to the audio; a hole
        // that starts past it is dropped on the next line.
        const std::int64_t endSample = std::min(totalSamples_, gapEnd * frameSamples);
        if (startSample >= endSample) continue;
        if (speechLikeSeconds(startSample, endSample, speechRmsThreshold) < minimumSpeechSeconds) continue;

        // Recorded when the hole is chosen, whatever the re-decoding brings, so failed probes use
        // up budget too.
        scan.usedStartFrames.insert(gapStart);
        ++scan.probeCount;
        SeamGapProbe probe;
        probe.gapStartFrame = gapStart;
        probe.gapEndFrame = gapEnd;
        probe.placements = seamGapPlacements(gapStart, gapEnd, i < 0, scan.repairWindowSamples);
        if (i >= 0) probe.leadWord = neighborWord(tokens, i, -1, spliceSafeTokenIds, vocabulary);
        probe.tailWord = neighborWord(tokens, i + 1, +1, spliceSafeTokenIds, vocabulary);
        probes.push_back(std::move(probe));
    }
    return probes;
}

// Cuts the stretches of audio on which a hole is re-decoded, each at most one repair window long.
// Their order matters, since redecodeSeamGap stops at the first one that gives a confident result.
// The audio is read here, so the re-decoding never touches the sample source.
std::vector<ChunkProcessor::SeamGapPlacement> ChunkProcessor::seamGapPlacements(std::int64_t gapStartFrame,
                                                                                std::int64_t gapEndFrame,
                                                                                bool isLeadingGap,
                                                                                std::int64_t repairWindowSamples) const {
    const std::int64_t total = totalSamples_;
    const std::int64_t window = repairWindowSamples;
    const std::int64_t startSample = gapStartFrame * frameSamples;
    const std::int64_t endSample = std::min(total, gapEndFrame * frameSamples);
    auto read = [this](std::int64_t start, std::int64_t end) {
        std::vector<float> audio(static_cast<std::size_t>(end - start), 0.0f);
        sampleSource_->copySamples(audio.data(), start, end - start);
        return audio;
    };

    std::vector<SeamGapPlacement> placements;
    // The leading hole gets one stretch from sample 0, without padding. It stops at the first
    // known token or at the window's length, whichever comes first.
    if (isLeadingGap) {
        const std::int64_t end = std::min(window, endSample);
        placements.push_back({0, read(0, end), end >= total});
        return placements;
    }

    std::vector<std::pair<std::int64_t, std::int64_t>> candidates;
    // For a hole from frame 100 to 140 and a window of 20 frames, these two start at frame 100 and
    // at frame 110.
    if (gapEndFrame - gapStartFrame >= longGapFrames) {
        candidates.emplace_back(startSample, window);
        candidates.emplace_back((startSample + endSample) / 2 - window / 2, window);
    }
    // The padded stretch is tried for holes of any length, and last. If it is longer than the
    // window it keeps its start and loses its end.
    candidates.emplace_back(startSample - paddingSamples, endSample - startSample + 2 * paddingSamples);

    for (const auto& [start, length] : candidates) {
        const std::int64_t span = std::min(length, window);
        // A stretch that would run past the audio is moved back to end there.
        std::int64_t s = std::min(start, total - span);
        // A start before the audio, from the padding, from centring or from a recording shorter
        // than the span, becomes 0.
        if (s <= 0) s = 0;
        // Starts lie on a frame boundary because redecodeSeamGap divides them by the frame size to
        // place the tokens in the recording; a remainder would be lost there.
        s = s / frameSamples * frameSamples;
        const std::int64_t e = std::min(total, s + span);
        if (e <= s) continue;
        placements.push_back({s, read(s, e), s + span >= total});
    }
    return placements;
}

// Tries the placements in order and returns the first candidate that is neither empty nor
// unconfident; an empty result means the hole stays as it is. It uses no member data, and each
// placement gets a fresh decoder state, so several probes can run at once as long as each has its
// own recognizer.
std::vector<DecodedToken> ChunkProcessor::redecodeSeamGap(const SeamGapProbe& probe, const ChunkWorkerPool& workers,
                                                          std::size_t workerIndex, int decoderLayers,
                                                          std::int64_t maxModelSamples,
                                                          const std::optional<TokenIdSet>& spliceSafeTokenIds,
                                                          const TokenVocabulary& vocabulary,
                                                          std::optional<Language> language,
                                                          std::stop_token stopToken) {
    for (const SeamGapPlacement& placement : probe.placements) {
        TdtDecoderState state = TdtDecoderState::make(decoderLayers);
        // Taken before the padding below, so that the real length is passed along with the padded
        // buffer.
        const auto n = static_cast<std::int64_t>(placement.audio.size());
        std::vector<float> samples = placement.audio;
        if (n < maxModelSamples) samples.resize(static_cast<std::size_t>(maxModelSamples), 0.0f);
        // The frame count is rounded up, so a partial last frame is still decoded. There is no
        // context and no warm-up here, hence the 0 and the two empty options.
        const AsrManager::InferenceResult decoded = workers.executeMLInferenceWithTimings(
            workerIndex, samples, n, (n + frameSamples - 1) / frameSamples, state, 0, placement.isLastChunk,
            placement.start / frameSamples, language, std::nullopt, std::nullopt, stopToken);

        const TdtHypothesis& hypothesis = decoded.hypothesis;
        const bool emitted = !hypothesis.ySequence.empty() && decoded.encoderSequenceLength != 0;
        const std::vector<std::int64_t> none;
        const std::vector<float> noConfidences;
        const std::vector<std::int64_t>& ids = emitted ? hypothesis.ySequence : none;
        const std::vector<std::int64_t>& frames = emitted ? hypothesis.timestamps : none;
        const std::vector<float>& confidences = emitted ? hypothesis.tokenConfidences : noConfidences;
        // Misaligned arrays cost only this placement and the next one is tried, whereas
        // windowTokens throws in the same situation.
        if (frames.size() != ids.size() || confidences.size() != ids.size()) continue;
        std::vector<std::int64_t> durations = emitted ? hypothesis.tokenDurations : none;
        // Durations are optional; zeros keep the four arrays the same length.
        if (durations.size() != ids.size()) durations.assign(ids.size(), 0);

        std::vector<DecodedToken> candidate =
            spliceCandidate(ids, frames, confidences, durations, probe.gapStartFrame, probe.gapEndFrame,
                            probe.leadWord, probe.tailWord, spliceSafeTokenIds, vocabulary);
        if (!candidate.empty() && isConfidentSplice(candidate)) return candidate;
    }
    return {};
}

// Each pass finds the holes in the current tokens, re-decodes them and sorts what was found into
// the list. A later pass can then probe what is left: if hole 100 to 160 gains tokens covering 120
// to 131, the next pass may probe 131 to 160, but not 100 to 120, whose start is already used.
std::vector<DecodedToken>
ChunkProcessor::repairSeamGaps(const std::vector<DecodedToken>& tokens, const ChunkWorkerPool& workers,
                               int decoderLayers, std::int64_t maxModelSamples,
                               const std::vector<double>& ladderSeconds, double minGapSeconds,
                               float speechRmsThreshold, const std::optional<TokenIdSet>& spliceSafeTokenIds,
                               const TokenVocabulary& vocabulary, std::optional<Language> language,
                               std::stop_token stopToken) const {
    // The v3 family tends to lose speech before its first token; the other
    // models do not, and their first-token times are left alone.
    const std::optional<AsrModels>& models = workers.member(0).asrModels_;
    // Without loaded models the family is unknown and the leading hole is left out.
    const bool includesLeadingGap = models && isV3Family(models->version());
    SeamGapScan scan =
        seamGapScan(maxModelSamples, ladderSeconds, minGapSeconds, spliceSafeTokenIds.has_value(), includesLeadingGap);

    // Children finish in any order, so a result names the probe it answers and the recognizer it
    // gives back.
    struct ProbeResult {
        std::size_t probeIndex = 0;
        std::size_t workerIndex = 0;
        std::vector<DecodedToken> tokens;
    };

    std::vector<DecodedToken> current = tokens;
    for (int pass = 0; pass < passes; ++pass) {
        const std::vector<SeamGapProbe> probes =
            seamGapProbes(current, scan, speechRmsThreshold, spliceSafeTokenIds, vocabulary);
        // No hole passed the tests, or the budget is spent; further passes would find the same.
        if (probes.empty()) return current;

        // One slot for each probe, so the outcome does not depend on which child finishes first.
        std::vector<std::vector<DecodedToken>> results(probes.size());
        {
            std::deque<std::size_t> freeWorkers;
            for (std::size_t worker = 0; worker < workers.size(); ++worker) freeWorkers.push_back(worker);
            ThrowingTaskGroup<ProbeResult> group(stopToken);
            auto store = [&](ProbeResult result) {
                results[result.probeIndex] = std::move(result.tokens);
                freeWorkers.push_back(result.workerIndex);
            };
            // As windows are: one after another on this thread when the
            // kernels have more threads than the probes in flight.
            const auto sharers = static_cast<int>(std::min(workers.size(), probes.size()));
            const bool oneAfterAnother = platform::coreml::predictionsRunBestOnTheCallersThread(sharers);
            for (std::size_t p = 0; p < probes.size(); ++p) {
                if (oneAfterAnother) {
                    // Nothing else is in flight on this path, so recognizer 0 serves each probe
                    // and the free list is not used.
                    results[p] = redecodeSeamGap(probes[p], workers, 0, decoderLayers, maxModelSamples,
                                                 spliceSafeTokenIds, vocabulary, language, stopToken);
                    continue;
                }
                // When all recognizers are busy, wait for one to come back. This also guarantees
                // that the list is not empty when its front is taken below.
                if (freeWorkers.empty()) store(*group.next());
                const std::size_t worker = freeWorkers.front();
                freeWorkers.pop_front();
                // Each child gets its own copies of everything it reads.
                group.addTask([p, worker, probe = probes[p], &workers, decoderLayers, maxModelSamples,
                               spliceSafeTokenIds, vocabulary, language, sharers](std::stop_token token) {
                    // The probes in flight share the kernel threads, as windows do.
                    if (sharers > 1) platform::coreml::limitThisThreadToShare(sharers);
                    return ProbeResult{p, worker,
                                       redecodeSeamGap(probe, workers, worker, decoderLayers, maxModelSamples,
                                                       spliceSafeTokenIds, vocabulary, language, token)};
                });
            }
            while (group.pendingCount() > 0) store(*group.next());
        }

        std::vector<DecodedToken> recovered;
        for (std::size_t p = 0; p < probes.size(); ++p) {
            if (results[p].empty()) continue;
            logger_.info("Seam-gap repair: recovered " + std::to_string(results[p].size()) + " tokens in " +
                         secondsText(probes[p].gapStartFrame) + "\xE2\x80\x93" + secondsText(probes[p].gapEndFrame) +
                         " gap");
            recovered.insert(recovered.end(), results[p].begin(), results[p].end());
        }
        // With the tokens unchanged, another scan could only meet holes already used or rejected.
        if (recovered.empty()) return current;
        current.insert(current.end(), recovered.begin(), recovered.end());
        // The next scan needs time order. The sort is stable and the recovered tokens were
        // appended, so at equal times the existing token stays in front.
        std::stable_sort(current.begin(), current.end(),
                         [](const DecodedToken& a, const DecodedToken& b) { return a.timestamp < b.timestamp; });
    }
    return current;
}

} // namespace korvane
