// A whole text gathered from the frame stream into samples and a WAV image.

#include "Korvane/Audio/AudioWAV.h"
#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "Korvane/TTS/PocketTTS/PocketTtsConstants.h"
#include "Korvane/TTS/PocketTTS/PocketTtsModelStore.h"
#include "Korvane/TTS/PocketTTS/PocketTtsSynthesizer.h"

#include <chrono>
#include <cstdio>

namespace korvane {

using Synth = PocketTtsSynthesizer;

namespace {

// Rounds to two places, so 3.14159 becomes "3.14"; the length passed to snprintf cuts an overlong
// number instead of overrunning the buffer.
std::string twoDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

} // namespace

// Turns the voice name into voice data through the store, then hands everything else unchanged to
// the overload below. The store is checked first because the lookup goes through it.
Synth::SynthesisResult Synth::synthesize(const Context& context, std::string_view text, std::string_view voice,
                                         std::optional<float> temperature, std::optional<std::uint64_t> seed,
                                         bool deEssing, std::int64_t maxTokensPerChunk, PocketTtsLanguage language,
                                         std::stop_token stopToken) {
    if (!context.modelStore)
        throw PocketTTSError::processingFailed("PocketTtsSynthesizer requires a model store context.");
    const PocketTtsVoiceData voiceData = context.modelStore->voiceData(voice);
    return synthesize(context, text, voiceData, temperature, seed, deEssing, maxTokensPerChunk, language,
                      std::move(stopToken));
}

Synth::SynthesisResult Synth::synthesize(const Context& context, std::string_view text,
                                         const PocketTtsVoiceData& voiceData, std::optional<float> temperature,
                                         std::optional<std::uint64_t> seed, bool deEssing,
                                         std::int64_t maxTokensPerChunk, PocketTtsLanguage language,
                                         std::stop_token stopToken) {
    // The caller's temperature wins whenever one is given, even 0; the language's default fills in
    // only for an absent value.
    const float resolvedTemperature = temperature.value_or(PocketTtsLanguages::defaultTemperature(language));
    logger().info("PocketTTS synthesizing with custom voice: '" + std::string(text) + "'");
    const auto start = std::chrono::steady_clock::now();
    SynthesisResult result;
    {
        // Leaving this scope drops the stream, which stops a generation that
        // a stop cut short before the WAV image is made.
        const FrameStream stream =
            synthesizeStreaming(context, text, voiceData, resolvedTemperature, seed, maxTokensPerChunk, language);
        // Ends when a stop is requested or the stream has no further frame. In both cases the
        // frames gathered so far go on to the steps below, so a stop seen here yields a shorter
        // result, not an error.
        while (!stopToken.stop_requested()) {
            auto frame = stream.next(stopToken);
            if (!frame) break;
            result.samples.insert(result.samples.end(), frame->samples.begin(), frame->samples.end());
            ++result.frameCount;
        }
    }
    // Taken before de-essing and WAV encoding, so the logged time covers only creating, draining
    // and dropping the stream.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logger().info("Generated " + std::to_string(result.frameCount) + " frames in " + twoDecimals(elapsed) + "s");
    // Works on the samples in place and must come before the encoding, so that the result's
    // samples and its WAV image hold the same signal.
    if (deEssing) deEss(result.samples);
    result.audio =
        AudioWAV::data(result.samples, static_cast<double>(PocketTtsConstants::audioSampleRate), true);
    // Samples divided by the sample rate: twice as many samples as the rate logs 2.00s, and no
    // samples log 0.00s.
    logger().info("Audio duration: " +
                  twoDecimals(static_cast<double>(result.samples.size()) /
                              static_cast<double>(PocketTtsConstants::audioSampleRate)) +
                  "s");
    return result;
}

} // namespace korvane
