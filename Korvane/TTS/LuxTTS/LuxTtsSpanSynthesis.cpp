/*
 * Renders a token sequence through the supplied pass function, whole if it fits the model's limits
 * and otherwise as a chain of spans. Each span is checked for pauses its text does not account for
 * and drawn again with other seeds while redraws remain. In a chain, the accepted audio and tokens
 * of one span become the prompt of the next, so spans must run in order. The trimmed pieces are
 * joined by crossfades, and frame and pause counts are added up along the way.
 */
#include "Korvane/TTS/LuxTTS/LuxTtsSpanSynthesis.h"

#include "Korvane/Audio/AudioConverter.h"
#include "Korvane/Shared/CancellationError.h"
#include "Korvane/Shared/DecimalText.h"
#include "Korvane/TTS/LuxTTS/LuxTtsConstants.h"
#include "Korvane/TTS/LuxTTS/LuxTtsContinuation.h"
#include "Korvane/TTS/LuxTTS/LuxTtsError.h"
#include "Korvane/TTS/LuxTTS/LuxTtsMelExtractor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace korvane {

namespace {

using C = LuxTtsConstants;

// One rendering of a span and what its pause check found.
struct LuxTtsSpanPass {
    LuxTtsSynthesisResult result;
    LuxTtsContinuation::SpeechRuns speech;
    // Number of redraws made for the span, whichever pass was kept in the end.
    std::int64_t redraws = 0;
    // Inner pauses found minus those allowed; render may leave it negative, and the caller raises
    // it to zero before it is added up.
    std::int64_t residualPauses = 0;
};

std::string formattedTenths(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Called before each pass, so a stop request ends the work between passes; a pass already running
// is not interrupted from here.
void stopIfRequested(const std::stop_token& stopToken) {
    if (stopToken.stop_requested()) throw CancellationError();
}

} // namespace

LuxTtsSynthesisResult LuxTtsSpanSynthesis::synthesize(const Pass& pass, const TokenTable& tokenTable,
                                                      const AppLogger& logger, const TokenIds& tokenIds,
                                                      const std::filesystem::path& promptAudio,
                                                      const TokenIds& promptTokenIds, float speed, std::uint64_t seed,
                                                      std::int64_t maxRedraws,
                                                      const std::vector<double>& extraPausePositions,
                                                      std::stop_token stopToken) {
    const AudioConverter converter(static_cast<double>(C::melSampleRate), false);
    std::vector<float> prompt;
    try {
        prompt = converter.resampleAudioFile(promptAudio);
    } catch (const std::exception& error) {
        // Any standard exception while reading or resampling the recording becomes
        // invalidPromptAudio, with the path in the message.
        throw LuxTtsError::invalidPromptAudio("cannot load " + promptAudio.string() + ": " + error.what());
    }
    // This only warns. The prompt goes on at full length, while the frame count used for planning
    // below is capped at maxPromptSamples.
    if (static_cast<std::int64_t>(prompt.size()) > C::maxPromptSamples)
        logger.warning("LuxTTS prompt is " +
                       formattedTenths(static_cast<double>(prompt.size()) / static_cast<double>(C::melSampleRate)) +
                       " s; only the first " + formattedTenths(C::maxPromptSeconds) + " s condition the model while the whole " +
                       "transcript sets the duration ratio — trim the clip and transcript to match");

    // The token table is fetched on each call; without one, the marks cannot be turned into ids
    // and the call ends here.
    const std::optional<LuxTtsTokenizer> tokenizer = tokenTable();
    if (!tokenizer) throw LuxTtsError::notInitialized();
    LuxTtsContinuation::TokenSet pauseTokens;
    // A mark the table does not know is skipped, so it neither allows a pause nor serves as a
    // boundary.
    for (const char* mark : {",", ".", ";", ":", "!", "?", "-"})
        if (const std::int64_t* id = tokenizer->idOf(mark)) pauseTokens.insert(*id);
    // Spaces join the boundary set only: a text may be split at them, but they are not pause
    // marks.
    LuxTtsContinuation::TokenSet boundaryTokens = pauseTokens;
    if (const std::int64_t* space = tokenizer->idOf(" ")) boundaryTokens.insert(*space);

    const auto promptSamples = static_cast<std::int64_t>(prompt.size());
    const std::int64_t promptFrames = LuxTtsMelExtractor::frameCount(std::min(promptSamples, C::maxPromptSamples));

    // Planning.
    const auto textCount = static_cast<std::int64_t>(tokenIds.size());
    const auto promptCount = static_cast<std::int64_t>(promptTokenIds.size());
    // First test, by token counts alone; the frame limits are tested next.
    bool oneSpan = textCount <= C::continuationSpanTokens && promptCount + textCount + 1 <= C::maxTokens;
    // The frame estimate needs at least one prompt frame, a nonzero token count to divide by and a
    // positive speed. Input without these skips the estimate and keeps the answer of the token
    // test.
    if (oneSpan && promptSamples >= C::hopLength / 2 && promptCount > 0 && speed > 0) {
        // Kept as a double, so a tiny speed gives a huge number that fails the limits instead of
        // overflowing an integer. With 300 prompt frames over 60 tokens, 90 text tokens at speed
        // 1.25 need 90 × 5 / 1.25 = 360 frames; 660 is then held against maxFrames and 360 against
        // the last vocoder bucket.
        const double generated = std::ceil(static_cast<double>(textCount) *
                                           (static_cast<double>(promptFrames) / static_cast<double>(promptCount)) /
                                           static_cast<double>(speed));
        oneSpan = static_cast<double>(promptFrames) + generated <= static_cast<double>(C::maxFrames) &&
                  generated <= static_cast<double>(C::vocoderBuckets.back());
    }
    std::vector<TokenIds> spans;
    if (oneSpan) {
        spans.push_back(tokenIds);
    } else {
        const std::int64_t maxSpan = LuxTtsContinuation::maxSpanTokens(promptFrames, promptCount, speed);
        // An empty transcript is counted as one token here to avoid dividing by zero.
        const double framesPerToken =
            static_cast<double>(promptFrames) / static_cast<double>(std::max<std::int64_t>(promptCount, 1));
        // Too many frames per token suggests silence or a transcript that does not match, and
        // would leave spans too short to be worth rendering. Both are refused before any pass
        // runs.
        if (!(framesPerToken <= C::maxPromptFramesPerToken && maxSpan >= C::minimumSpanTokens))
            throw LuxTtsError::inputTooLong(
                "prompt yields " + formattedTenths(framesPerToken) + " mel frames per token (plausible " + "≤ " +
                std::to_string(static_cast<std::int64_t>(C::maxPromptFramesPerToken)) + ") at speed " +
                floatDecimalText(speed) + ", " + "leaving spans of " + std::to_string(maxSpan) + " tokens (minimum " +
                std::to_string(C::minimumSpanTokens) + "); trim prompt silence or check that " +
                "the transcript matches the clip");
        spans = LuxTtsContinuation::chunks(tokenIds, maxSpan, boundaryTokens);
        logger.info("LuxTTS continuation synthesis: " + std::to_string(textCount) + " target tokens in " +
                    std::to_string(spans.size()) + " balanced spans (≤ " + std::to_string(maxSpan) + " tokens each)");
    }
    std::vector<std::int64_t> lengths;
    for (const TokenIds& span : spans) lengths.push_back(static_cast<std::int64_t>(span.size()));
    // Extra pauses are given by relative place in the text, so the span lengths are needed to
    // assign them; the result is read by span index in the loop.
    const std::vector<std::int64_t> allowances = LuxTtsContinuation::spanPauseAllowances(lengths, extraPausePositions);
    // No spans means empty audio with zero counts. An empty text that passes the one-span test
    // does not end here, since it is still pushed as one empty span.
    if (spans.empty()) return {{}, C::outputSampleRate, 0, 0, 0, 0, 0};

    // Spans.
    TokenIds currentPromptIds = promptTokenIds;
    std::vector<float> currentPrompt = std::move(prompt);
    std::vector<float> output;
    std::int64_t generatedTotal = 0, redrawTotal = 0, residualTotal = 0, firstPromptFrames = 0;
    const auto count = static_cast<std::int64_t>(spans.size());
    for (std::int64_t k = 0; k < count; ++k) {
        const TokenIds& span = spans[static_cast<std::size_t>(k)];
        // The pauses the span's own punctuation explains, plus its share of the extra ones.
        const std::int64_t allowed =
            LuxTtsContinuation::expectedPauseCount(span, pauseTokens, boundaryTokens) + allowances[std::size_t(k)];
        const std::string label = "span " + std::to_string(k + 1) + "/" + std::to_string(count);
        // Later spans take their pace from their prompt, the span before.
        const float spanSpeed = k == 0 ? speed : 1.0f;
        // The first span uses the caller's seed itself, later ones are a fixed stride apart, and
        // redraws add 1, 2 and so on. The arithmetic is unsigned, so large seeds wrap around
        // without undefined behaviour.
        const std::uint64_t spanSeed = seed + static_cast<std::uint64_t>(k) * C::continuationSeedStride;
        // Captures the current prompt by reference. It changes only after a span is accepted, so
        // the first pass and all its redraws differ in nothing but the seed.
        const auto render = [&](std::uint64_t passSeed) {
            stopIfRequested(stopToken);
            LuxTtsSpanPass rendered;
            rendered.result = pass(currentPromptIds, span, currentPrompt, spanSpeed, passSeed);
            rendered.speech = LuxTtsContinuation::speechRuns(rendered.result.samples, rendered.result.sampleRate);
            rendered.residualPauses =
                LuxTtsContinuation::innerPauseCount(rendered.speech, rendered.result.sampleRate) - allowed;
            return rendered;
        };

        LuxTtsSpanPass accepted = render(spanSeed);
        // Fewer pauses than allowed is no fault, and the negative difference must not lower the
        // total. With excess pauses and maxRedraws of zero or less, the first pass is kept and its
        // excess reported.
        if (accepted.residualPauses <= 0) {
            accepted.residualPauses = 0;
        } else if (maxRedraws > 0) {
            std::int64_t attempt = 1;
            while (true) {
                logger.info("LuxTTS " + label + ": " + std::to_string(accepted.residualPauses) +
                            " spurious pause(s) beyond the " + std::to_string(allowed) +
                            " the text allows; re-drawing (attempt " + std::to_string(attempt) + ")");
                LuxTtsSpanPass again = render(spanSeed + static_cast<std::uint64_t>(attempt));
                again.residualPauses = std::max<std::int64_t>(again.residualPauses, 0);
                // Read before the pass may be moved into accepted, since the loop's exit test
                // still needs it.
                const std::int64_t excess = again.residualPauses;
                // Only a strictly better pass replaces the kept one, so ties go to the earlier.
                // With excesses 3, then 1, then 2 and maxRedraws 2, the pass with 1 is kept and 2
                // redraws are counted.
                if (excess < accepted.residualPauses) accepted = std::move(again);
                if (excess == 0 || attempt == maxRedraws) break;
                ++attempt;
            }
            if (accepted.residualPauses >= 1)
                logger.warning("LuxTTS " + label + ": " + std::to_string(accepted.residualPauses) +
                               " spurious pause(s) remain after " + std::to_string(attempt) +
                               " re-draws; keeping the cleanest pass");
            // Set after the loop because accepted may have been replaced by a pass whose own count
            // is zero.
            accepted.redraws = attempt;
        }
        redrawTotal += accepted.redraws;
        residualTotal += accepted.residualPauses;

        LuxTtsSynthesisResult& result = accepted.result;
        // A single span is returned untrimmed and without a crossfade; only its two counters are
        // filled in.
        if (count == 1) {
            result.redraws = redrawTotal;
            result.residualPauses = residualTotal;
            return result;
        }
        // Only the first span's prompt frames are reported, as later prompts are audio generated
        // here.
        if (k == 0) firstPromptFrames = result.promptFrames;
        generatedTotal += result.generatedFrames;

        // A span's audio is cut to 30 ms around its speech, except at the
        // ends of the text and after a pause its punctuation asked for.
        const auto n = static_cast<std::int64_t>(result.samples.size());
        // Speech runs are counted in windows, so they are multiplied by this size to get sample
        // positions.
        const std::int64_t window = accepted.speech.windowSize;
        const auto margin = static_cast<std::int64_t>(
            std::floor(static_cast<double>(result.sampleRate) * C::continuationCrossfadeSeconds));
        std::int64_t start = 0, end = n;
        if (!accepted.speech.runs.empty()) {
            // With a window of 480 samples, a margin of 1440 and speech starting at window 10, the
            // cut falls at 4800 − 1440 = 3360. The limit at zero covers speech that starts within
            // the margin. Audio without any speech run is kept whole.
            if (k > 0) start = std::max<std::int64_t>(0, accepted.speech.runs.front().first * window - margin);
            if (k + 1 < count && !LuxTtsContinuation::endsWithPausePunctuation(span, pauseTokens, boundaryTokens))
                end = std::min(n, accepted.speech.runs.back().second * window + margin);
            // Keeps the length passed to subspan below from going negative.
            end = std::max(end, start);
        }
        const auto crossfade = static_cast<std::int64_t>(
            std::llround(C::continuationCrossfadeSeconds * static_cast<double>(C::outputSampleRate)));
        LuxTtsContinuation::appendWithCrossfade(
            std::span<const float>(result.samples).subspan(static_cast<std::size_t>(start),
                                                           static_cast<std::size_t>(end - start)),
            output, crossfade);

        // The next prompt is made from the whole span audio, not the trimmed piece. The last span
        // needs none, so it skips the resampling.
        if (k + 1 < count) {
            try {
                currentPrompt = converter.resample(result.samples, static_cast<double>(result.sampleRate));
            } catch (const std::exception& error) {
                throw LuxTtsError::inferenceFailed("continuation prompt resample", error.what());
            }
            // Fits the prompt to the frames the span was generated with, so that its length agrees
            // with the token ids set next; audio and ids must change together, as their ratio sets
            // the pace of the following span.
            LuxTtsContinuation::fitPromptLength(currentPrompt, result.generatedFrames);
            currentPromptIds = span;
        }
    }
    // The frame total counts the caller's prompt once plus the generated frames of every span,
    // before trimming and crossfades shorten the audio.
    return {std::move(output), C::outputSampleRate, firstPromptFrames, generatedTotal,
            firstPromptFrames + generatedTotal, redrawTotal, residualTotal};
}

} // namespace korvane
