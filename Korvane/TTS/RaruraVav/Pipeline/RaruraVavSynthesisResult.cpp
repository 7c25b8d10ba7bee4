/*
 * Builds a synthesis result from its parts and joins the results of several chunks into one.
 * Joining appends the lists in chunk order, sums the counts and times, and keeps the fast-vocoder
 * flag only if it holds for each chunk.
 */
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavSynthesisResult.h"

#include "Korvane/TTS/RaruraVav/RaruraVavConstants.h"

namespace korvane {

// Inside the parentheses each name means the parameter, outside them the member, so every move
// empties the argument and not the field.
RaruraVavSynthesisResult::RaruraVavSynthesisResult(std::vector<float> samples, int sampleRate,
                                                   std::int64_t encoderTokens, std::int64_t acousticFrames,
                                                   RaruraVavStageTimings timings, std::vector<std::int32_t> inputIds,
                                                   std::vector<std::int32_t> predictedDurations,
                                                   std::optional<std::string> normalizedText, std::string phonemes,
                                                   bool usedFastVocoder)
    : samples(std::move(samples)), sampleRate(sampleRate), encoderTokens(encoderTokens), acousticFrames(acousticFrames),
      inputIds(std::move(inputIds)), predictedDurations(std::move(predictedDurations)),
      normalizedText(std::move(normalizedText)), phonemes(std::move(phonemes)), timings(timings),
      usedFastVocoder(usedFastVocoder) {}

RaruraVavSynthesisResult RaruraVavSynthesisResult::concatenating(const std::vector<RaruraVavSynthesisResult>& results) {
    RaruraVavSynthesisResult joined;
    // Samples are appended without resampling, so the chunks must share the first one's rate.
    joined.sampleRate = results.empty() ? RaruraVavConstants::sampleRate : results.front().sampleRate;
    // True is the neutral start for the AND below: flags true, false give false. An empty list
    // reports false.
    joined.usedFastVocoder = !results.empty();
    for (const RaruraVavSynthesisResult& result : results) {
        joined.samples.insert(joined.samples.end(), result.samples.begin(), result.samples.end());
        joined.encoderTokens += result.encoderTokens;
        joined.acousticFrames += result.acousticFrames;
        // Each chunk keeps its framing ids: {0, 5, 0} and {0, 7, 0} join to {0, 5, 0, 0, 7, 0}.
        // Durations are appended in the same order and so stay in step.
        joined.inputIds.insert(joined.inputIds.end(), result.inputIds.begin(), result.inputIds.end());
        joined.predictedDurations.insert(joined.predictedDurations.end(), result.predictedDurations.begin(),
                                         result.predictedDurations.end());
        joined.timings += result.timings;
        joined.usedFastVocoder = joined.usedFastVocoder && result.usedFastVocoder;
    }
    return joined;
}

} // namespace korvane
