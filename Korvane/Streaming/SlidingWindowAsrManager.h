#pragma once

#include "Korvane/ASR/TdtDecoderState.h"
#include "Korvane/Audio/AudioConverter.h"
#include "Korvane/Audio/AudioSource.h"
#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/Shared/AsyncThrowingStream.h"
#include "Korvane/Streaming/SlidingWindowAsrConfig.h"
#include "Korvane/Streaming/SlidingWindowAsrError.h"
#include "Korvane/Streaming/SlidingWindowAudioBuffer.h"
#include "Korvane/Streaming/SlidingWindowTokenCursor.h"
#include "Korvane/Streaming/SlidingWindowTranscriptionUpdate.h"
#include "Korvane/Streaming/SlidingWindowTranscripts.h"
#include "Korvane/VocabularyBoosting/VocabularyBoostingSession.h"
#include "platform/audio/PcmBuffer.h"
#include "platform/foundation/Uuid.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvane {

class AsrManager;
class AsrModels;

// A live transcript from the offline recognizer, which can only decode a
// closed stretch of at most 15 s: the incoming audio is cut into
// overlapping windows (left context, centre chunk, right context), each
// decoded with the running decoder state and the stream's token history,
// and its text folded into a confirmed and a volatile transcript. Clients
// follow per-window updates, optionally a token revision stream, and read
// the final transcript from `finish()`.
//
// Public operations hold the manager's lock. The recognition task runs on a
// thread of its own and takes the lock per audio buffer (with the windows
// that buffer completes), so clients interleave only between windows.
// `streamAudio` only queues; `finish()` and `cancel()` release the lock
// while they wait for the task.
class SlidingWindowAsrManager : public std::enable_shared_from_this<SlidingWindowAsrManager> {
public:
    using BufferPointer = std::shared_ptr<const platform::audio::PcmBuffer>;

    static std::shared_ptr<SlidingWindowAsrManager>
    create(SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig());
    // Stops the recognition task without a flush.
    ~SlidingWindowAsrManager();
    SlidingWindowAsrManager(const SlidingWindowAsrManager&) = delete;
    SlidingWindowAsrManager& operator=(const SlidingWindowAsrManager&) = delete;

    // The one token subscriber: only before the first audio buffer, and only
    // once in the manager's life.
    AsyncThrowingStream<SlidingWindowTokenUpdate> tokenUpdates();
    // A newer consumer takes over the updates from an earlier one.
    AsyncThrowingStream<SlidingWindowTranscriptionUpdate> transcriptionUpdates();

    std::string volatileTranscript() const;
    std::string confirmedTranscript() const;
    AudioSource source() const;

    // Fetches the v3 set (8-bit encoder) into `to` (the version's default
    // folder when absent) unless it is there, loads it and installs it.
    // Download and load failures are passed on, the recognizer unchanged.
    void loadModels(const std::optional<std::filesystem::path>& to,
                    const DownloadProgressHandler& progressHandler = {});
    // Makes a new recognizer from the configuration's settings and installs
    // the models in it.
    void loadModels(const AsrModels& models);

    // Rescores every later window's text with the custom vocabulary. A
    // failed session creation is passed on and keeps the previous session.
    void configureVocabularyBoosting(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                                     std::optional<VocabularyRescorer::Config> config,
                                     VocabularyBoostingSession::Thresholds thresholds);
    // The session that rescores windows; absent without boosting.
    std::shared_ptr<const VocabularyBoostingSession> vocabularyBoosting() const;
    void setVocabularyBoosting(std::shared_ptr<const VocabularyBoostingSession> session);

    // Throws SlidingWindowAsrError(invalidConfiguration) for a window the
    // model cannot take and ASRError(notInitialized) before a load.
    void startStreaming(AudioSource source);
    // Queues the buffer; after `finish()` or `cancel()` it is dropped.
    void streamAudio(BufferPointer buffer);

    // Ends the input, waits for the last windows and returns the final
    // transcript. Throws the last window error when every window failed.
    std::string finish();
    // Starts the transcript over on the same input; the models stay.
    void reset();
    void cancel();
    // Cancels and releases the recognizer.
    void cleanup();

    // Windows decoded and failed since the last start or reset.
    std::int64_t processedChunks() const;
    std::int64_t failedWindowCount() const;

private:
    struct Passkey {};

public:
    SlidingWindowAsrManager(Passkey, SlidingWindowAsrConfig config);

private:
    using TokenStream = AsyncThrowingStream<SlidingWindowTokenUpdate>;
    using UpdateStream = AsyncThrowingStream<SlidingWindowTranscriptionUpdate>;
    using BufferStream = AsyncThrowingStream<BufferPointer>;

    void clearTokenSubscriber(const platform::foundation::Uuid& id);
    void clearUpdateSubscriber(std::uint64_t id);
    void failTokenStream(const std::exception_ptr& error);
    void beginStreamingJob();
    std::optional<TdtDecoderState> freshDecoderState() const;
    std::string separator() const;
    void cancelUnlocked(std::unique_lock<std::mutex>& lock);

    void runRecognition(std::stop_token stopToken);
    std::vector<float> convert(const platform::audio::PcmBuffer& buffer) const;
    void processWindow(std::vector<float> samples, std::int64_t windowStartSample, bool isLastChunk,
                       const std::stop_token& stopToken);
    void processWindowSteps(std::vector<float> samples, std::int64_t windowStartSample, bool isLastChunk,
                            const std::stop_token& stopToken, std::int64_t previousCount);
    void retract(const std::vector<std::int64_t>& taken, bool isJapanese);

    const AppLogger logger_;
    const AudioConverter audioConverter_;
    const SlidingWindowAsrConfig config_;
    // The input queue: consumed by the recognition task, fed by
    // `streamAudio`, closed for good by `finish()` or `cancel()`.
    std::pair<BufferStream, BufferStream::Continuation> input_;

    mutable std::mutex mutex_;
    std::optional<UpdateStream::Continuation> updateContinuation_;
    std::uint64_t updateSubscriberID_ = 0;
    std::optional<TokenStream::Continuation> tokenContinuation_;
    std::optional<platform::foundation::Uuid> tokenSubscriberID_;
    SlidingWindowTokenCursor tokenCursor_;
    std::int64_t publishedStableTokenCount_ = 0;
    bool tokenSubscriptionClosed_ = false;
    std::atomic<bool> hasAcceptedAudio_ = false;
    bool hasStartedStreaming_ = false;
    std::shared_ptr<AsrManager> asrManager_;
    std::shared_ptr<const VocabularyBoostingSession> vocabularyBoosting_;
    std::jthread recognizerTask_;
    // Ready once the current recognition task has ended; several callers
    // may wait for it.
    std::shared_future<void> recognizerDone_;
    AudioSource audioSource_ = AudioSource::microphone;
    std::optional<TdtDecoderState> decoderState_;
    std::int64_t segmentIndex_ = 0;
    std::int64_t lastProcessedFrame_ = 0;
    std::vector<std::int64_t> accumulatedTokens_;
    std::vector<std::int64_t> accumulatedTokenTimestamps_;
    std::optional<std::string> lastWindowRenderedLastWord_;
    std::vector<VocabularyRescorer::RescoringResult> lastWindowReplacements_;
    std::int64_t lastWindowTokenStart_ = 0;
    SlidingWindowAudioBuffer audio_;
    SlidingWindowTranscripts transcripts_;
    std::int64_t processedChunks_ = 0;
    std::int64_t failedWindowCount_ = 0;
    std::optional<SlidingWindowAsrError> lastWindowError_;
};

} // namespace korvane
