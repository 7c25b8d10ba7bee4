#pragma once

#include "Korvane/ASR/TokenTiming.h"
#include "Korvane/ASR/WordTiming.h"
#include "Korvane/Audio/AudioConverter.h"
#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/ModelHub/UnifiedEncoderPrecision.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/Streaming/StreamingAsrManager.h"
#include "Korvane/Streaming/Tokenizer.h"
#include "Korvane/Streaming/UnifiedConfig.h"
#include "Korvane/Streaming/UnifiedMelExtractor.h"
#include "Korvane/Streaming/UnifiedRnntDecoder.h"
#include "Korvane/Streaming/UnifiedStreamingWindower.h"
#include "Korvane/VocabularyBoosting/CtcModels.h"
#include "Korvane/VocabularyBoosting/CustomVocabularyContext.h"
#include "Korvane/VocabularyBoosting/VocabularyBoostingSession.h"
#include "Korvane/VocabularyBoosting/VocabularyRescorer.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

// Live audio through a unified family's streaming encoder: the stream is
// cut into overlapping windows of fixed geometry, each window is encoded at
// full length with zero padding, and only the frames that no earlier window
// decoded and that are not look-ahead go through the greedy transducer,
// whose state carries over from window to window. Tokens become text and
// timings in stream time. With a custom vocabulary the decoded tokens are
// held back with their audio and rescored in segments of about 15 s, cut
// at a word start, before they join the transcript.
//
// Every public operation holds the recognizer's lock from start to end; the
// callbacks run inside and must not call back.
class StreamingUnifiedAsrManager final : public StreamingAsrManager {
public:
    // The encoder's multi-array outputs by name, the local frames decoded
    // (upper bound excluded) and the window's first global frame.
    using EncoderOutputCallback =
        std::function<void(const std::map<std::string, std::shared_ptr<platform::coreml::MLMultiArray>>& outputs,
                           UnifiedRnntDecoder::FrameRange frames, std::int64_t startFrame)>;

    // Without a configuration: the Neural Engine and the CPU, low-precision
    // accumulation allowed. Loads nothing.
    StreamingUnifiedAsrManager(std::optional<platform::coreml::MLModelConfiguration> configuration,
                               UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision);
    ~StreamingUnifiedAsrManager() override;

    // "<family> (<latency>ms)".
    std::string displayName() const override;
    const UnifiedConfig& config() const { return config_; }
    UnifiedEncoderPrecision encoderPrecision() const { return encoderPrecision_; }
    platform::coreml::MLModelConfiguration mlConfiguration() const;
    void setMlConfiguration(platform::coreml::MLModelConfiguration configuration);

    void loadModels() override;
    // Fetches the family's repository into the models root ("Korvane/Models"
    // in the application-support folder by default) when the streaming
    // encoder of the geometry and precision, the decoder, the joint decision
    // or "vocab.json" is missing, and loads it, with recovery by a fresh
    // download.
    void loadModels(const std::optional<std::filesystem::path>& modelsRoot,
                    const std::optional<platform::coreml::MLModelConfiguration>& configuration,
                    const DownloadProgressHandler& progressHandler);
    // Loads one model folder. Each piece replaces the old one as soon as it
    // has loaded, so a failure part-way leaves the earlier pieces new.
    void loadModels(const std::filesystem::path& folder);

    // Replaces any earlier session and starts the vocabulary audio at the
    // end of what was received; the text decoded so far stays as it is. A
    // failure to create the session changes nothing.
    void configureVocabularyBoosting(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                                     std::optional<VocabularyRescorer::Config> config,
                                     VocabularyBoostingSession::Thresholds thresholds);
    bool vocabularyBoostingEnabled() const;

    void appendAudio(const platform::audio::PcmBuffer& buffer) override;
    // Every window the audio completes; a triggered stop token ends the work
    // before the next window with CancellationError.
    void processBufferedAudio(std::stop_token stopToken = {}) override;
    // The remaining windows, the last one up to the last sample without
    // look-ahead, then every pending vocabulary token as one segment.
    std::string finish(std::stop_token stopToken = {}) override;
    std::string getPartialTranscript() const override;
    // Takes the timings decoded since the last call; either call takes them
    // from the other.
    std::vector<TokenTiming> consumeTokenTimings();
    std::vector<WordTiming> consumeWordTimings();
    // Takes the replacements made since the last call.
    std::vector<VocabularyRescorer::RescoringResult> consumeVocabularyReplacements();
    // A new stream at global sample 0; models, callbacks and the vocabulary
    // session stay.
    void reset() override;
    void cleanup() noexcept override;
    void setPartialTranscriptCallback(TranscriptCallback callback) override;
    void setEncoderOutputCallback(EncoderOutputCallback callback);

    std::vector<std::int64_t> accumulatedTokenIds() const;
    std::int64_t processedChunks() const;
    UnifiedStreamingWindower windower() const;
    // Global index of the first buffered sample, and how many are buffered.
    std::int64_t samplesGlobalStart() const;
    std::size_t bufferedSampleCount() const;
    // Where the held vocabulary audio starts and how long it is.
    std::int64_t vocabAudioGlobalStart() const;
    std::size_t vocabAudioSampleCount() const;

    // How many of the pending timings form the next segment: all of them
    // when forced, else everything before the last word start, which may
    // still grow; nothing when that would be empty.
    static std::optional<std::size_t> vocabSegmentCut(const std::vector<TokenTiming>& timings, bool force);
    // The timings that start within the segment, in its own time; the
    // others are dropped.
    static std::vector<TokenTiming> segmentLocalTimings(const std::vector<TokenTiming>& timings,
                                                        double segmentStartSeconds);

    // Audio needed before a segment is rescored, and audio kept before the
    // next segment's first token.
    static constexpr double vocabSegmentSeconds = 15;
    static constexpr double vocabPreRollSeconds = 1;
    // The most vocabulary audio held once a call has processed its windows:
    // one segment and one window of look-ahead. Pending tokens that have
    // reached it are committed as one segment, word start or not, so a
    // word that never ends, or one word followed by silence, cannot make
    // the audio grow with the length of the stream.
    std::int64_t vocabAudioLimitSamples() const;

private:
    using Model = std::shared_ptr<const platform::coreml::MLModel>;

    void loadModelsFromFolder(const std::filesystem::path& folder);
    void runWindows(bool isFinal, const std::stop_token& stopToken);
    void processWindow(const UnifiedStreamingWindower::Plan& plan);
    std::string currentTranscript() const;
    void trimSamples();
    void resetLocked();
    void maybeRescoreSegment(bool force);
    void dropVocabAudio(std::int64_t count);
    std::string modelTitle() const;

    mutable std::mutex mutex_;
    AppLogger logger_;
    Model encoder_;
    Model decoder_;
    Model jointDecision_;
    std::optional<UnifiedMelExtractor> melExtractor_;
    std::shared_ptr<platform::coreml::MLMultiArray> promptIdArray_;
    AudioConverter audioConverter_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    const UnifiedConfig config_;
    const UnifiedEncoderPrecision encoderPrecision_;
    std::vector<float> samples_;
    std::int64_t samplesGlobalStart_ = 0;
    UnifiedStreamingWindower windower_;
    std::optional<UnifiedRnntDecoder> rnntDecoder_;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::string transcriptCache_;
    std::vector<TokenTiming> pendingTokenTimings_;
    TranscriptCallback partialCallback_;
    EncoderOutputCallback onEncoderOutput_;
    std::int64_t processedChunks_ = 0;
    std::optional<VocabularyBoostingSession> vocabularyBoosting_;
    std::string rescoredTranscript_;
    std::vector<TokenTiming> vocabTimings_;
    std::vector<float> vocabAudio_;
    std::int64_t vocabAudioGlobalStart_ = 0;
    std::vector<VocabularyRescorer::RescoringResult> pendingVocabReplacements_;
    platform::coreml::MLModelConfiguration mlConfiguration_;
};

} // namespace korvane
