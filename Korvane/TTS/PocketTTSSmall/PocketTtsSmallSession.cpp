/*
 * Turns queued texts into audio frames on one background thread. enqueue and finish feed the text
 * stream; generateLoop takes texts from it, cleans and cuts them, and generateChunk drives the
 * engine for each piece and yields frames to the output stream. Stopping works through a shared
 * stop source plus closing the text input, whether it comes from cancel or from the consumers
 * leaving. The engine and the noise generator are used by the loop without a lock, while taskLock_
 * guards the thread handle.
 */
#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallSession.h"

#include "Korvane/Shared/StringUtils.h"
#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <cmath>

namespace korvane {

using Synth = PocketTtsSynthesizer;
using Session = PocketTtsSmallSession;

namespace {

// The most tokens a chunk may have before the voice's room cuts it.
constexpr std::int64_t requestedTokensPerChunk = 512;
// A target size, not a bound: it is capped by the room the voice leaves in the cache.
constexpr std::int64_t preferredTokensPerChunk = 50;

} // namespace

const AppLogger& Session::logger() {
    static const AppLogger instance("PocketTtsSmallSession");
    return instance;
}

// Members are initialised in declaration order, so voicePosition_ reads the snapshot after it has
// been moved into place and temperature_ may consult constants_.
Session::PocketTtsSmallSession(std::shared_ptr<PocketTtsSmallEngine> engine,
                               std::shared_ptr<const PocketTtsSmallConstants> constants, Fp16Snapshot voiceSnapshot,
                               std::optional<float> temperature, std::uint64_t seed, TextNormalizer textNormalizer)
    : engine_(std::move(engine)), constants_(std::move(constants)), voiceSnapshot_(std::move(voiceSnapshot)),
      voicePosition_(static_cast<std::int64_t>(voiceSnapshot_.position)),
      temperature_(temperature.value_or(constants_->arch.temperature)), rng_(seed),
      textNormalizer_(std::move(textNormalizer)) {}

Session::~PocketTtsSmallSession() {
    // The loop holds its session, so the last owner is either the loop
    // itself, on its way out, or a caller after the loop has returned.
    if (!generationTask_.joinable()) return;
    // A thread cannot join itself, and destroying a joinable std::thread ends the process, so the
    // loop's own thread is detached when it drops the last reference.
    if (generationTask_.get_id() == std::this_thread::get_id())
        generationTask_.detach();
    else
        generationTask_.join();
}

std::vector<float> Session::noiseVector(SeededRNG& rng, std::int64_t count, float sigma) {
    const float twoPi = 6.2831855f;
    std::vector<float> noise(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    for (float& value : noise) value = Synth::gaussianDraw(rng, twoPi, sigma);
    return noise;
}

void Session::enqueue(std::string text) {
    textEnds_.second.yield(std::move(text));
}

void Session::finish() {
    textEnds_.second.finish();
}

void Session::cancel() {
    // The handle is moved out under the lock and joined after its release, so a call to start() or
    // cancel() made meanwhile is not held up by the wait.
    std::thread task;
    {
        std::lock_guard guard(taskLock_);
        stopSource_.request_stop();
        textEnds_.second.finish();
        if (generationTask_.joinable()) {
            // The loop itself can only end by returning.
            if (generationTask_.get_id() == std::this_thread::get_id()) return;
            task = std::move(generationTask_);
        }
    }
    if (task.joinable()) task.join();
}

void Session::start() {
    std::lock_guard guard(taskLock_);
    // A thread stays joinable after its function has returned, so a second call does nothing even
    // when the loop has already run to its end.
    if (generationTask_.joinable()) return;
    // The handler holds the stop source and the text input, never the
    // session, so it may run on any thread at any time without waiting.
    frameEnds_.second.setOnTermination([stop = stopSource_, text = textEnds_.second] {
        // Copies of a stop source share one stop state, so this reaches the token the loop holds.
        stop.request_stop();
        text.finish();
    });
    // shared_from_this throws std::bad_weak_ptr unless a shared pointer already owns the session.
    generationTask_ = std::thread([self = shared_from_this(), token = stopSource_.get_token()]() mutable {
        self->generateLoop(token);
        // May release the last reference and so run the destructor on this thread.
        self.reset();
    });
}

std::string Session::cleanedUp(const std::string& text) const {
    std::string cleaned;
    // A normaliser replaces the built-in substitutions altogether; only the trimming below applies
    // to both.
    if (textNormalizer_) {
        cleaned = textNormalizer_(text);
    } else {
        cleaned = replacingEvery(text, "\u2013", ",");
        cleaned = replacingEvery(std::move(cleaned), "\u2014", ",");
        cleaned = replacingEvery(std::move(cleaned), "\u2019", "'");
        cleaned = replacingEvery(std::move(cleaned), "\u2018", "'");
    }
    return std::string(platform::unicode::trimmingWhitespacesAndNewlines(cleaned));
}

void Session::generateLoop(std::stop_token stopToken) {
    const auto& frames = frameEnds_.second;
    // Handed over once its catch has ended, as in the large model's session.
    std::exception_ptr failure;
    // An exception that left the thread function would end the process, so each one is caught here
    // and passed to the consumers through the stream.
    try {
        std::int64_t utteranceIndex = 0;
        const std::int64_t cacheLength = constants_->state.kvCacheLen;
        while (true) {
            auto text = textEnds_.first.next(stopToken);
            if (!text || stopToken.stop_requested()) break;
            const std::string cleaned = cleanedUp(*text);
            // A text that is blank after the clean-up takes no utterance index and does not touch
            // the engine.
            if (cleaned.empty()) continue;
            const std::int64_t maxTokens =
                Synth::effectiveMaxTokensPerChunk(requestedTokensPerChunk, voicePosition_, cacheLength);
            // Capping the preferred size keeps it from exceeding the maximum: a maximum of 30
            // tokens gives 30 for both, a maximum of 200 gives a preferred 50.
            const auto chunks = Synth::chunkTextWithMetadata(cleaned, *constants_->tokenizer, maxTokens,
                                                             std::min(maxTokens, preferredTokensPerChunk),
                                                             voicePosition_, PocketTtsLanguage::english, cacheLength);
            const auto count = static_cast<std::int64_t>(chunks.size());
            logger().info("Small session enqueued '" + cleaned + "', " + std::to_string(count) + " chunk(s)");
            // Called once per text and not per chunk, because the Mimi state has to run on across
            // the chunks of a text.
            engine_->beginUtterance();
            for (std::int64_t i = 0; i < count && !stopToken.stop_requested(); ++i)
                generateChunk(chunks[static_cast<std::size_t>(i)], i, count, utteranceIndex, stopToken);
            ++utteranceIndex;
        }
        frames.finish();
        return;
    } catch (...) {
        failure = std::current_exception();
    }
    frames.finish(std::move(failure));
}

void Session::generateChunk(const Synth::TextChunk& chunk, std::int64_t chunkIndex, std::int64_t chunkCount,
                            std::int64_t utteranceIndex, std::stop_token stopToken) {
    const PocketTtsSmallArch& arch = constants_->arch;
    const std::int64_t cacheLength = constants_->state.kvCacheLen;
    const auto normalized = Synth::normalizeText(chunk.text, chunk.isMidSentence, PocketTtsLanguage::english);
    const std::vector<std::int32_t> ids =
        normalized.text.empty() ? std::vector<std::int32_t>{} : constants_->tokenizer->encode(normalized.text);
    const std::vector<float> rows = constants_->embed(ids);

    // Every chunk starts from the voice, never from the chunk before.
    engine_->reset(voiceSnapshot_);
    engine_->prefill(rows, static_cast<std::int64_t>(ids.size()));
    const auto position = static_cast<std::int64_t>(engine_->position());
    logger().info("Small chunk " + std::to_string(chunkIndex) + ": '" + normalized.text + "' (" +
                  std::to_string(ids.size()) + " tokens, KV at " + std::to_string(position) + ")");

    // The slots left once voice and text are in the cache: with a length of 512 and conditioning
    // that ends at 500, at most 12 frames fit.
    const std::int64_t capacity = std::max<std::int64_t>(cacheLength - position, 0);
    const std::int64_t limit = std::min(capacity, Synth::estimateMaxFrames(normalized.text));
    const std::int64_t tail = normalized.framesAfterEos + arch.framesAfterEosExtra();
    const std::vector<float> ramp = arch.fadeInRamp();
    // The temperature acts as the variance of the noise, so its root is the scale: 0.49 gives 0.7.
    const float sigma = std::sqrt(temperature_);
    std::vector<float> sequence = constants_->bosEmbedding;
    std::optional<std::int64_t> eosStep;
    for (std::int64_t step = 0; step < limit; ++step) {
        if (stopToken.stop_requested()) break;
        // Each step draws from the one generator, even a step whose frame is then dropped, so the
        // order of draws decides what a seed produces.
        const std::vector<float> noise = noiseVector(rng_, arch.ldim, sigma);
        auto frame = engine_->generateDecodeFrame(sequence, noise);
        // A NaN logit compares false and so never ends the speech.
        if (!eosStep && step >= arch.minFramesBeforeEos && frame.eosLogit > arch.eosThreshold) {
            eosStep = step;
            logger().info("Small chunk " + std::to_string(chunkIndex) + " EOS at step " + std::to_string(step));
        }
        // Leaves before the frame is yielded: with the end found at step 10 and a tail of 3, steps
        // 0 to 12 are heard and the frame of step 13 is dropped.
        if (eosStep && step >= *eosStep + tail) break;
        if (step == 0) {
            // The shorter of the two lengths bounds the fade, so neither a long ramp nor a short
            // frame is overrun.
            const std::size_t faded = std::min(ramp.size(), frame.audio.size());
            for (std::size_t j = 0; j < faded; ++j) frame.audio[j] *= ramp[j];
        }
        frameEnds_.second.yield({std::move(frame.audio), step, chunkIndex, chunkCount, utteranceIndex});
        if (step + 1 == limit) break;
        // The latent just produced is the input of the next step; the first step used the BOS
        // embedding instead.
        sequence = std::move(frame.latent);
    }
    // Must come before the capacity check, since a stopped chunk has usually not reached its end
    // and would be reported as a failure.
    if (stopToken.stop_requested()) return;
    if (limit == capacity) {
        // With the end at step 10 and a tail of 3, a capacity of 13 has yielded everything and
        // passes, while 12 is one frame short and throws.
        if (!eosStep || capacity < *eosStep + tail)
            throw PocketTTSError::processingFailed(
                "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at "
                "position " +
                std::to_string(position) + ", capacity " + std::to_string(cacheLength));
        return;
    }
    if (!eosStep)
        logger().warning("Small chunk " + std::to_string(chunkIndex) + " reached the frame limit (" +
                         std::to_string(limit) + ") without EOS");
}

} // namespace korvane
