#pragma once

#include "Korvane/Audio/AudioConverter.h"
#include "Korvane/Audio/AudioMelSpectrogram.h"
#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/Streaming/RnntDecoder.h"
#include "Korvane/Streaming/StreamingAsrEouProvider.h"
#include "Korvane/Streaming/StreamingAsrManager.h"
#include "Korvane/Streaming/StreamingAsrRawTokenProvider.h"
#include "Korvane/Streaming/StreamingAsrTokenTimestampProvider.h"
#include "Korvane/Streaming/StreamingChunkSize.h"
#include "Korvane/Streaming/Tokenizer.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace korvane {

// The streaming recognizer of the Parakeet realtime end-of-utterance models
// (120M parameters) in three window sizes: audio of any format is cut into
// fixed windows, each runs through the cache-aware streaming encoder and a
// greedy RNN transducer whose vocabulary holds an end-of-utterance token;
// the transcript, per-token timestamps and confirmed ends of utterance grow
// as windows are decoded.
//
// Every public operation holds the recognizer's lock from start to end;
// the callbacks run inside, on the calling thread, and must not call back.
class StreamingEouAsrManager final : public StreamingAsrManager,
                                     public StreamingAsrTokenTimestampProvider,
                                     public StreamingAsrRawTokenProvider,
                                     public StreamingAsrEouProvider {
public:
    // The encoder's state tensors, as the next window will see them.
    struct EncoderState {
        std::shared_ptr<const platform::coreml::MLMultiArray> preCache;
        std::shared_ptr<const platform::coreml::MLMultiArray> cacheLastChannel;
        std::shared_ptr<const platform::coreml::MLMultiArray> cacheLastTime;
        std::shared_ptr<const platform::coreml::MLMultiArray> cacheLastChannelLen;
    };

    // Without a configuration: the Neural Engine and the CPU, low-precision
    // accumulation allowed.
    explicit StreamingEouAsrManager(std::optional<platform::coreml::MLModelConfiguration> configuration = std::nullopt,
                                    StreamingChunkSize chunkSize = StreamingChunkSize::ms160,
                                    std::int64_t eouDebounceMs = 1280, bool debugFeatures = false);
    ~StreamingEouAsrManager() override;

    // "Parakeet EOU 120M (<window length>ms)".
    std::string displayName() const override;

    void loadModels() override;
    // Fetches the chunk size's repository into `baseFolder` (by default
    // "Korvane/Models/parakeet-eou-streaming" in the application-support
    // folder) when its files are missing and loads it from there, with
    // recovery by a fresh download. A given configuration replaces the
    // stored one.
    void loadModels(const std::optional<std::filesystem::path>& baseFolder,
                    const std::optional<platform::coreml::MLModelConfiguration>& configuration,
                    const DownloadProgressHandler& progressHandler);
    // Loads the encoder, decoder and joint bundles and "vocab.json" of a
    // folder, with the fused step model when "KORV_EOU_FUSED" is "1" and
    // the folder has one, and starts a fresh stream.
    void loadModels(const std::filesystem::path& folder);

    void appendAudio(const platform::audio::PcmBuffer& buffer) override;
    // Appends the buffer and runs the window loop; gives empty text.
    std::string process(const platform::audio::PcmBuffer& buffer, std::stop_token stopToken = {});
    void processBufferedAudio(std::stop_token stopToken = {}) override;
    // Decodes every whole window still buffered, then the rest padded with
    // zeros as one window; returns the transcript and clears the token
    // history (not the counters, caches or decoder state).
    std::string finish(std::stop_token stopToken = {}) override;
    // Never fails; the models stay loaded.
    void reset() override;
    void cleanup() noexcept override;
    // Appends `seconds` × 16000 zeros (truncated). Throws
    // ASRError::processingFailed for a negative, non-finite or unstorable
    // duration, leaving the buffer as it was.
    void injectSilence(double seconds);

    void setEouCallback(TranscriptCallback callback);
    void setPartialCallback(TranscriptCallback callback);
    void setPartialTranscriptCallback(TranscriptCallback callback) override;
    std::string getPartialTranscript() const override;

    std::vector<std::int64_t> getTokenTimestampsMs() const override;
    std::vector<std::string> getRawTokenStrings() const override;
    std::vector<std::int64_t> getEouTimestampsMs() const override;

    // Writes {"count": n, "mel_features": [...]} of every window's features
    // since the last reset (with debug features on) as a private file.
    void saveDebugFeatures(const std::filesystem::path& to) const;

    platform::coreml::MLModelConfiguration configuration() const;
    StreamingChunkSize chunkSize() const { return chunkSize_; }
    std::int64_t eouDebounceMs() const;
    void setEouDebounceMs(std::int64_t milliseconds);
    bool eouDetected() const;
    std::int64_t processedChunks() const;
    std::int64_t totalSamplesProcessed() const;
    std::size_t bufferedSampleCount() const;
    EncoderState encoderState() const;
    // None before models are loaded.
    std::optional<RnntDecoder::State> decoderState() const;

    // Whether "KORV_EOU_FUSED" is exactly "1"; read once per process.
    static bool fusedDecoderRequested();
    // Reads the variable again, for tests that change it.
    static void rereadFusedDecoderSwitch();

    // (baseFrame + f) × frameDurationMs for each token frame f.
    static std::vector<std::int64_t> computeTokenTimestampsMs(std::int64_t baseFrame,
                                                              std::span<const std::int64_t> tokenFrames,
                                                              std::int64_t frameDurationMs);

private:
    using Model = std::shared_ptr<const platform::coreml::MLModel>;

    void loadModelsFromFolder(const std::filesystem::path& folder);
    void resetStates();
    void resetLocked();
    void runWindowLoop(const std::stop_token& stopToken);
    void processChunkAndDecode(std::span<const float> window);
    void updateEndOfUtterance(bool hasTokens, bool eouToken, std::int64_t windowIndex);
    std::string transcriptText() const;

    mutable std::mutex mutex_;
    platform::coreml::MLModelConfiguration configuration_;
    const StreamingChunkSize chunkSize_;
    std::int64_t eouDebounceMs_;
    const bool debugFeatures_;
    AppLogger logger_;
    AudioConverter audioConverter_;
    AudioMelSpectrogram melProcessor_;

    Model streamingEncoder_;
    Model decoder_;
    Model joint_;
    std::unique_ptr<RnntDecoder> rnntDecoder_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    std::shared_ptr<platform::coreml::MLMultiArray> preCache_;
    std::shared_ptr<platform::coreml::MLMultiArray> cacheLastChannel_;
    std::shared_ptr<platform::coreml::MLMultiArray> cacheLastTime_;
    std::shared_ptr<platform::coreml::MLMultiArray> cacheLastChannelLen_;

    std::vector<float> audioBuffer_;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::vector<std::int64_t> accumulatedTokenTimestampsMs_;
    std::vector<std::string> accumulatedRawTokenStrings_;
    std::vector<std::int64_t> accumulatedEouTimestampsMs_;
    bool eouDetected_ = false;
    std::optional<std::int64_t> eouFirstDetectedAt_;
    std::int64_t processedChunks_ = 0;
    std::int64_t totalSamplesProcessed_ = 0;
    TranscriptCallback eouCallback_;
    TranscriptCallback partialCallback_;
    std::vector<float> debugFeatureBuffer_;
};

} // namespace korvane
