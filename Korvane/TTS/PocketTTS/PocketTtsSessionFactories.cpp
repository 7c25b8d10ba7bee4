// Building sessions from the store of a synthesis context, and the
// producer thread of one-shot frame streams.

#include "Korvane/Shared/PlatformSupport.h"
#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "Korvane/TTS/PocketTTS/PocketTtsConstants.h"
#include "Korvane/TTS/PocketTTS/PocketTtsModelStore.h"
#include "Korvane/TTS/PocketTTS/PocketTtsSession.h"
#include "Korvane/TTS/PocketTTS/PocketTtsSynthesizer.h"
#include "platform/coreml/MLModel.h"
#include "platform/dispatch/DetachedTask.h"

#include <cmath>
#include <random>

namespace korvane {

namespace {

// The same constant bounds the session's frame budget, so chunk sizes and frame room are measured
// against one cache size.
constexpr std::int64_t factoryCapacity = PocketTtsConstants::kvCacheMaxLen;

std::shared_ptr<PocketTtsModelStore> requireStore(const PocketTtsSynthesizer::Context& context) {
    if (!context.modelStore)
        throw PocketTTSError::processingFailed("PocketTtsSynthesizer requires a model store context.");
    return context.modelStore;
}

// Unwraps what the store may not have, turning an empty optional into modelNotFound with the given
// text, so that a session is never built with that part absent.
template <class Value>
Value required(std::optional<Value> value, const std::string& missing) {
    if (!value) throw PocketTTSError::modelNotFound(missing);
    return std::move(*value);
}

} // namespace

// Joins two 32-bit draws into one seed. The cast comes before the shift because shifting a 32-bit
// value by 32 is undefined; draws of 1 and 2 give 0x100000002.
std::uint64_t PocketTtsSynthesizer::randomSeed() {
    std::random_device source;
    return (static_cast<std::uint64_t>(source()) << 32) ^ static_cast<std::uint64_t>(source());
}

// Returns the stream at once while the producer runs on a detached task. The task captures
// everything by value, as nothing waits for it and this call's locals are gone by then.
PocketTtsSynthesizer::FrameStream
PocketTtsSynthesizer::makeStream(std::function<void(FrameStream::Continuation, std::stop_token)> produce) {
    auto [stream, continuation] = FrameStream::makeStream();
    std::stop_source stop;
    // The consumer's leaving stops the producer at its next check; the
    // producer's own end of the stream runs the same handler harmlessly.
    continuation.setOnTermination([stop]() mutable { stop.request_stop(); });
    platform::dispatch::startDetachedTask(
        platform::dispatch::TaskPriority::medium,
        [produce = std::move(produce), continuation, token = stop.get_token()] {
            // A failure reaches the consumer once its catch has ended, so
            // that no handler here still holds it while the consumer reads it.
            std::exception_ptr failure;
            // An exception must not leave the task; it is kept here and delivered as the end of
            // the stream.
            try {
                produce(continuation, token);
            } catch (...) {
                failure = std::current_exception();
            }
            // After a failure the plain finish below still runs, so this relies on the first end
            // of a stream being the one that counts.
            if (failure) continuation.finish(std::move(failure));
            // A producer that forgot to end the stream must not leave its
            // consumer waiting.
            continuation.finish();
        });
    return stream;
}

// Collects the models, runs the voice through the conditioner once, and stores the resulting cache
// for the session to copy per chunk. All of this happens on the caller's thread, so a missing
// model or a bad voice prompt throws here and not through the frames.
std::shared_ptr<PocketTtsSession> PocketTtsSynthesizer::makeSession(const Context& context,
                                                                    const PocketTtsVoiceData& voiceData,
                                                                    std::optional<float> temperature,
                                                                    std::optional<std::uint64_t> seed,
                                                                    PocketTtsLanguage language) {
    auto store = requireStore(context);
    // Resolved before the placement is looked at, so both modes fall back to the same default for
    // the language.
    const float resolvedTemperature = temperature.value_or(PocketTtsLanguages::defaultTemperature(language));
    if (store->placement() == PocketTtsModelPlacement::aneState)
        return makeStateSession(context, voiceData, resolvedTemperature, seed, language,
                                PocketTtsConstants::maxTokensPerChunk);

    PocketTtsSession::Setup setup;
    setup.constants = store->constants();
    setup.condModel = store->condStep();
    setup.stepModel = store->flowlmStep();
    setup.flowModel = store->flowDecoder();
    setup.mimiModel = store->mimiDecoder();
    setup.condLayerKeys = required(store->condLayerKeys(), "PocketTTS cond_step layer keys not discovered");
    setup.condPrefillLayerKeys = store->condPrefillLayerKeys();
    // Prefill needs both the model and its discovered keys; with either absent, conditioning goes
    // through the step model row by row.
    setup.useCondPrefill = store->hasCondPrefill() && setup.condPrefillLayerKeys.has_value();
    setup.condPrefillModel = setup.useCondPrefill ? store->condPrefill() : setup.condModel;
    setup.flowlmLayerKeys = required(store->flowlmLayerKeys(), "PocketTTS flowlm_step layer keys not discovered");
    setup.mimiKeys = required(store->mimiDecoderKeys(), "PocketTTS mimi_decoder keys not discovered");
    const auto root = required(store->languageRootDirectory(), "PocketTTS repository not loaded");

    setup.mimiState = loadMimiInitialState(root, setup.mimiKeys);
    setup.bosEmb = createBosEmbedding(setup.constants->bosEmbedding);
    // The optional is tested, not its value, so a seed of 0 is honoured. A given seed makes the
    // noise repeatable.
    setup.rng = SeededRNG(seed ? *seed : randomSeed());

    const auto& condKeys = *setup.condLayerKeys;
    // The layer count and the cache layout come from the keys found in the loaded model, so the
    // cache built next matches what that model reads and writes.
    const auto layers = static_cast<std::int64_t>(condKeys.cacheKeys.size());
    const bool splitKV = condKeys.vCacheKeys.has_value();
    KVCacheState cache = voiceData.cacheSnapshot ? kvCacheStateFromSnapshot(*voiceData.cacheSnapshot, layers, splitKV)
                                                 : emptyKVCacheState(layers, splitKV);
    // A snapshot already holds the voice run through the conditioner: its
    // prompt, if the voice carries one too, is not run a second time (the
    // one-shot road conditions such a voice the same way).
    const std::int64_t promptLength = voiceData.cacheSnapshot ? 0 : voiceData.promptLength;
    if (promptLength > 0) {
        const auto& bos = setup.constants->bosBeforeVoice;
        if (!bos)
            throw PocketTTSError::processingFailed(
                "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack "
                "to get constants_bin/bos_before_voice.bin");
        // The prefill below counts rows of 1024 floats, so a BOS vector of another length would
        // shift every prompt frame after it.
        if (bos->size() != 1024)
            throw PocketTTSError::processingFailed("bos_before_voice has " + std::to_string(bos->size()) +
                                                   " floats, expected 1024");
        // Both roads below index the prompt up to this length. A prompt may hold more values than
        // its frames need; the surplus is ignored.
        if (static_cast<std::int64_t>(voiceData.audioPrompt.size()) < promptLength * 1024)
            throw PocketTTSError::processingFailed("PocketTTS voice prompt holds " +
                                                   std::to_string(voiceData.audioPrompt.size()) + " values, " +
                                                   std::to_string(promptLength) + " frames need " +
                                                   std::to_string(promptLength * 1024));
        if (setup.useCondPrefill) {
            std::vector<float> flat;
            // One row more than the prompt, for the BOS vector: 125 frames give 126 rows, or
            // 129024 floats.
            flat.reserve(static_cast<std::size_t>((promptLength + 1) * 1024));
            flat.insert(flat.end(), bos->begin(), bos->end());
            flat.insert(flat.end(), voiceData.audioPrompt.begin(), voiceData.audioPrompt.begin() + promptLength * 1024);
            runCondPrefill(flat, promptLength + 1, cache, *setup.condPrefillModel, *setup.condPrefillLayerKeys);
        } else {
            // The same order as the prefill road, BOS first and then the prompt, one row per run.
            runCondStep(*bos, 0, cache, *setup.condModel, condKeys);
            // The second argument is the offset of the frame in the flat prompt: frame 2 starts at
            // value 2048.
            for (std::int64_t frame = 0; frame < promptLength; ++frame)
                runCondStep(voiceData.audioPrompt, frame * 1024, cache, *setup.condModel, condKeys);
        }
    }

    // Guards the read of the first counter just below.
    if (cache.positions.empty() || cache.positions.front()->count() < 1)
        throw PocketTTSError::processingFailed("PocketTTS KV cache state has no position counters");
    const auto first = static_cast<float>(cache.positions.front()->value(0));
    // Converting NaN or infinity to an integer is undefined, so this has to come before the cast.
    if (!std::isfinite(first)) throw PocketTTSError::processingFailed("PocketTTS KV cache position is not a finite number");
    const auto position = static_cast<std::int64_t>(first);
    logger().info("Session voice prefill at position " + std::to_string(position));

    // Moved only now, after the position was read from it.
    setup.voiceKVSnapshot = std::move(cache);
    setup.voiceCachePosition = position;
    // The voice has already used part of the cache, so the token limit per chunk is worked out
    // from what it leaves.
    setup.maxTokensPerChunk = effectiveMaxTokensPerChunk(PocketTtsConstants::maxTokensPerChunk, position, factoryCapacity);
    setup.temperature = resolvedTemperature;
    setup.language = language;
    auto session = PocketTtsSession::make(std::move(setup));
    // From here the loop holds the session too, so generation goes on even if the caller drops the
    // returned pointer.
    session->start();
    return session;
}

// Unlike makeSession this does not run the voice. The session prepares its snapshot with the first
// chunk, so a short prompt or an absent BOS constant shows up as an error on the frames, not as an
// exception from this call.
std::shared_ptr<PocketTtsSession> PocketTtsSynthesizer::makeStateSession(const Context& context,
                                                                         const PocketTtsVoiceData& voiceData,
                                                                         std::optional<float> temperature,
                                                                         std::optional<std::uint64_t> seed,
                                                                         PocketTtsLanguage language,
                                                                         std::int64_t maxTokensPerChunk) {
    auto store = requireStore(context);
    // Checked before anything is taken from the store, so an older system gets this message and
    // not one about missing models.
    if (!PlatformSupport::hasIOS18Runtime())
        throw PocketTTSError::processingFailed(
            "PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and multifunction CoreML models).");
    PocketTtsSession::Setup setup;
    setup.constants = store->constants();
    // Setting this field is what puts the session in state mode.
    setup.stateModels = required(store->stateModels(), "PocketTTS state models not loaded");
    setup.mimiModel = store->mimiDecoder();
    setup.mimiKeys = required(store->mimiDecoderKeys(), "PocketTTS mimi_decoder keys not discovered");
    const auto root = required(store->languageRootDirectory(), "PocketTTS repository not loaded");

    setup.mimiState = loadMimiInitialState(root, setup.mimiKeys);
    setup.bosEmb = createBosEmbedding(setup.constants->bosEmbedding);
    setup.rng = SeededRNG(seed ? *seed : randomSeed());
    setup.temperature = temperature.value_or(PocketTtsLanguages::defaultTemperature(language));
    setup.language = language;
    // Derived from the voice data alone, since no cache exists yet to read a position from.
    setup.voiceCachePosition = voiceCachePosition(voiceData);
    setup.maxTokensPerChunk = effectiveMaxTokensPerChunk(maxTokensPerChunk, setup.voiceCachePosition, factoryCapacity);
    // A copy, because the session reads the voice later on its own thread, when the caller's
    // object may be gone.
    setup.stateVoiceData = voiceData;
    auto session = PocketTtsSession::make(std::move(setup));
    session->start();
    return session;
}

} // namespace korvane
