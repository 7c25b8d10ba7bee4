// The public transcription operations of the Canary recognizer: whole
// audio in overlapping windows, and speech segments packed into windows.

#include "Korvane/ASR/Canary/CanaryConfig.h"
#include "Korvane/ASR/Canary/CanaryManager.h"
#include "Korvane/Audio/AudioConverter.h"
#include "Korvane/ML/ModelOutputNumbers.h"
#include "Korvane/VAD/VadManager.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace korvane {
namespace {

// Distance between the starts of neighbouring windows. It must stay positive: overlapWindows
// advances by it until a window reaches the end of the audio, and a step of zero would never get
// there.
constexpr std::int64_t windowStep = CanaryConfig::maxSamples - CanaryConfig::chunkOverlapSamples;
// At most the last 32 merged tokens are compared with the first 32 of the next window.
constexpr std::int64_t mergeWindowTokens = 32;
// A common run of fewer than 4 tokens counts as no match, and the new window is then appended
// whole.
constexpr std::int64_t mergeMinMatch = 4;

// Positions 4 and 5 hold source and target language; they differ only when
// translating.
bool isTranslation(const std::vector<std::int32_t>& prompt) {
    // The size check guards the two indexed reads. A shorter prompt handed to the constructor
    // counts as transcription.
    return prompt.size() >= 6 &&
           prompt[CanaryConfig::promptSourceLangIndex] != prompt[CanaryConfig::promptTargetLangIndex];
}

void trimWhitespace(std::string& text) {
    constexpr const char* blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    // Text made only of blanks has no first character to keep, and returning here also means the
    // search from the end below must find something.
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    // The end is cut before the start, because erasing the front first would shift the text and
    // make positions found earlier wrong.
    text.erase(text.find_last_not_of(blanks) + 1);
    text.erase(0, first);
}

// Seconds to a sample position within [0, n]; the clamp happens before the
// conversion so that huge times cannot overflow it, and a NaN time (a
// damaged voice detector's) lands at 0.
std::int64_t samplePosition(double seconds, std::int64_t n) {
    // At 16 kHz a time of 1.5 s becomes position 24000, or n when the audio is shorter than that.
    return ModelOutputNumbers::clampedIndex(seconds * static_cast<double>(CanaryConfig::sampleRate), 0, n);
}

} // namespace

// The file is converted before any lock is taken; the span overload locks only for the decoding.
std::string CanaryManager::transcribe(const std::filesystem::path& audioURL) {
    const AudioConverter converter(static_cast<double>(CanaryConfig::sampleRate), false);
    const std::vector<float> samples = converter.resampleAudioFile(audioURL);
    return transcribe(std::span<const float>(samples));
}

std::string CanaryManager::transcribe(std::span<const float> audio) {
    // transcribeOverlapping and the segment overload lock the same mutex again on this thread,
    // which works only because it is recursive.
    std::lock_guard lock(mutex_);
    const auto n = static_cast<std::int64_t>(audio.size());
    // Audio of exactly maxSamples still fits one window, and empty audio takes this path too.
    if (n <= CanaryConfig::maxSamples) return detokenize(transcribeWindow(audio));
    if (isTranslation(prompt_))
        logger().warning("Translating " + std::to_string(n) +
                         " samples (> 15 s) via overlap chunking; seam merges are "
                         "unreliable for translation output. Use transcribe(audio:vad:) to split at pauses.");
    return detokenize(transcribeOverlapping(audio));
}

std::vector<CanaryManager::SampleRange> CanaryManager::overlapWindows(std::int64_t sampleCount) {
    // Short audio gives exactly one window, even when the count is zero or negative, where it is
    // the empty range {0, 0}.
    if (sampleCount <= CanaryConfig::maxSamples) return {{0, std::max<std::int64_t>(sampleCount, 0)}};
    std::vector<SampleRange> windows;
    for (std::int64_t start = 0;; start += windowStep) {
        windows.push_back({start, std::min(start + CanaryConfig::maxSamples, sampleCount)});
        // Stopping at the first window that reaches the end avoids a further one made up only of
        // overlap already decoded. With one sample more than maxSamples there are two windows, the
        // second starting at windowStep and ending at sampleCount.
        if (start + CanaryConfig::maxSamples >= sampleCount) break;
    }
    return windows;
}

std::vector<std::int64_t> CanaryManager::transcribeOverlapping(std::span<const float> audio) {
    // Held across all windows, so another thread's transcription cannot run between two of them.
    std::lock_guard lock(mutex_);
    std::vector<std::int64_t> merged;
    for (const SampleRange& window : overlapWindows(static_cast<std::int64_t>(audio.size()))) {
        // Each window decodes its own copy, released before the next one.
        const std::vector<float> samples(audio.begin() + window.lower, audio.begin() + window.upper);
        const std::vector<std::int64_t> tokens = transcribeWindow(samples);
        // Windows must be merged from left to right, since only the tail of the merged tokens is
        // compared with the head of the new ones.
        merged = mergeTokenStreams(merged, tokens, mergeWindowTokens, mergeMinMatch);
    }
    return merged;
}

std::vector<std::int64_t> CanaryManager::mergeTokenStreams(std::span<const std::int64_t> prefix,
                                                           std::span<const std::int64_t> suffix,
                                                           std::int64_t windowTokens, std::int64_t minMatch) {
    if (prefix.empty()) return {suffix.begin(), suffix.end()};
    if (suffix.empty()) return {prefix.begin(), prefix.end()};
    // A negative window width becomes 0, which leaves nothing to compare and so appends the suffix
    // whole.
    const auto width = static_cast<std::size_t>(std::max<std::int64_t>(windowTokens, 0));
    const auto tail = prefix.last(std::min(width, prefix.size()));
    const auto head = suffix.first(std::min(width, suffix.size()));

    // Longest common run; `run[j + 1]` is the run ending at head[j] for the
    // current tail position. A later run replaces the best only when longer.
    std::vector<std::int64_t> previous(head.size() + 1, 0), run(head.size() + 1, 0);
    std::int64_t bestLength = 0;
    std::size_t bestHeadEnd = 0;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        for (std::size_t j = 0; j < head.size(); ++j) {
            run[j + 1] = tail[i] == head[j] ? previous[j] + 1 : 0;
            if (run[j + 1] > bestLength) {
                bestLength = run[j + 1];
                bestHeadEnd = j + 1;
            }
        }
        // The finished row becomes the previous one. The other buffer needs no clearing: the next
        // pass rewrites each entry from 1 up, and entry 0 stays 0 in both.
        std::swap(previous, run);
    }
    std::vector<std::int64_t> merged(prefix.begin(), prefix.end());
    // Tail 5 6 7 8 9 and head 1 6 7 8 9 3 share the run 6 7 8 9, of length 4, which ends at head
    // position 5. Five suffix tokens are skipped and only 3 is appended. The prefix is kept whole,
    // while suffix tokens ahead of the run go with it.
    const std::size_t skip = bestLength >= minMatch ? bestHeadEnd : 0;
    merged.insert(merged.end(), suffix.begin() + static_cast<std::ptrdiff_t>(skip), suffix.end());
    return merged;
}

std::vector<CanaryManager::SampleRange> CanaryManager::packSegments(std::vector<SampleRange> ranges,
                                                                    std::int64_t maxSamples) {
    // Callers may hand over segments out of order or nested; sorting by
    // start and keeping the furthest end seen keeps every pack a forward
    // span that covers all of its ranges.
    std::erase_if(ranges, [](const SampleRange& range) { return range.upper <= range.lower; });
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const SampleRange& a, const SampleRange& b) { return a.lower < b.lower; });
    std::vector<SampleRange> packs;
    for (const SampleRange& range : ranges) {
        // The span is measured from the pack's start, so pauses count. With a limit of 100, ranges
        // 0-40 and 50-90 become the pack 0-90, and 95-130 opens a new one because 130 exceeds 100.
        // The maximum matters for nested ranges: after a single range 0-300, the range 10-50
        // passes this test and must not shorten the pack, while 150-200 fails it and is skipped by
        // the next branch.
        if (!packs.empty() && range.upper - packs.back().lower <= maxSamples)
            packs.back().upper = std::max(packs.back().upper, range.upper);
        else if (!packs.empty() && range.upper <= packs.back().upper)
            continue; // lies wholly inside the current pack
        else
            packs.push_back(range);
    }
    return packs;
}

std::vector<CanaryManager::SampleRange> CanaryManager::sampleRanges(const std::vector<VadSegment>& segments,
                                                                    std::int64_t sampleCount) {
    std::vector<SampleRange> ranges;
    for (const VadSegment& segment : segments) {
        // Without this check an infinite end time would be clamped to sampleCount and claim the
        // rest of the audio.
        if (!std::isfinite(segment.startTime) || !std::isfinite(segment.endTime)) continue;
        const SampleRange range{samplePosition(segment.startTime, sampleCount),
                                samplePosition(segment.endTime, sampleCount)};
        // A segment wholly past the end of the audio has both times clamped to sampleCount, so it
        // is dropped here as empty.
        if (range.upper > range.lower) ranges.push_back(range);
    }
    return ranges;
}

std::string CanaryManager::transcribe(std::span<const float> audio, const std::vector<VadSegment>& speechSegments) {
    std::lock_guard lock(mutex_);
    const auto n = static_cast<std::int64_t>(audio.size());
    std::string joined;
    // sampleRanges has clamped each range to the audio, which keeps the iterator arithmetic below
    // within bounds.
    for (const SampleRange& pack : packSegments(sampleRanges(speechSegments, n), CanaryConfig::maxSamples)) {
        std::string text;
        {
            const std::vector<float> samples(audio.begin() + pack.lower, audio.begin() + pack.upper);
            // Only a single segment longer than one window can make a pack this long. It is
            // decoded in overlapping windows, because transcribeWindow takes one window at most.
            const auto tokens = static_cast<std::int64_t>(samples.size()) > CanaryConfig::maxSamples
                                    ? transcribeOverlapping(samples)
                                    : transcribeWindow(samples);
            text = detokenize(tokens);
        }
        trimWhitespace(text);
        // A pack without text is left out before the separator is added, so no double or leading
        // space appears.
        if (text.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += text;
    }
    return joined;
}

std::string CanaryManager::transcribe(const std::vector<float>& audio, VadManager& vad,
                                      const VadSegmentationConfig& segmentation) {
    // Voice detection runs before the recognizer's lock is taken; only the decoding in the segment
    // overload is serialized by it.
    const auto results = vad.processAudioSamples(audio);
    const auto segments = vad.segmentSpeech(results, static_cast<std::int64_t>(audio.size()), segmentation);
    return transcribe(std::span<const float>(audio), segments);
}

std::string CanaryManager::transcribe(const std::filesystem::path& audioURL, VadManager& vad,
                                      const VadSegmentationConfig& segmentation) {
    const AudioConverter converter(static_cast<double>(CanaryConfig::sampleRate), false);
    // Converted once; the detector and the recognizer work on the same samples, so the segment
    // times fit the audio that is cut.
    const std::vector<float> samples = converter.resampleAudioFile(audioURL);
    return transcribe(samples, vad, segmentation);
}

} // namespace korvane
