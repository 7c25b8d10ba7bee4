/*
 * Turns diarizer probabilities into one speaker label per word. speakers() averages them down to
 * encoder frames, fits them to the recording's length, silences speakers with too little activity
 * and then searches around each word's start. Each step returns a new vector and no state is kept
 * between calls.
 */
#include "Korvane/ASR/TranscribeLite/NemotronTranscribeLiteSpeakers.h"

#include "Korvane/ASR/TranscribeLite/NemotronTranscribeLiteConfig.h"

#include <algorithm>
#include <optional>

namespace korvane::NemotronTranscribeLiteSpeakers {

std::vector<float> downsample(std::span<const float> probabilities, std::int64_t frames, std::int64_t speakers,
                              std::int64_t factor) {
    // Rounds up: 401 frames with factor 8 give 51 groups, the last holding one frame.
    const std::int64_t outFrames = frames <= 0 ? 0 : (frames + factor - 1) / factor;
    std::vector<float> result(static_cast<std::size_t>(outFrames * speakers), 0.0f);
    for (std::int64_t i = 0; i < outFrames; ++i) {
        const std::int64_t first = i * factor;
        // Clips the last group. Each group starts below frames, so the divisor end - first is at
        // least 1.
        const std::int64_t end = std::min(frames, (i + 1) * factor);
        for (std::int64_t s = 0; s < speakers; ++s) {
            float sum = 0;
            for (std::int64_t f = first; f < end; ++f) sum += probabilities[static_cast<std::size_t>(f * speakers + s)];
            result[static_cast<std::size_t>(i * speakers + s)] = sum / static_cast<float>(end - first);
        }
    }
    return result;
}

std::vector<float> align(std::span<const float> probabilities, std::int64_t speakers, std::int64_t target) {
    const std::int64_t available = static_cast<std::int64_t>(probabilities.size()) / speakers;
    const auto width = static_cast<std::size_t>(speakers);
    if (target <= 0) return {};
    // Has to come before the padding below, which reads frame available - 1.
    if (available <= 0) return std::vector<float>(static_cast<std::size_t>(target) * width, 0.0f);
    if (available >= target) return {probabilities.begin(), probabilities.begin() + target * speakers};
    std::vector<float> result(probabilities.begin(), probabilities.begin() + available * speakers);
    // Views the input, not result, so it stays valid when the inserts reallocate result.
    const auto last = probabilities.subspan(static_cast<std::size_t>((available - 1) * speakers), width);
    for (std::int64_t f = available; f < target; ++f) result.insert(result.end(), last.begin(), last.end());
    return result;
}

std::vector<float> dropShortSpeakers(std::span<const float> probabilities, std::int64_t speakers, float threshold,
                                     std::int64_t minFrames) {
    std::vector<float> result(probabilities.begin(), probabilities.end());
    const std::int64_t frames = static_cast<std::int64_t>(result.size()) / speakers;
    for (std::int64_t s = 0; s < speakers; ++s) {
        std::int64_t active = 0;
        for (std::int64_t f = 0; f < frames; ++f)
            if (result[static_cast<std::size_t>(f * speakers + s)] > threshold) ++active;
        // The active frames need not be consecutive. With minFrames 25, a speaker active in 24 is
        // cleared and one active in 25 is kept.
        if (active >= minFrames) continue;
        for (std::int64_t f = 0; f < frames; ++f) result[static_cast<std::size_t>(f * speakers + s)] = 0.0f;
    }
    return result;
}

std::vector<std::int64_t> speakers(const std::vector<NemotronTranscribeLiteWord>& words,
                                   std::span<const float> probabilities, std::int64_t diarizerFrames,
                                   std::int64_t encoderFrames, std::int64_t speakers) {
    // Short speakers are dropped last, so activity is counted in encoder frames and frames copied
    // by align count too. With fewer than 25 encoder frames no speaker can remain, and every word
    // gets label 0.
    const std::vector<float> p =
        dropShortSpeakers(align(downsample(probabilities, diarizerFrames, speakers, diarizerFramesPerEncoderFrame),
                                speakers, encoderFrames),
                          speakers, speakerActivityThreshold, minSpeakerFrames);
    const std::int64_t frames = static_cast<std::int64_t>(p.size()) / speakers;
    // Still one label per word, as callers index the labels by word.
    if (frames <= 0) return std::vector<std::int64_t>(words.size(), 0);

    // The most probable speaker above the threshold; the lower index on a
    // tie.
    const auto activeIn = [&](std::int64_t frame) -> std::optional<std::int64_t> {
        std::optional<std::int64_t> best;
        for (std::int64_t s = 0; s < speakers; ++s) {
            const float value = p[static_cast<std::size_t>(frame * speakers + s)];
            if (value > speakerActivityThreshold &&
                (!best || value > p[static_cast<std::size_t>(frame * speakers + *best)]))
                best = s;
        }
        return best;
    };
    std::vector<std::int64_t> labels;
    std::int64_t previous = 0;
    for (const NemotronTranscribeLiteWord& word : words) {
        // Truncates to the frame containing the start, so 1.0 s at 80 ms is frame 12, and clamps
        // starts past the end to the last frame.
        const std::int64_t centre = std::min(
            frames - 1, static_cast<std::int64_t>(word.start / NemotronTranscribeLiteConfig::encoderFrameSeconds));
        std::optional<std::int64_t> label;
        for (std::int64_t d = 0; d <= speakerSearchFrames && !label; ++d) {
            // With centre 10 and d = 3, frame 7 is tried before frame 13.
            for (const std::int64_t frame : {centre - d, centre + d}) {
                if (frame < 0 || frame >= frames) continue;
                // The break leaves only the inner loop; the !label condition ends the outer one.
                if ((label = activeIn(frame))) break;
            }
        }
        // A word with no active speaker nearby inherits the label before it: 3, none, 5 becomes 3,
        // 3, 5.
        previous = label.value_or(previous);
        labels.push_back(previous);
    }
    return labels;
}

} // namespace korvane::NemotronTranscribeLiteSpeakers
