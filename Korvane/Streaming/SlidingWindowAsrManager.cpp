/*
 * Turns queued audio buffers into a growing transcript by decoding them window by window on one
 * background thread. streamAudio() feeds the queue; runRecognition() converts each buffer and lets
 * audio_ cut windows, which processWindow() decodes, merges and publishes to the optional
 * subscribers. One mutex guards the transcripts and token lists, and the thread holds it while it
 * works on windows, so finish() and cancel() release it before they wait for the thread. Models
 * must be loaded before startStreaming(), and a token subscriber must register before the first
 * audio.
 */
#include "Korvane/Streaming/SlidingWindowAsrManager.h"

#include "Korvane/ASR/ASRConfig.h"
#include "Korvane/ASR/ASRError.h"
#include "Korvane/ASR/AsrManager.h"
#include "Korvane/ASR/AsrModels.h"
#include "Korvane/Shared/CancellationError.h"
#include "Korvane/Shared/DecimalText.h"
#include "Korvane/Streaming/SlidingWindowErrorRecovery.h"
#include "Korvane/Streaming/SlidingWindowTextAssembly.h"
#include "Korvane/Streaming/SlidingWindowTokenStreamError.h"
#include "platform/dispatch/DetachedTask.h"
#include "platform/foundation/DomainError.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace korvane {

namespace {

// At 16 kHz one frame covers 80 ms. Dividing a window's start by this drops the remainder: sample
// 144000 lies in frame 112.
constexpr std::int64_t samplesPerEncoderFrame = 1280;

std::exception_ptr cancellation() {
    return std::make_exception_ptr(CancellationError());
}

// An exception_ptr does not reveal its type, so the error is rethrown and caught here. The pointer
// must not be null.
bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Termination handlers may run while the manager holds its lock (it ends
// the streams itself), so they only start a task that comes back later.
void onManager(const std::weak_ptr<SlidingWindowAsrManager>& weak,
               std::function<void(SlidingWindowAsrManager&)> action) {
    // Only a weak reference is captured, so a pending task does not keep the manager alive; if it
    // is gone by then, the action is dropped.
    platform::dispatch::startDetachedTask(platform::dispatch::TaskPriority::medium, [weak, action = std::move(action)] {
        if (const auto manager = weak.lock()) action(*manager);
    });
}

} // namespace

// Shared ownership is required: the subscriber handlers use weak_from_this(), which is empty for
// an object no shared_ptr owns.
std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrManager::create(SlidingWindowAsrConfig config) {
    return std::make_shared<SlidingWindowAsrManager>(Passkey{}, std::move(config));
}

// Members are initialized in the order of their declaration, not of this list. audio_ and
// transcripts_ read config_, and transcripts_ also takes logger_, so both of those must be
// declared earlier.
SlidingWindowAsrManager::SlidingWindowAsrManager(Passkey, SlidingWindowAsrConfig config)
    : logger_("SlidingWindowASR"), audioConverter_(), config_(std::move(config)), input_(BufferStream::makeStream()),
      tokenCursor_(SlidingWindowTokenCursor::fresh()), audio_(config_),
      transcripts_(config_.minContextForConfirmation, logger_) {
    logger_.info("Initialized SlidingWindowAsrManager with config: chunk=" + decimalText(config_.chunkSeconds) +
                 "s left=" + decimalText(config_.leftContextSeconds) +
                 "s right=" + decimalText(config_.rightContextSeconds) + "s");
}

SlidingWindowAsrManager::~SlidingWindowAsrManager() {
    // Ending the input wakes a thread that waits for the next buffer, and the stop request keeps
    // it from going on with queued audio.
    input_.second.finish();
    // Joined here, before the state the task works on is destroyed.
    recognizerTask_.request_stop();
    if (recognizerTask_.joinable()) recognizerTask_.join();
}

// Refusals do not throw here; the caller gets a stream that has already ended with the error. The
// subscriber's id stays set after it leaves, so a second call reports multipleSubscribers even
// when nobody is listening any more.
AsyncThrowingStream<SlidingWindowTokenUpdate> SlidingWindowAsrManager::tokenUpdates() {
    auto [stream, continuation] = TokenStream::makeStream();
    std::lock_guard lock(mutex_);
    if (tokenSubscriberID_) {
        continuation.finish(std::make_exception_ptr(SlidingWindowTokenStreamError::multipleSubscribers()));
        return stream;
    }
    // A subscriber that joined after audio was accepted could miss tokens, so from then on the
    // stream is refused.
    if (tokenSubscriptionClosed_ || hasAcceptedAudio_) {
        continuation.finish(std::make_exception_ptr(SlidingWindowTokenStreamError::unavailableJob()));
        return stream;
    }
    const platform::foundation::Uuid id = platform::foundation::Uuid::random();
    tokenSubscriberID_ = id;
    tokenContinuation_ = continuation;
    // The id is captured so that the clean-up, which runs later on another task, acts only for
    // this subscription.
    continuation.setOnTermination([weak = weak_from_this(), id] {
        onManager(weak, [id](SlidingWindowAsrManager& manager) { manager.clearTokenSubscriber(id); });
    });
    return stream;
}

// May be called repeatedly: the newest consumer takes over and receives the updates from then on.
// The counter gives each consumer its own id.
AsyncThrowingStream<SlidingWindowTranscriptionUpdate> SlidingWindowAsrManager::transcriptionUpdates() {
    auto [stream, continuation] = UpdateStream::makeStream();
    std::lock_guard lock(mutex_);
    const std::uint64_t id = ++updateSubscriberID_;
    updateContinuation_ = continuation;
    // A consumer that was replaced may end later; only the current one's end
    // clears the producer.
    continuation.setOnTermination([weak = weak_from_this(), id] {
        onManager(weak, [id](SlidingWindowAsrManager& manager) { manager.clearUpdateSubscriber(id); });
    });
    return stream;
}

std::string SlidingWindowAsrManager::volatileTranscript() const {
    std::lock_guard lock(mutex_);
    return transcripts_.volatileTranscript;
}

std::string SlidingWindowAsrManager::confirmedTranscript() const {
    std::lock_guard lock(mutex_);
    return transcripts_.confirmedTranscript;
}

AudioSource SlidingWindowAsrManager::source() const {
    std::lock_guard lock(mutex_);
    return audioSource_;
}

std::int64_t SlidingWindowAsrManager::processedChunks() const {
    std::lock_guard lock(mutex_);
    return processedChunks_;
}

std::int64_t SlidingWindowAsrManager::failedWindowCount() const {
    std::lock_guard lock(mutex_);
    return failedWindowCount_;
}

void SlidingWindowAsrManager::loadModels(const std::optional<std::filesystem::path>& to,
                                         const DownloadProgressHandler& progressHandler) {
    // Not under the lock: a download takes long, and the other operations
    // may run meanwhile.
    logger_.info("Loading ASR models...");
    constexpr auto units = platform::coreml::MLComputeUnits::cpuAndNeuralEngine;
    const std::filesystem::path folder =
        AsrModels::download(to, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, units, progressHandler);
    const AsrModels models = AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                                             units, progressHandler);
    // The lock is taken only in this overload, after download and loading are done.
    loadModels(models);
}

// Creates a new AsrManager with the settings from asrConfig() and replaces any earlier one. It
// runs under the lock, so a window in progress finishes first and later windows wait.
void SlidingWindowAsrManager::loadModels(const AsrModels& models) {
    std::lock_guard lock(mutex_);
    logger_.info("Loading SlidingWindowAsrManager with provided models");
    asrManager_ = std::make_shared<AsrManager>(config_.asrConfig());
    asrManager_->loadModels(models);
    logger_.info("SlidingWindowAsrManager loaded successfully");
}

void SlidingWindowAsrManager::configureVocabularyBoosting(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                                                          std::optional<VocabularyRescorer::Config> config,
                                                          VocabularyBoostingSession::Thresholds thresholds) {
    // Counted here because the vocabulary is moved into the session below. The log calls more than
    // 10 terms large, so 10 gives false and 11 gives true.
    const std::size_t termCount = vocabulary.terms.size();
    // Built before the lock: loading the tokenizer and the spotter must not
    // hold up the windows, and a failure leaves the old session in place.
    auto session = std::make_shared<const VocabularyBoostingSession>(std::move(vocabulary), std::move(ctcModels),
                                                                     std::move(config), thresholds);
    std::lock_guard lock(mutex_);
    vocabularyBoosting_ = std::move(session);
    logger_.info("Vocabulary boosting configured with " + std::to_string(termCount) +
                 " terms (isLargeVocab: " + (termCount > 10 ? "true" : "false") + ")");
}

std::shared_ptr<const VocabularyBoostingSession> SlidingWindowAsrManager::vocabularyBoosting() const {
    std::lock_guard lock(mutex_);
    return vocabularyBoosting_;
}

// A null session turns boosting off. Windows read the pointer under the lock, so a change takes
// effect between windows, not in the middle of one.
void SlidingWindowAsrManager::setVocabularyBoosting(std::shared_ptr<const VocabularyBoostingSession> session) {
    std::lock_guard lock(mutex_);
    vocabularyBoosting_ = std::move(session);
}

// Checks the configuration and the models before touching any state, so a refused start leaves a
// running job as it was. The first start keeps a token subscriber that registered earlier; a later
// start ends it with unavailableJob, because the cursor and token counts begin again.
void SlidingWindowAsrManager::startStreaming(AudioSource source) {
    std::lock_guard lock(mutex_);
    config_.validate();
    if (!asrManager_) throw ASRError::notInitialized();
    logger_.info("Starting sliding-window ASR engine for source: " + std::string(caseName(source)) + "...");
    // Made first, so that a state that cannot be allocated changes nothing.
    std::optional<TdtDecoderState> state = freshDecoderState();
    if (hasStartedStreaming_) failTokenStream(std::make_exception_ptr(SlidingWindowTokenStreamError::unavailableJob()));
    hasStartedStreaming_ = true;
    audioSource_ = source;
    decoderState_ = std::move(state);
    beginStreamingJob();

    // The queue has one consumer: a task that still runs keeps it.
    const bool running =
        recognizerDone_.valid() && recognizerDone_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    if (!running) {
        // The done future is ready, so runRecognition() has returned and needs the lock no more;
        // joining while holding it cannot deadlock.
        if (recognizerTask_.joinable()) recognizerTask_.join();
        auto done = std::make_shared<std::promise<void>>();
        // A shared future lets finish() and cancel() each wait on a copy of their own, without
        // joining the thread.
        recognizerDone_ = done->get_future().share();
        recognizerTask_ = std::jthread([this, done](std::stop_token stopToken) {
            runRecognition(stopToken);
            done->set_value();
        });
    }
    logger_.info("Sliding-window ASR engine started successfully");
}

// Only hands the buffer to the queue; conversion and decoding happen on the recognition thread.
// The first call, even with a null buffer, closes the chance to open tokenUpdates(). Null buffers
// are not queued, so the loop can dereference what it receives.
void SlidingWindowAsrManager::streamAudio(BufferPointer buffer) {
    hasAcceptedAudio_ = true;
    if (buffer) input_.second.yield(std::move(buffer));
}

// Ends the input, waits until the thread has decoded what is queued, and then picks the final
// text. Without a started job there is no future, and the wait is skipped.
std::string SlidingWindowAsrManager::finish() {
    std::unique_lock lock(mutex_);
    logger_.info("Finishing sliding-window ASR...");
    input_.second.finish();
    if (recognizerDone_.valid()) {
        // Copied before unlocking, since startStreaming() may replace the member during the wait.
        // Waiting with the lock held would deadlock, because the thread needs it for each window.
        const std::shared_future<void> done = recognizerDone_;
        lock.unlock();
        done.wait();
        lock.lock();
    }

    // Throws only when no window succeeded and at least one failed. Without any failure an empty
    // transcript is a valid result, as when no audio came; with some successes the losses are only
    // logged.
    if (processedChunks_ == 0 && lastWindowError_) {
        logger_.error("All " + std::to_string(failedWindowCount_) +
                      " window(s) failed to process; throwing last error instead of returning an empty transcript");
        failTokenStream(std::make_exception_ptr(*lastWindowError_));
        throw *lastWindowError_;
    }
    if (failedWindowCount_ > 0)
        logger_.warning(std::to_string(failedWindowCount_) +
                        " window(s) failed during streaming; transcript may be missing segments");

    std::string text;
    // Rescored window texts live only in the transcripts; the raw tokens
    // would undo every replacement.
    if (!vocabularyBoosting_ && !accumulatedTokens_.empty() && asrManager_) {
        // Converting the whole token list at once avoids the seams between separately merged
        // window texts.
        text = asrManager_->convertTokensToText(accumulatedTokens_);
    } else {
        // With boosting on, or without tokens, the answer is the confirmed text followed by the
        // volatile text, joined by the model's separator.
        text = SlidingWindowTextAssembly::appendingVolatile(transcripts_.confirmedTranscript,
                                                            transcripts_.volatileTranscript, separator());
    }

    // The token subscriber gets one last update from the cursor before its stream ends. If the
    // cursor refuses to finish, the subscriber and the caller both receive that error.
    if (tokenContinuation_) {
        try {
            const SlidingWindowTokenUpdate terminal = tokenCursor_.finish();
            tokenContinuation_->yield(terminal);
            tokenContinuation_->finish();
            tokenContinuation_.reset();
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            failTokenStream(error);
            throw;
        }
    }
    // Closed even if nobody subscribed, so tokenUpdates() is refused from here on.
    tokenSubscriptionClosed_ = true;
    logger_.info("Final transcription: " + std::to_string(platform::unicode::graphemeClusterCount(text)) +
                 " characters");
    return text;
}

// Drops transcripts, counters, buffered audio and token history, and ends a token subscription
// with a cancellation. The input queue and the recognition thread are left alone; a window in
// progress completes first, since it holds the lock.
void SlidingWindowAsrManager::reset() {
    std::lock_guard lock(mutex_);
    failTokenStream(cancellation());
    transcripts_.confirmedTranscript.clear();
    transcripts_.volatileTranscript.clear();
    processedChunks_ = 0;
    failedWindowCount_ = 0;
    lastWindowError_.reset();
    audio_.reset();
    // Without models there is no version to size the state for. If allocation fails, the error is
    // only logged and the previous decoder state stays in place.
    if (asrManager_) {
        try {
            decoderState_ = freshDecoderState();
        } catch (...) {
            logger_.error("Failed to allocate decoder state: " +
                          platform::foundation::localizedDescription(std::current_exception()));
        }
    }
    segmentIndex_ = 0;
    lastProcessedFrame_ = 0;
    lastWindowTokenStart_ = 0;
    accumulatedTokens_.clear();
    accumulatedTokenTimestamps_.clear();
    lastWindowReplacements_.clear();
    lastWindowRenderedLastWord_.reset();
    logger_.info("SlidingWindowAsrManager reset for source: " + std::string(caseName(audioSource_)));
}

void SlidingWindowAsrManager::cancel() {
    std::unique_lock lock(mutex_);
    cancelUnlocked(lock);
}

// Must be entered with the lock held and returns with it held, but releases it while waiting for
// the thread. Other operations may therefore run in between, and callers must not rely on state
// read before the call.
void SlidingWindowAsrManager::cancelUnlocked(std::unique_lock<std::mutex>& lock) {
    // Ended before the stop request, so the subscriber sees a cancellation; when the thread later
    // reports its own, no continuation is left to receive it.
    failTokenStream(cancellation());
    input_.second.finish();
    recognizerTask_.request_stop();
    if (updateContinuation_) updateContinuation_->finish();
    if (recognizerDone_.valid()) {
        const std::shared_future<void> done = recognizerDone_;
        lock.unlock();
        done.wait();
        lock.lock();
    }
    logger_.info("SlidingWindowAsrManager cancelled");
}

void SlidingWindowAsrManager::cleanup() {
    std::unique_lock lock(mutex_);
    cancelUnlocked(lock);
    // By now the recognition thread has been waited for, so the models are not released under a
    // window that is still decoding.
    if (asrManager_) asrManager_->cleanup();
    asrManager_.reset();
    logger_.info("SlidingWindowAsrManager resources cleaned up");
}

// Dropping the producer spares later windows the work of building token updates. The subscription
// stays closed, so no one else can take its place.
void SlidingWindowAsrManager::clearTokenSubscriber(const platform::foundation::Uuid& id) {
    std::lock_guard lock(mutex_);
    if (tokenSubscriberID_ != id) return;
    tokenContinuation_.reset();
    tokenSubscriptionClosed_ = true;
}

void SlidingWindowAsrManager::clearUpdateSubscriber(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    if (id == updateSubscriberID_) updateContinuation_.reset();
}

// Call with the lock held. The continuation is dropped after the first error, so further calls
// deliver nothing and the subscriber keeps the first cause.
void SlidingWindowAsrManager::failTokenStream(const std::exception_ptr& error) {
    tokenSubscriptionClosed_ = true;
    if (tokenContinuation_) tokenContinuation_->finish(error);
    tokenContinuation_.reset();
}

// Clears the token history of the previous job so that token counts and indices start at 0
// together with the new cursor. The caller holds the lock.
void SlidingWindowAsrManager::beginStreamingJob() {
    tokenCursor_ = SlidingWindowTokenCursor::fresh();
    publishedStableTokenCount_ = 0;
    segmentIndex_ = 0;
    lastProcessedFrame_ = 0;
    lastWindowTokenStart_ = 0;
    failedWindowCount_ = 0;
    accumulatedTokens_.clear();
    accumulatedTokenTimestamps_.clear();
    lastWindowReplacements_.clear();
    lastWindowRenderedLastWord_.reset();
    lastWindowError_.reset();
}

// The state is built with 1 for tdtCtc110m and with 2 for the other versions, also when no models
// are loaded. Since the version decides, a state must not be carried over to models of another
// kind.
std::optional<TdtDecoderState> SlidingWindowAsrManager::freshDecoderState() const {
    const bool single = asrManager_ && asrManager_->modelVersion() == AsrModelVersion::tdtCtc110m;
    return TdtDecoderState(single ? 1 : 2);
}

// Window texts in tdtJa are joined without a space; other versions, and a manager without models,
// use one.
std::string SlidingWindowAsrManager::separator() const {
    return asrManager_ && asrManager_->modelVersion() == AsrModelVersion::tdtJa ? "" : " ";
}

std::vector<float> SlidingWindowAsrManager::convert(const platform::audio::PcmBuffer& buffer) const {
    // Copied out as it is when already 16 kHz mono floats.
    return audioConverter_.resampleBuffer(buffer);
}

// Runs on the recognition thread until the input ends or a stop is requested. Conversion happens
// without the lock, so transcript readers are not held up by it; cutting and decoding windows
// happen under it.
void SlidingWindowAsrManager::runRecognition(std::stop_token stopToken) {
    logger_.info("Recognition task started, waiting for audio...");
    const auto process = [this, &stopToken](std::vector<float> window, std::int64_t start, bool isLast) {
        processWindow(std::move(window), start, isLast, stopToken);
    };
    const auto cancelled = [&stopToken] { return stopToken.stop_requested(); };
    while (true) {
        const std::optional<BufferPointer> buffer = input_.first.next(stopToken);
        // Tested before the end of the input, because a stop must leave without flushing the
        // remaining audio, whereas a normal end goes on to the flush.
        if (stopToken.stop_requested()) return;
        if (!buffer) break;

        std::vector<float> samples;
        try {
            samples = convert(**buffer);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            std::lock_guard lock(mutex_);
            // A failure during a stop counts as a cancellation, so no recovery is attempted for a
            // job that is ending.
            if (isCancellation(error) || stopToken.stop_requested()) {
                failTokenStream(cancellation());
                return;
            }
            failTokenStream(error);
            const SlidingWindowAsrError wrapped = SlidingWindowAsrError::audioBufferProcessingFailed(error);
            logger_.error("Audio buffer processing error: " + wrapped.errorDescription());
            SlidingWindowErrorRecovery::attemptErrorRecovery(std::make_exception_ptr(wrapped), asrManager_.get(),
                                                             decoderState_, logger_);
            // Only this buffer is lost; the loop carries on with the next one, though the token
            // stream has already ended.
            continue;
        }

        std::lock_guard lock(mutex_);
        // Checked again because a cancel may have come during conversion or while waiting for the
        // lock.
        if (stopToken.stop_requested()) {
            failTokenStream(cancellation());
            return;
        }
        audio_.appendSamplesAndProcess(samples, process, cancelled);
    }

    std::lock_guard lock(mutex_);
    // The samples left over at the end of the input still have to be decoded; the cancellation
    // check lets a late stop cut this short.
    audio_.flushRemaining(process, cancelled);
    logger_.info("Recognition task completed");
}

// Runs one window with the lock held and keeps its exceptions from leaving the recognition thread.
// A failed window is counted and the job continues with the next; a cancelled one is not counted
// as a failure.
void SlidingWindowAsrManager::processWindow(std::vector<float> samples, std::int64_t windowStartSample,
                                            bool isLastChunk, const std::stop_token& stopToken) {
    // Taken before any token is retracted: the cursor later needs the old count beside the
    // retained one to describe the revision.
    const auto previousCount = static_cast<std::int64_t>(accumulatedTokens_.size());
    if (!decoderState_) {
        failTokenStream(std::make_exception_ptr(SlidingWindowTokenStreamError::invalidNativeUpdate()));
        logger_.error("Decoder state not initialized");
        return;
    }
    if (!asrManager_) {
        failTokenStream(std::make_exception_ptr(SlidingWindowTokenStreamError::invalidNativeUpdate()));
        return;
    }
    try {
        processWindowSteps(std::move(samples), windowStartSample, isLastChunk, stopToken, previousCount);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (isCancellation(error) || stopToken.stop_requested()) {
            failTokenStream(cancellation());
            return;
        }
        failTokenStream(error);
        ++failedWindowCount_;
        // Only the most recent failure is kept; finish() throws it when no window succeeded.
        lastWindowError_ = SlidingWindowAsrError::modelProcessingFailed(error);
        logger_.error("Model processing error (window failure #" + std::to_string(failedWindowCount_) +
                      "): " + lastWindowError_->errorDescription());
        SlidingWindowErrorRecovery::attemptErrorRecovery(std::make_exception_ptr(*lastWindowError_), asrManager_.get(),
                                                         decoderState_, logger_);
    }
}

// Decodes a window in a fixed order: retract the tokens the decoder withdrew, append the new ones,
// rescore the text, merge it into the transcripts, then publish. The retraction uses what the
// previous window left in lastWindowReplacements_ and lastWindowRenderedLastWord_, so these are
// overwritten only after the merge.
void SlidingWindowAsrManager::processWindowSteps(std::vector<float> samples, std::int64_t windowStartSample,
                                                 bool isLastChunk, const std::stop_token& stopToken,
                                                 std::int64_t previousCount) {
    const auto began = std::chrono::steady_clock::now();
    const std::shared_ptr<AsrManager> asr = asrManager_;
    // Without a token subscriber nothing has been promised as stable, so the floor is 0.
    const std::int64_t stableFloor = tokenContinuation_ ? publishedStableTokenCount_ : 0;
    const auto windowSampleCount = static_cast<std::int64_t>(samples.size());

    // A failed decode must not leave a half-advanced state behind.
    TdtDecoderState working = TdtDecoderState::from(*decoderState_);
    AsrManager::ChunkTranscription chunk = asr->transcribeChunk(
        samples, working, accumulatedTokens_, accumulatedTokenTimestamps_, windowStartSample / samplesPerEncoderFrame,
        isLastChunk, config_.language, stableFloor, lastWindowTokenStart_, stopToken);
    // Reached only when the decode did not throw.
    decoderState_ = std::move(working);
    const bool isJapanese = asr->modelVersion() == AsrModelVersion::tdtJa;

    const std::int64_t dropped = chunk.droppedPreviousTokens;
    // The decoder may withdraw tokens from the end of the history. With 50 tokens and 3 dropped,
    // the ids at 47 to 49 are copied for the text retraction and 47 remain.
    if (dropped > 0 && dropped < static_cast<std::int64_t>(accumulatedTokens_.size())) {
        const std::vector<std::int64_t> taken(accumulatedTokens_.end() - dropped, accumulatedTokens_.end());
        accumulatedTokens_.resize(accumulatedTokens_.size() - static_cast<std::size_t>(dropped));
        // Bounded by the list's own size, so the unsigned subtraction below cannot wrap around.
        const auto timestampsTaken =
            std::min<std::size_t>(static_cast<std::size_t>(dropped), accumulatedTokenTimestamps_.size());
        accumulatedTokenTimestamps_.resize(accumulatedTokenTimestamps_.size() - timestampsTaken);
        retract(taken, isJapanese);
    }

    const std::vector<std::int64_t> globalFrames =
        SlidingWindowTextAssembly::applyGlobalFrameOffset(chunk.timestamps, windowStartSample);
    // Covers decoding and retraction, but not the vocabulary rescoring that follows.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    // The text, timings and confidence use only tokens the vocabulary knows, while the history
    // below takes all of them, because its counts must agree with the decoder's.
    const AsrManager::TokenLists known = asr->droppingUnknownTokens(chunk.tokens, globalFrames, chunk.confidences, {});
    ASRResult result;
    result.text = asr->convertTokensToText(known.tokenIds);
    result.tokenTimings = asr->createTokenTimings(known.tokenIds, known.timestamps, known.confidences, {});
    result.confidence = asr->calculateConfidence(static_cast<std::int64_t>(known.tokenIds.size()),
                                                 platform::unicode::trimmingWhitespacesAndNewlines(result.text).empty(),
                                                 known.confidences);
    // 240000 samples at 16000 per second give 15 s. This is the whole window including its
    // context, not just the new audio.
    result.duration = static_cast<double>(windowSampleCount) / static_cast<double>(asr->config().sampleRate);
    result.processingTime = elapsed;

    const auto retainedCount = static_cast<std::int64_t>(accumulatedTokens_.size());
    accumulatedTokens_.insert(accumulatedTokens_.end(), chunk.tokens.begin(), chunk.tokens.end());
    // An empty window leaves the start of the last window that did have tokens.
    if (!chunk.tokens.empty()) lastWindowTokenStart_ = retainedCount;
    // Tokens and timestamps must stay parallel. With 5 tokens and 3 frames, 3 frames are copied
    // and two -1 entries added, so both lists grow by 5; surplus frames are ignored.
    const std::size_t framesKept = std::min(globalFrames.size(), chunk.tokens.size());
    accumulatedTokenTimestamps_.insert(accumulatedTokenTimestamps_.end(), globalFrames.begin(),
                                       globalFrames.begin() + static_cast<std::ptrdiff_t>(framesKept));
    accumulatedTokenTimestamps_.resize(accumulatedTokenTimestamps_.size() + chunk.tokens.size() - framesKept, -1);
    const std::int64_t largestFrame =
        globalFrames.empty() ? 0 : *std::max_element(globalFrames.begin(), globalFrames.end());
    // An empty window contributes 0, and the maximum keeps the value from going back.
    lastProcessedFrame_ = std::max(lastProcessedFrame_, largestFrame);
    ++segmentIndex_;
    ++processedChunks_;
    char time[64];
    std::snprintf(time, sizeof time, "%.3f", elapsed);
    logger_.debug("Chunk " + std::to_string(processedChunks_) + ": '" + result.text + "', time: " + time + "s)");
    const std::int64_t receivedEnd = audio_.endIndex();

    // Without a vocabulary session the window keeps the recognizer's text.
    std::string windowText = result.text;
    std::vector<VocabularyRescorer::RescoringResult> applied;
    if (const std::shared_ptr<const VocabularyBoostingSession> session = vocabularyBoosting_) {
        // The spotter hears only this window's audio, so the timings count
        // from the window's first sample.
        const AsrManager::TokenLists local =
            asr->droppingUnknownTokens(chunk.tokens, chunk.timestamps, chunk.confidences, {});
        const std::vector<TokenTiming> localTimings =
            asr->createTokenTimings(local.tokenIds, local.timestamps, local.confidences, {});
        // If the session returns nothing, the window text stays the recognizer's own.
        const std::optional<VocabularyRescorer::RescoreOutput> output =
            session->rescore(result.text, localTimings, samples);
        std::vector<std::string> appliedTerms;
        if (output) {
            for (const VocabularyRescorer::RescoringResult& replacement : output->replacements) {
                if (!replacement.shouldReplace) continue;
                applied.push_back(replacement);
                if (replacement.replacementWord) appliedTerms.push_back(*replacement.replacementWord);
            }
            windowText = output->text;
        }
        // An empty list here means that boosting ran and found nothing, while an unset one means
        // that no session was active. Applied terms and replacements stay unset unless there are
        // some.
        result.ctcDetectedTerms = output ? output->detectedTerms : std::vector<std::string>{};
        if (!appliedTerms.empty()) result.ctcAppliedTerms = std::move(appliedTerms);
        if (!applied.empty()) result.ctcReplacements = applied;
    }

    std::string textToMerge = windowText;
    // With nothing retained before it, a window cannot continue an earlier word.
    if (retainedCount > 0) {
        const TokenVocabulary vocabulary = asr->vocabulary();
        std::vector<std::string> pieces;
        for (const std::int64_t id : chunk.tokens) {
            // Ids absent from the vocabulary have no text piece and are skipped.
            const auto found = vocabulary.find(static_cast<int>(id));
            if (found != vocabulary.end()) pieces.push_back(found->second);
        }
        if (AsrManager::opensMidWord(pieces, asr->modelVersion())) {
            // The history already includes this window's tokens, so it is cut at retainedCount to
            // find the word that the new window continues.
            const std::vector<std::int64_t> before(accumulatedTokens_.begin(),
                                                   accumulatedTokens_.begin() + retainedCount);
            textToMerge = transcripts_.joinMidWordWindow(windowText, result.text, asr->trailingWordText(before));
        }
    }

    // Both limits are inclusive. With the defaults, confidence 0.9 after 176000 received samples
    // (11 s) confirms; the same confidence after 128000 samples (8 s) does not.
    const bool confirm = config_.confirmationThreshold <= result.confidence &&
                         config_.minContextForConfirmation <= static_cast<double>(receivedEnd) / 16000.0;
    transcripts_.updateTranscriptionState(result, textToMerge, confirm, separator(), receivedEnd);
    lastWindowRenderedLastWord_ = SlidingWindowTextAssembly::renderedLastWord(result.text, windowText, applied);
    lastWindowReplacements_ = applied;

    SlidingWindowTranscriptionUpdate update;
    update.text = windowText;
    update.isConfirmed = confirm;
    update.confidence = result.confidence;
    update.timestamp = std::chrono::system_clock::now();
    update.tokenIds = chunk.tokens;
    update.tokenTimings = result.tokenTimings.value_or(std::vector<TokenTiming>{});
    update.ctcDetectedTerms = result.ctcDetectedTerms;
    update.ctcAppliedTerms = result.ctcAppliedTerms;
    update.ctcReplacements = result.ctcReplacements;
    // Read after the merge, so the update carries transcripts that already include this window.
    update.confirmedTranscript = transcripts_.confirmedTranscript;
    update.volatileTranscript = transcripts_.volatileTranscript;

    if (tokenContinuation_) {
        // Built from all the window's tokens, not just the known ones, because the cursor counts
        // by position. A timing that is missing or out of step would shift the tokens after it, so
        // any mismatch ends the stream.
        std::vector<TokenTiming> timings = asr->createTokenTimings(chunk.tokens, globalFrames, chunk.confidences, {});
        bool matches = timings.size() == chunk.tokens.size();
        for (std::size_t i = 0; matches && i < timings.size(); ++i) matches = timings[i].tokenId == chunk.tokens[i];
        if (!matches) throw SlidingWindowTokenStreamError::invalidNativeUpdate();

        // The stable count must not shrink, since subscribers may already rely on it: after 40
        // were published, a new estimate of 37 still gives 40.
        const std::int64_t stable =
            std::max(publishedStableTokenCount_,
                     asr->stableStreamingTokenCount(accumulatedTokens_, accumulatedTokenTimestamps_));
        const SampleRange window{windowStartSample, windowStartSample + windowSampleCount};
        const std::int64_t centerStart = audio_.nextWindowCenterStart();
        const std::int64_t chunkSamples = static_cast<std::int64_t>(config_.chunkSeconds * 16000);
        // The center is the window's new audio without its context. It ends at most where the
        // window ends, which matters for a short last window.
        const SampleRange center{centerStart, std::min(centerStart + chunkSamples, window.upperBound)};
        try {
            tokenContinuation_->yield(
                tokenCursor_.revise(std::move(timings), previousCount, retainedCount, stable, window, center, confirm));
        } catch (const SlidingWindowTokenStreamError&) {
            // The subscriber is told invalidLineage, whatever the cursor's own reason. When
            // processWindow() then handles the rethrown error, the stream has already ended and
            // this reason stands.
            failTokenStream(std::make_exception_ptr(SlidingWindowTokenStreamError::invalidLineage()));
            throw;
        }
        // Advanced only once the update has been handed over, so a refused revision does not raise
        // the floor.
        publishedStableTokenCount_ = stable;
    }

    if (updateContinuation_) updateContinuation_->yield(std::move(update));
}

// Removes the text of withdrawn tokens from the end of a transcript. The text may have been
// altered by rescoring, so several renderings are tried in turn, each against the volatile
// transcript first and then the confirmed one. The first match wins; with no match, both stay
// unchanged.
void SlidingWindowAsrManager::retract(const std::vector<std::int64_t>& taken, bool isJapanese) {
    const std::string text = asrManager_->convertTokensToText(taken);
    if (text.empty()) return;
    std::vector<std::string> candidates{text};
    const std::string rendered = SlidingWindowTextAssembly::renderingReplacements(text, lastWindowReplacements_);
    if (rendered != text) candidates.push_back(rendered);
    // The last word as it was rendered covers a replacement that the withdrawn tokens alone do not
    // reproduce. It is not tried for Japanese.
    if (!isJapanese && lastWindowRenderedLastWord_) candidates.push_back(*lastWindowRenderedLastWord_);

    for (const std::string& candidate : candidates) {
        for (std::string* transcript : {&transcripts_.volatileTranscript, &transcripts_.confirmedTranscript}) {
            // When the transcript is nothing but this text, there is no leading space to match, so
            // the suffix test below would miss it.
            if (*transcript == candidate) {
                transcript->clear();
                return;
            }
            // Japanese text has no spaces between words.
            const std::string suffix = isJapanese ? candidate : " " + candidate;
            // The leading space keeps the cut at a word boundary. Retracting "world" turns "hello
            // brave world" into "hello brave" but leaves "underworld" alone. The size test comes
            // first, as a longer suffix would make the start position wrap around.
            if (transcript->size() >= suffix.size() &&
                transcript->compare(transcript->size() - suffix.size(), suffix.size(), suffix) == 0) {
                transcript->resize(transcript->size() - suffix.size());
                return;
            }
        }
    }
}

} // namespace korvane
