/*
 * Turns audio into text by running a mel front end, an encoder and a decoder over a window, then
 * converting the resulting ids with the model set's vocabulary. transcribeWindow does the work for
 * one window, and transcribe wraps it for a single one. transcribeLong steps overlapping windows
 * across longer audio and folds their ids into one list through mergeTokenStreams, making the text
 * only once at the end. An exception from a window ends the call without a partial result.
 */
#include "Korvane/ASR/Cohere/CoherePipeline.h"

#include "Korvane/ASR/Cohere/CohereAsrError.h"
#include "Korvane/ASR/Cohere/CohereLogger.h"
#include "Korvane/Shared/Elapsed.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace korvane {

namespace {

// Must agree with melFrames in CoherePipelineDecoding.cpp: runEncoder rejects shorter rows and
// copies just that many frames from each.
constexpr std::int64_t fixedMelFrames = 3500;
constexpr std::int64_t mergeWindowTokens = 48;
constexpr std::int64_t mergeMinMatch = 4;

using Clock = std::chrono::steady_clock;

// Tokens one window may generate: the cache holds the prompt and then one
// slot per token, the last prompt slot also producing the first token.
std::int64_t tokenBudget(std::int64_t cacheLength, std::optional<std::int64_t> maxNewTokens) {
    // With a 10-id prompt and 108 slots the base is 108 - 10 + 1 = 99. The constant has to equal
    // the size of promptSequence(), from which decodeCacheExternal derives its step limit.
    const auto promptLength = static_cast<std::int64_t>(CohereAsrConfig::promptLength);
    const std::int64_t base = std::max<std::int64_t>(0, cacheLength - promptLength + 1);
    if (!maxNewTokens) return base;
    return *maxNewTokens < 0 ? 0 : std::min(base, *maxNewTokens);
}

std::string twoDecimals(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

} // namespace

CoherePipeline::CoherePipeline(CohereMelSpectrogram mel) : melExtractor_(std::move(mel)) {}

CoherePipeline::WindowResult CoherePipeline::transcribeWindow(std::span<const float> audio, const LoadedModels& models,
                                                              Language language,
                                                              std::optional<std::int64_t> maxNewTokens,
                                                              float repetitionPenalty,
                                                              std::int64_t noRepeatNgram) const {
    auto features = melExtractor_.compute(audio);
    auto fitted = CohereMelSpectrogram::padOrTruncate(std::move(features.mel), features.validFrames, fixedMelFrames);
    // Has to stop here: encoderValidFrames never returns less than 1, so a window without features
    // would still reach the decoder with one frame open.
    if (fitted.featureLength < 1) throw CohereAsrError::invalidInput("Audio too short to extract mel features");

    WindowResult window;
    const auto encoderStart = Clock::now();
    // Both model pointers are dereferenced directly, so the caller must pass a set whose encoder
    // and decoder are loaded.
    const EncoderOutput encoded = runEncoder(fitted.mel, fitted.featureLength, *models.encoder);
    window.encoderSeconds = secondsSince(encoderStart);

    const std::int64_t budget = tokenBudget(models.cacheLength, maxNewTokens);
    const auto decoderStart = Clock::now();
    window.decoded = decodeCacheExternal(encoded.hidden, encoded.encoderValidFrames, language, budget,
                                         repetitionPenalty, noRepeatNgram, *models.decoder, models.cacheLength,
                                         models.cacheDataType, models.decoderVariant.usesStaticSelfMask());
    window.decoderSeconds = secondsSince(decoderStart);
    if (window.decoded.hitCap)
        coherePipelineLogger().warning("Window hit the " + std::to_string(budget) + "-token decode cap without EOS (" +
                                       std::to_string(models.cacheLength) +
                                       "-slot cache); trailing speech in this window was dropped.");
    return window;
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribe(std::span<const float> audio, const LoadedModels& models,
                                                               Language language,
                                                               std::optional<std::int64_t> maxNewTokens,
                                                               float repetitionPenalty,
                                                               std::int64_t noRepeatNgram) const {
    const auto start = Clock::now();
    // One window holds 35 s; say so rather than lose the rest silently.
    if (static_cast<std::int64_t>(audio.size()) > CohereAsrConfig::maxSamples)
        coherePipelineLogger().warning(
            "Audio of " + std::to_string(audio.size()) + " samples is longer than the 35 s one window holds (" +
            std::to_string(CohereAsrConfig::maxSamples) + " samples); only the first 35 s are transcribed.");
    WindowResult window = transcribeWindow(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
    TranscriptionResult result;
    result.text = convertTokensToText(window.decoded.tokens, models.vocabulary);
    result.tokenIds = std::move(window.decoded.tokens);
    result.encoderSeconds = window.encoderSeconds;
    result.decoderSeconds = window.decoderSeconds;
    result.cappedWindows = window.decoded.hitCap ? 1 : 0;
    result.totalSeconds = secondsSince(start);
    return result;
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribeLong(std::span<const float> audio,
                                                                   const LoadedModels& models, Language language,
                                                                   std::optional<std::int64_t> maxNewTokens,
                                                                   float repetitionPenalty,
                                                                   std::int64_t noRepeatNgram) const {
    const auto count = static_cast<std::int64_t>(audio.size());
    if (count <= CohereAsrConfig::maxSamples)
        return transcribe(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);

    const auto start = Clock::now();
    const std::int64_t windowSamples = CohereAsrConfig::maxSamples;
    // With 35 s windows every 30 s, neighbours share 5 s of audio; at 16 kHz that is 560000
    // samples per window, starting 480000 apart. The overlap is what gives mergeTokenStreams ids
    // to match.
    const auto hopSamples = static_cast<std::int64_t>(CohereAsrConfig::chunkHopSeconds) * CohereAsrConfig::sampleRate;
    TranscriptionResult result;
    std::vector<std::int64_t> merged;
    for (std::int64_t k = 0;; ++k) {
        // Stays inside the audio: the loop goes on only while the previous window ended short of
        // count, so a new one holds more than the shared 5 s.
        const std::int64_t begin = k * hopSamples;
        const std::int64_t end = std::min(count, begin + windowSamples);
        // maxNewTokens applies to each window separately, so a limit of 100 over two windows can
        // produce up to 200 ids before merging.
        WindowResult window =
            transcribeWindow(audio.subspan(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)),
                             models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
        coherePipelineLogger().debug(
            "Window " + std::to_string(k) + " [" + std::to_string(begin / CohereAsrConfig::sampleRate) + "s, " +
            std::to_string(end / CohereAsrConfig::sampleRate) + "s): " + std::to_string(window.decoded.tokens.size()) +
            " tokens, encoder " + twoDecimals(window.encoderSeconds) + "s, decoder " +
            twoDecimals(window.decoderSeconds) + "s" + (window.decoded.hitCap ? ", hit cap" : ""));
        // For the first window merged is empty and the result is a plain copy. Later windows are
        // matched against no more than the last 48 ids gathered so far.
        merged = mergeTokenStreams(merged, window.decoded.tokens, mergeWindowTokens, mergeMinMatch);
        result.encoderSeconds += window.encoderSeconds;
        result.decoderSeconds += window.decoderSeconds;
        result.cappedWindows += window.decoded.hitCap ? 1 : 0;
        // Audio of 65 s ends after the window at 30 s, since 30 + 35 reaches 65; without this test
        // a third window would cover only the 5 s already heard.
        if (begin + windowSamples >= count) break;
    }
    result.text = convertTokensToText(merged, models.vocabulary);
    result.tokenIds = std::move(merged);
    result.totalSeconds = secondsSince(start);
    return result;
}

std::vector<std::int64_t> CoherePipeline::mergeTokenStreams(std::span<const std::int64_t> prefix,
                                                            std::span<const std::int64_t> suffix,
                                                            std::int64_t windowTokens, std::int64_t minMatch) {
    if (prefix.empty()) return {suffix.begin(), suffix.end()};
    if (suffix.empty()) return {prefix.begin(), prefix.end()};
    const auto window = static_cast<std::size_t>(std::max<std::int64_t>(windowTokens, 0));
    const auto tail = prefix.last(std::min(window, prefix.size()));
    const auto head = suffix.first(std::min(window, suffix.size()));

    // Longest common run: lengths of runs ending at (i, j), one row at a time.
    std::vector<std::size_t> previous(head.size() + 1, 0), current(head.size() + 1, 0);
    std::size_t length = 0, tailEnd = 0, headEnd = 0;
    for (std::size_t i = 1; i <= tail.size(); ++i) {
        for (std::size_t j = 1; j <= head.size(); ++j) {
            // Extends the run that ended one id earlier in both sequences, or resets to 0. Index 0
            // is never written and stays 0, so the first id needs no special case.
            current[j] = tail[i - 1] == head[j - 1] ? previous[j - 1] + 1 : 0;
            // A later run in the tail replaces an equal one; within one tail
            // position the earliest end in the head stays.
            if (current[j] > length || (current[j] == length && current[j] > 0 && i > tailEnd)) {
                length = current[j];
                tailEnd = i;
                headEnd = j;
            }
        }
        // The old row becomes scratch space; its stale values do no harm because each current[j]
        // is written before it is read.
        std::swap(previous, current);
    }

    std::vector<std::int64_t> merged(prefix.begin(), prefix.end());
    // Prefix ids behind the run, which a join drops in favour of the suffix's. For prefix 1 2 3 4
    // 5 6 9 and suffix 8 3 4 5 6 7, the run 3 4 5 6 gives tailEnd 6, after 1 and headEnd 5.
    const std::size_t after = tail.size() - tailEnd;
    // Without any common id there is no run to join at, whatever minMatch.
    if (length == 0 || static_cast<std::int64_t>(length) < minMatch ||
        static_cast<std::int64_t>(after + headEnd) > windowTokens) {
        // Concatenation may repeat ids from the overlap but loses none. A run too far from the
        // seam ends here as well: after 10 and headEnd 39 make 49, over a window of 48.
        merged.insert(merged.end(), suffix.begin(), suffix.end());
        return merged;
    }
    // In the example above the 9 goes, the run is kept from the prefix and only the 7 behind
    // headEnd is added, giving 1 2 3 4 5 6 7.
    merged.resize(merged.size() - after);
    merged.insert(merged.end(), suffix.begin() + static_cast<std::ptrdiff_t>(headEnd), suffix.end());
    return merged;
}

} // namespace korvane
