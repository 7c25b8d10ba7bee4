/*
 * Turns queued texts into audio frames on one background thread. start launches generateLoop,
 * which trims each text, splits it into chunks and gives every chunk to generateChunk; that runs
 * the cache models itself or passes the chunk to generateChunkStateful when state models are set.
 * Both roads restore the voice, add the chunk's text, then produce one frame per step until the
 * speech ends or the frame budget is used up. The model cache begins afresh for each chunk, while
 * the Mimi state and the noise generator in setup_ carry on and belong to the loop thread once it
 * runs. Errors travel up to generateLoop, which ends the frame stream with them.
 */
#include "Korvane/TTS/PocketTTS/PocketTtsSession.h"

#include "Korvane/Shared/PlatformSupport.h"
#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "Korvane/TTS/PocketTTS/PocketTtsConstants.h"
#include "platform/coreml/MLModel.h"
#include "platform/unicode/UnicodeText.h"

namespace korvane {

using Synth = PocketTtsSynthesizer;

namespace {

constexpr std::int64_t sessionCapacity = PocketTtsConstants::kvCacheMaxLen;

// Joins the rows end to end, the layout the prefill calls take together with a row count. The 1024
// only sizes the reservation (3 rows reserve 3072 floats), but the callers' row count is right
// only for rows of that width.
std::vector<float> flatRows(const std::vector<std::vector<float>>& rows) {
    std::vector<float> flat;
    flat.reserve(rows.size() * 1024);
    for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
    return flat;
}

// Builds the error without throwing it. The position is where conditioning ended, before any
// frame, so capacity minus position is the number of frames there was room for.
PocketTTSError exhausted(std::int64_t position) {
    return PocketTTSError::processingFailed(
        "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at position " +
        std::to_string(position) + ", capacity " + std::to_string(sessionCapacity));
}

// The frame budget of a chunk: the cache room or the text's estimate,
// whichever is smaller, and whether the cache set it.
struct FrameBudget {
    // Cache positions left after conditioning, held at zero when conditioning already filled the
    // cache; the frame loop then does not run at all.
    std::int64_t room;
    // Must stay declared after room, because members are initialised in declaration order and this
    // one reads room.
    std::int64_t limit;
    // Frames still spoken from the EOS step on, that step included.
    std::int64_t tail;

    FrameBudget(std::int64_t position, std::string_view text, std::int64_t framesAfterEos)
        : room(std::max<std::int64_t>(sessionCapacity - position, 0)),
          limit(std::min(room, Synth::estimateMaxFrames(text))),
          tail(framesAfterEos + PocketTtsConstants::extraFramesAfterDetection) {}

    // The cache bounded the loop before the speech and its tail ended.
    bool ranOut(std::optional<std::int64_t> eosStep) const {
        // With room 100 and an estimate of 300 the limit is 100. For a tail of 5, EOS at step 97
        // needs 102 steps, so the speech was cut; EOS at step 95 needs exactly 100 and fits. When
        // the estimate is the smaller bound, a missing EOS is no error and the chunk simply ends
        // there.
        return limit == room && (!eosStep || room < *eosStep + tail);
    }
};

} // namespace

const AppLogger& PocketTtsSession::logger() {
    // Never destroyed: a stream's producer runs on a detached thread and
    // may still log while the process exits.
    static const AppLogger& instance = *new AppLogger("PocketTtsSession");
    return instance;
}

// The constructor is private, which rules out make_shared. The session has to live in a shared_ptr
// because start calls shared_from_this.
std::shared_ptr<PocketTtsSession> PocketTtsSession::make(Setup setup) {
    return std::shared_ptr<PocketTtsSession>(new PocketTtsSession(std::move(setup)));
}

PocketTtsSession::PocketTtsSession(Setup setup) : setup_(std::move(setup)) {}

PocketTtsSession::~PocketTtsSession() {
    // The loop holds its session, so the last owner is either the loop
    // itself, on its way out, or a caller after the loop has returned.
    if (!generationTask_.joinable()) return;
    // A std::thread destroyed while joinable terminates the process, and a thread cannot join
    // itself, so the loop's own exit detaches and any other owner joins.
    if (generationTask_.get_id() == std::this_thread::get_id())
        generationTask_.detach();
    else
        generationTask_.join();
}

void PocketTtsSession::enqueue(std::string text) {
    textContinuation_.yield(std::move(text));
}

void PocketTtsSession::finish() {
    textContinuation_.finish();
}

// The thread handle is moved out under the lock, so only one caller can ever join it.
void PocketTtsSession::cancel() {
    std::thread task;
    {
        std::lock_guard guard(taskLock_);
        stopSource_.request_stop();
        textContinuation_.finish();
        // When the loop thread itself calls this, the handle stays in place and the destructor
        // detaches it later.
        if (generationTask_.joinable()) {
            // The loop itself may end its session only by returning.
            if (generationTask_.get_id() == std::this_thread::get_id()) return;
            task = std::move(generationTask_);
        }
    }
    // Joined after the lock is released: the loop may call cancel on its own thread and would
    // otherwise wait for a lock whose holder waits for the loop.
    if (task.joinable()) task.join();
}

// A second call does nothing while the thread handle is present. The termination handler is
// installed before the thread exists, so a consumer who leaves early is still noticed.
void PocketTtsSession::start() {
    std::lock_guard guard(taskLock_);
    if (generationTask_.joinable()) return;
    // The handler holds only the stop source and the text input, never the
    // session, so it can run on any thread at any time.
    frameContinuation_.setOnTermination([stop = stopSource_, text = textContinuation_] {
        stop.request_stop();
        text.finish();
    });
    // The thread owns the session and the session owns the thread; this cycle is what keeps an
    // abandoned session speaking, and the reset after the loop breaks it.
    generationTask_ = std::thread([self = shared_from_this(), token = stopSource_.get_token()]() mutable {
        self->generateLoop(token);
        // This may drop the last reference and so run the destructor on this very thread.
        self.reset();
    });
}

void PocketTtsSession::generateLoop(std::stop_token stopToken) {
    // A failure is handed to the frames only once its catch has ended, so
    // that the consumer may be its last owner: no handler of this thread
    // still holds it while the consumer reads it and lets go.
    std::exception_ptr failure;
    // The try encloses the whole loop, so one failing chunk ends the session and texts queued
    // behind it are not spoken.
    try {
        std::int64_t utteranceIndex = 0;
        while (true) {
            auto text = textStream_.next(stopToken);
            if (!text || stopToken.stop_requested()) break;
            const std::string trimmed(platform::unicode::trimmingWhitespacesAndNewlines(*text));
            // A blank text is skipped before the counter moves, so utterance indices stay
            // consecutive over the texts that are spoken.
            if (trimmed.empty()) continue;
            // The voice's cache position and the capacity go in because voice, text and frames
            // share one cache. The preferred size is capped by the session's maximum, so a small
            // maximum serves as both.
            const auto chunks = Synth::chunkTextWithMetadata(
                trimmed, *setup_.constants->tokenizer, setup_.maxTokensPerChunk,
                std::min(setup_.maxTokensPerChunk, PocketTtsConstants::preferredTokensPerChunk), setup_.voiceCachePosition,
                setup_.language, sessionCapacity);
            logger().info("Session enqueued '" + trimmed + "', " + std::to_string(chunks.size()) + " chunk(s)");
            const auto count = static_cast<std::int64_t>(chunks.size());
            for (std::int64_t i = 0; i < count && !stopToken.stop_requested(); ++i)
                generateChunk(chunks[static_cast<std::size_t>(i)], i, count, utteranceIndex, stopToken);
            ++utteranceIndex;
        }
        // Reached when the input is finished and also after a stop, which is why cancellation ends
        // the frames without an error.
        frameContinuation_.finish();
        return;
    } catch (...) {
        failure = std::current_exception();
    }
    frameContinuation_.finish(std::move(failure));
}

void PocketTtsSession::generateChunk(const Synth::TextChunk& chunk, std::int64_t chunkIndex, std::int64_t chunkCount,
                                     std::int64_t utteranceIndex, std::stop_token stopToken) {
    if (setup_.stateModels) {
        if (!PlatformSupport::hasIOS18Runtime())
            throw PocketTTSError::processingFailed("PocketTTS `.aneState` placement requires macOS 15+/iOS 18+");
        generateChunkStateful(chunk, chunkIndex, chunkCount, utteranceIndex, stopToken);
        return;
    }
    // These are dereferenced below without further checks. The prefill model and its keys are not
    // required, since conditioning can go row by row instead.
    if (!setup_.condModel || !setup_.stepModel || !setup_.flowModel || !setup_.condLayerKeys ||
        !setup_.flowlmLayerKeys || !setup_.voiceKVSnapshot)
        throw PocketTTSError::processingFailed("PocketTTS session misconfigured: IO models missing");
    const auto normalized = Synth::normalizeText(chunk.text, chunk.isMidSentence, setup_.language);
    logger().info("Session chunk " + std::to_string(chunkIndex) + ": '" + normalized.text + "'");
    const auto ids = setup_.constants->tokenizer->encode(normalized.text);
    const auto rows = Synth::embedTokens(ids, *setup_.constants);

    // Every chunk starts from the voice, never from the chunk before.
    auto state = Synth::cloneKVCacheState(*setup_.voiceKVSnapshot);
    // A text that yields no tokens leaves the cache at the voice's position.
    if (!rows.empty()) {
        // Prefill takes all rows in one call; without it the conditioner runs once per row, in
        // order, each run extending the same state.
        if (setup_.useCondPrefill && setup_.condPrefillLayerKeys) {
            const auto& model = setup_.condPrefillModel ? *setup_.condPrefillModel : *setup_.condModel;
            Synth::runCondPrefill(flatRows(rows), static_cast<std::int64_t>(rows.size()), state, model,
                                  *setup_.condPrefillLayerKeys);
        } else {
            for (const auto& row : rows) Synth::runCondStep(row, 0, state, *setup_.condModel, *setup_.condLayerKeys);
        }
    }

    // Read back from the cache, so it counts the voice as well as the text.
    const std::int64_t position = Synth::kvCachePosition(state);
    const FrameBudget budget(position, chunk.text, normalized.framesAfterEos);
    // The first step has no previous latent. Models with separate value caches get the BOS
    // embedding in its place, the others a NaN sequence.
    auto sequence = setup_.flowlmLayerKeys->vCacheKeys ? Synth::createSequenceFromLatent(setup_.constants->bosEmbedding)
                                                       : Synth::createNaNSequence();
    std::optional<std::int64_t> eosStep;
    for (std::int64_t step = 0; step < budget.limit; ++step) {
        if (stopToken.stop_requested()) break;
        const auto result = Synth::runFlowLMStep(sequence, setup_.bosEmb, state, *setup_.stepModel, *setup_.flowlmLayerKeys);
        // Only the first crossing counts; a later one inside the tail would otherwise keep pushing
        // the end back.
        if (result.eosLogit > PocketTtsConstants::eosThreshold && !eosStep) {
            eosStep = step;
            logger().info("Session chunk " + std::to_string(chunkIndex) + " EOS at step " + std::to_string(step));
        }
        // Checked before decoding, so this step's output is dropped. With EOS at step 40 and a
        // tail of 5, steps 40 to 44 are heard and step 45 leaves the loop.
        if (eosStep && step >= *eosStep + budget.tail) break;
        SeededRNG rng = setup_.rng;
        const auto latent = Synth::flowDecode(*result.transformerOut, setup_.temperature, *setup_.flowModel, rng);
        // Written back so that the next frame draws new noise instead of repeating this one's.
        setup_.rng = rng;
        auto mimiState = setup_.mimiState;
        auto samples = Synth::runMimiDecoder(latent, mimiState, *setup_.mimiModel, setup_.mimiKeys);
        // The decoder continues from here with the next frame, including the first frame of the
        // next chunk or text.
        setup_.mimiState = std::move(mimiState);
        // The step restarts at 0 with each chunk and the chunk index with each text; only the
        // utterance index grows over the whole session.
        frameContinuation_.yield({std::move(samples), step, chunkIndex, chunkCount, utteranceIndex});
        sequence = Synth::createSequenceFromLatent(latent);
    }
    // A stopped loop usually has no EOS either, so it must not count as exhaustion. Frames already
    // yielded precede the error in the stream.
    if (!stopToken.stop_requested() && budget.ranOut(eosStep)) throw exhausted(position);
}

// Built on first use, by the loop thread, and then reused for every chunk.
PocketTtsStateEngine& PocketTtsSession::stateEngine() {
    if (stateEngine_) return *stateEngine_;
    if (!setup_.stateModels) throw PocketTTSError::processingFailed("PocketTTS state session missing multifunction models");
    stateEngine_ = std::make_unique<PocketTtsStateEngine>(*setup_.stateModels,
                                                          PocketTtsLanguages::transformerLayers(setup_.language));
    return *stateEngine_;
}

// Computed once and restored before each chunk. A stored cache is converted directly, a voice
// without a prompt becomes an empty cache, and a prompt is run through the engine, whose state is
// then captured.
const PocketTtsStateEngine::Fp16Snapshot& PocketTtsSession::stateVoiceFp16Snapshot(PocketTtsStateEngine& engine) {
    if (stateVoiceSnapshot_) return *stateVoiceSnapshot_;
    if (!setup_.stateVoiceData) throw PocketTTSError::processingFailed("PocketTTS state session missing voice data");
    const PocketTtsVoiceData& voice = *setup_.stateVoiceData;
    if (voice.cacheSnapshot) {
        stateVoiceSnapshot_ = PocketTtsStateEngine::fp16Snapshot(*voice.cacheSnapshot, engine.layers());
    } else if (voice.promptLength < 1) {
        engine.resetToZero();
        stateVoiceSnapshot_ = engine.captureSnapshot();
    } else {
        if (!setup_.constants->bosBeforeVoice)
            throw PocketTTSError::processingFailed(
                "PocketTTS cloned-voice prefill requires bos_before_voice constant. Re-download the language pack");
        const std::int64_t promptValues = voice.promptLength * 1024;
        // Without this check the insert below would read past the end of the prompt. A prompt of
        // 125 frames needs 128000 values.
        if (static_cast<std::int64_t>(voice.audioPrompt.size()) < promptValues)
            throw PocketTTSError::processingFailed("PocketTTS voice prompt holds " +
                                                   std::to_string(voice.audioPrompt.size()) + " values, " +
                                                   std::to_string(voice.promptLength) + " frames need " +
                                                   std::to_string(promptValues));
        std::vector<float> flat(setup_.constants->bosBeforeVoice->begin(), setup_.constants->bosBeforeVoice->end());
        flat.insert(flat.end(), voice.audioPrompt.begin(), voice.audioPrompt.begin() + promptValues);
        engine.resetToZero();
        // The extra row is the BOS vector placed before the prompt: 125 frames make 126 rows.
        engine.prefill(flat, voice.promptLength + 1);
        stateVoiceSnapshot_ = engine.captureSnapshot();
    }
    logger().info("Session state voice snapshot ready at position " +
                  std::to_string(static_cast<std::int64_t>(stateVoiceSnapshot_->position)));
    return *stateVoiceSnapshot_;
}

void PocketTtsSession::generateChunkStateful(const Synth::TextChunk& chunk, std::int64_t chunkIndex,
                                             std::int64_t chunkCount, std::int64_t utteranceIndex,
                                             std::stop_token stopToken) {
    PocketTtsStateEngine& engine = stateEngine();
    // Must come before the reset below, since building the snapshot the first time overwrites the
    // engine's state.
    const auto& voice = stateVoiceFp16Snapshot(engine);
    const auto normalized = Synth::normalizeText(chunk.text, chunk.isMidSentence, setup_.language);
    logger().info("Session chunk " + std::to_string(chunkIndex) + " (state): '" + normalized.text + "'");
    const auto rows = Synth::embedTokens(setup_.constants->tokenizer->encode(normalized.text), *setup_.constants);
    engine.reset(voice);
    engine.prefill(flatRows(rows), static_cast<std::int64_t>(rows.size()));
    const auto position = static_cast<std::int64_t>(engine.position());
    logger().info("State KV prefilled to position " + std::to_string(position));

    const FrameBudget budget(position, chunk.text, normalized.framesAfterEos);
    std::vector<float> sequence = setup_.constants->bosEmbedding;
    std::optional<std::int64_t> eosStep;
    for (std::int64_t step = 0; step < budget.limit; ++step) {
        if (stopToken.stop_requested()) break;
        // Drawn before the step because generateFrame does the step and the flow decoding in one
        // call. The step that ends the tail therefore draws noise too, although its frame is
        // dropped.
        const auto noise = Synth::frameNoise(setup_.rng, setup_.temperature);
        auto frame = engine.generateFrame(sequence, noise);
        if (frame.eosLogit > PocketTtsConstants::eosThreshold && !eosStep) {
            eosStep = step;
            logger().info("Session chunk " + std::to_string(chunkIndex) + " (state) EOS at step " + std::to_string(step));
        }
        if (eosStep && step >= *eosStep + budget.tail) break;
        auto mimiState = setup_.mimiState;
        auto samples = Synth::runMimiDecoder(frame.latent, mimiState, *setup_.mimiModel, setup_.mimiKeys);
        setup_.mimiState = std::move(mimiState);
        frameContinuation_.yield({std::move(samples), step, chunkIndex, chunkCount, utteranceIndex});
        // The latent is the next step's input; it can be moved because the decoder has already
        // used it.
        sequence = std::move(frame.latent);
    }
    if (!stopToken.stop_requested() && budget.ranOut(eosStep)) throw exhausted(position);
}

} // namespace korvane
