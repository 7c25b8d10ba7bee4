// The generation loop of one text on the separate models, and the stream
// that delivers its frames.

#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "Korvane/TTS/PocketTTS/PocketTtsConstants.h"
#include "Korvane/TTS/PocketTTS/PocketTtsModelStore.h"
#include "Korvane/TTS/PocketTTS/PocketTtsSession.h"
#include "Korvane/TTS/PocketTTS/PocketTtsSynthesizer.h"
#include "platform/coreml/MLModel.h"

namespace korvane {

using Synth = PocketTtsSynthesizer;

namespace {

// Chunk planning and the per-chunk frame budget both use this capacity, so they must keep sharing
// one value.
constexpr std::int64_t streamCapacity = PocketTtsConstants::kvCacheMaxLen;

// One text's generation: everything it needs is taken when it is made;
// only the Mimi state and the generator change afterwards. Run by one
// producer thread at a time.
struct PocketTtsStreamingGenerator {
    std::shared_ptr<const PocketTtsConstantsBundle> constants;
    PocketTtsVoiceData voiceData;
    std::vector<Synth::TextChunk> chunks;
    PocketTtsModelStore::Model condModel;
    // Holds the same model as condModel when block prefill is not used, so generate can
    // dereference it either way.
    PocketTtsModelStore::Model condPrefillModel;
    bool useCondPrefill = false;
    PocketTtsModelStore::Model stepModel;
    PocketTtsModelStore::Model flowModel;
    PocketTtsModelStore::Model mimiModel;
    PocketTtsLayerKeys condLayerKeys;
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
    PocketTtsLayerKeys flowlmLayerKeys;
    PocketTtsMimiKeys mimiKeys;
    // Carried from chunk to chunk, unlike the key/value state, which is rebuilt for each one.
    Synth::MimiState mimiState;
    Synth::MultiArray bosEmb;
    // Also runs on across chunks. The zero seed is a placeholder until synthesizeStreaming sets
    // the real one.
    SeededRNG rng{0};
    float temperature = 0.7f;
    PocketTtsLanguage language = PocketTtsLanguage::english;

    // Each chunk is normalised, embedded and prefilled, then frames are generated until the
    // end-of-speech tail is done, the budget is spent or a stop is requested. Each path that
    // returns from here finishes the continuation exactly once.
    void generate(const Synth::FrameStream::Continuation& continuation, std::stop_token stopToken) {
        const auto chunkCount = static_cast<std::int64_t>(chunks.size());
        for (std::int64_t i = 0; i < chunkCount; ++i) {
            const auto& chunk = chunks[static_cast<std::size_t>(i)];
            const auto normalized = Synth::normalizeText(chunk.text, chunk.isMidSentence, language);
            const std::string number = std::to_string(i + 1);
            Synth::logger().info("Stream chunk " + number + "/" + std::to_string(chunkCount) + ": '" +
                                 normalized.text + "'");
            const auto rows = Synth::embedTokens(constants->tokenizer->encode(normalized.text), *constants);
            // Every chunk starts from the voice again.
            auto state = Synth::prefillKVCache(voiceData, rows, constants->bosBeforeVoice, *condModel, condLayerKeys,
                                               *condPrefillModel, condPrefillLayerKeys, useCondPrefill);
            const std::int64_t position = Synth::kvCachePosition(state);
            // Conditioning that ends at position 300 of 512 leaves room for 212 frames.
            const std::int64_t room = std::max<std::int64_t>(streamCapacity - position, 0);
            // When limit equals room, the cache and not the text estimate may have cut the speech
            // short; the check after the loop depends on this.
            const std::int64_t limit = std::min(room, Synth::estimateMaxFrames(normalized.text));
            // The layout of the step model's keys decides how the first input is marked: the start
            // embedding if it has value cache keys, a NaN sequence otherwise.
            auto sequence = flowlmLayerKeys.vCacheKeys ? Synth::createSequenceFromLatent(constants->bosEmbedding)
                                                       : Synth::createNaNSequence();
            // Number of frames still delivered from the detection step on. With EOS at step 40 and
            // a tail of 5, steps 40 to 44 are decoded and the loop leaves at step 45.
            const std::int64_t tail = normalized.framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
            std::optional<std::int64_t> eosStep;
            std::int64_t step = 0;
            // The loop tests its limit only after a frame, so a zero budget has to be caught
            // before entering.
            if (limit > 0 && !stopToken.stop_requested()) {
                while (true) {
                    const auto result = Synth::runFlowLMStep(sequence, bosEmb, state, *stepModel, flowlmLayerKeys);
                    Synth::logger().debug("Stream chunk " + number + " step " + std::to_string(step) +
                                          ": EOS logit " + std::to_string(result.eosLogit));
                    // Only the first crossing counts; later high logits must not push the end
                    // further out.
                    if (result.eosLogit > PocketTtsConstants::eosThreshold && !eosStep) {
                        Synth::logger().info("Stream chunk " + number + " EOS at step " + std::to_string(step));
                        eosStep = step;
                    }
                    if (eosStep && step >= *eosStep + tail) break;
                    // A failed decode leaves the generator and the decoder
                    // state as they were before this frame.
                    SeededRNG nextRng = rng;
                    const auto latent = Synth::flowDecode(*result.transformerOut, temperature, *flowModel, nextRng);
                    auto nextMimi = mimiState;
                    auto samples = Synth::runMimiDecoder(latent, nextMimi, *mimiModel, mimiKeys);
                    // Both copies are committed together once the decoder has returned, so the
                    // noise sequence and the decoder state stay in step.
                    rng = nextRng;
                    mimiState = std::move(nextMimi);
                    continuation.yield({std::move(samples), step, i, chunkCount, std::nullopt});
                    // The latent just decoded is the input of the next step, which is why frames
                    // cannot be computed out of order.
                    sequence = Synth::createSequenceFromLatent(latent);
                    ++step;
                    // A stop is noticed after the current frame has been delivered, and ends the
                    // loop without an error.
                    if (step == limit || stopToken.stop_requested()) break;
                }
            }
            // Reports speech cut off by the cache. With room 100 and tail 5, EOS at step 95 just
            // fits, since 95 + 5 is not above 100, while EOS at 97 or none at all is an error. A
            // room of 0 ends here too, before any frame of the chunk. Running into a smaller text
            // estimate is not an error, and a stop request suppresses the report.
            if (!stopToken.stop_requested() && limit == room && (!eosStep || *eosStep + tail > room)) {
                continuation.finish(std::make_exception_ptr(PocketTTSError::processingFailed(
                    "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at "
                    "position " +
                    std::to_string(position) + ", capacity " + std::to_string(streamCapacity))));
                return;
            }
            if (stopToken.stop_requested()) break;
        }
        // Reached after the last chunk and also after a stop, so a cancelled stream ends normally.
        continuation.finish();
    }
};

// Throws to the caller of synthesizeStreaming directly, before any stream exists.
std::shared_ptr<PocketTtsModelStore> storeOf(const Synth::Context& context) {
    if (!context.modelStore)
        throw PocketTTSError::processingFailed("PocketTtsSynthesizer requires a model store context.");
    return context.modelStore;
}

// Unwraps a value the generator cannot work without, and throws modelNotFound with the given text
// when it is absent.
template <class Value>
Value present(std::optional<Value> value, const std::string& missing) {
    if (!value) throw PocketTTSError::modelNotFound(missing);
    return std::move(*value);
}

} // namespace

// Resolves the voice name through the store and the temperature through the language default, then
// hands over to the overload that takes voice data.
Synth::FrameStream Synth::synthesizeStreaming(const Context& context, std::string_view text, std::string_view voice,
                                              std::optional<float> temperature, std::optional<std::uint64_t> seed,
                                              std::int64_t maxTokensPerChunk, PocketTtsLanguage language) {
    auto store = storeOf(context);
    const PocketTtsVoiceData voiceData = store->voiceData(voice);
    return synthesizeStreaming(context, text, voiceData,
                               temperature.value_or(PocketTtsLanguages::defaultTemperature(language)), seed,
                               maxTokensPerChunk, language);
}

Synth::FrameStream Synth::synthesizeStreaming(const Context& context, std::string_view text,
                                              const PocketTtsVoiceData& voiceData, std::optional<float> temperature,
                                              std::optional<std::uint64_t> seed, std::int64_t maxTokensPerChunk,
                                              PocketTtsLanguage language) {
    auto store = storeOf(context);
    logger().info("PocketTTS streaming synthesis with custom voice: '" + std::string(text) + "'");
    const std::int64_t voicePosition = voiceCachePosition(voiceData);
    // The voice already occupies cache positions, so the requested chunk size is adjusted with its
    // position and the capacity in view. Both branches below use the result.
    const std::int64_t maxTokens = effectiveMaxTokensPerChunk(maxTokensPerChunk, voicePosition, streamCapacity);
    const float resolvedTemperature = temperature.value_or(PocketTtsLanguages::defaultTemperature(language));

    // With this placement a session does the generating, and none of the separate models below are
    // fetched.
    if (store->placement() == PocketTtsModelPlacement::aneState) {
        auto session = makeStateSession(context, voiceData, resolvedTemperature, seed, language, maxTokens);
        session->enqueue(std::string(text));
        // There is just the one text, so the input is closed straight after it is queued.
        session->finish();
        // The relay is the session's one consumer: when the caller leaves,
        // the relay ends and its leaving stops the session.
        return makeStream(
            [frames = session->frames()](FrameStream::Continuation continuation, std::stop_token stopToken) {
                while (auto frame = frames.next(stopToken)) continuation.yield(std::move(*frame));
                // The relay ends once next returns no frame.
                continuation.finish();
            });
    }

    // Shared ownership lets the stream's producer keep the generator alive after this function
    // returns.
    auto generator = std::make_shared<PocketTtsStreamingGenerator>();
    generator->constants = store->constants();
    // The preferred size is capped at maxTokens, so a tight limit lowers both.
    generator->chunks = chunkTextWithMetadata(text, *generator->constants->tokenizer, maxTokens,
                                              std::min(maxTokens, PocketTtsConstants::preferredTokensPerChunk),
                                              voicePosition, language, streamCapacity);
    generator->condModel = store->condStep();
    generator->stepModel = store->flowlmStep();
    generator->flowModel = store->flowDecoder();
    generator->mimiModel = store->mimiDecoder();
    generator->condLayerKeys = present(store->condLayerKeys(), "PocketTTS cond_step layer keys not discovered");
    generator->condPrefillLayerKeys = store->condPrefillLayerKeys();
    // Block prefill needs the model and its layer keys; if either is absent, the step model is
    // used for conditioning.
    generator->useCondPrefill = store->hasCondPrefill() && generator->condPrefillLayerKeys.has_value();
    generator->condPrefillModel = generator->useCondPrefill ? store->condPrefill() : generator->condModel;
    generator->flowlmLayerKeys = present(store->flowlmLayerKeys(), "PocketTTS flowlm_step layer keys not discovered");
    generator->mimiKeys = present(store->mimiDecoderKeys(), "PocketTTS mimi_decoder keys not discovered");
    const auto root = store->repoDir();
    generator->mimiState = loadMimiInitialState(root, generator->mimiKeys);
    generator->bosEmb = createBosEmbedding(generator->constants->bosEmbedding);
    // The test is for presence, so an explicit seed of 0 is honoured. Only a missing seed draws a
    // random one.
    generator->rng = SeededRNG(seed ? *seed : randomSeed());
    generator->temperature = resolvedTemperature;
    generator->language = language;
    // Stored in the generator because the argument is a reference that need not outlive this call.
    generator->voiceData = voiceData;
    return makeStream([generator](FrameStream::Continuation continuation, std::stop_token stopToken) {
        generator->generate(continuation, stopToken);
    });
}

} // namespace korvane
