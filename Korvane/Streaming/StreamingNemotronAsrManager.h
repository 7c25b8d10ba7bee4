#pragma once

#include "Korvane/ASR/TokenTiming.h"
#include "Korvane/Audio/AudioConverter.h"
#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/Streaming/NemotronChunkSize.h"
#include "Korvane/Streaming/NemotronMelExtractor.h"
#include "Korvane/Streaming/NemotronStreamingConfig.h"
#include "Korvane/Streaming/StreamingAsrManager.h"
#include "Korvane/Streaming/Tokenizer.h"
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
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace korvane {

// The English cache-aware streaming recognizer for the Nemotron speech-
// streaming 0.6B models with an 8-bit encoder: audio of any format is cut
// into fixed chunks, each runs through the streaming encoder (its caches and
// the last mel frames carried to the next chunk) and a greedy transducer of
// at most 10 tokens per encoder frame; the transcript and per-token timings
// grow as chunks are decoded.
//
// Every public operation holds the recognizer's lock from start to end;
// the callbacks run inside, on the calling thread, and must not call back.
class StreamingNemotronAsrManager final : public StreamingAsrManager {
public:
    using Arrays = std::map<std::string, std::shared_ptr<platform::coreml::MLMultiArray>>;
    // Every non-cache output of one encoder prediction, its frames as the
    // range [first, second) and the stream frame of its frame 0.
    using EncoderOutputCallback =
        std::function<void(const Arrays& outputs, std::pair<std::int64_t, std::int64_t> frames, std::int64_t base)>;

    struct FinishResult {
        std::string text;
        std::vector<TokenTiming> timings;
    };

    // Without a configuration: the Neural Engine and the CPU, low-precision
    // accumulation allowed.
    explicit StreamingNemotronAsrManager(
        std::optional<platform::coreml::MLModelConfiguration> configuration = std::nullopt,
        std::optional<NemotronChunkSize> requestedChunkSize = std::nullopt);
    ~StreamingNemotronAsrManager() override;

    // "Nemotron 0.6B (<chunk ms>ms)" of the current geometry.
    std::string displayName() const override;
    NemotronStreamingConfig config() const;
    platform::coreml::MLModelConfiguration mlConfiguration() const;
    // The chunk size asked for at creation, whose repository a load fetches.
    std::optional<NemotronChunkSize> requestedChunkSize() const { return requestedChunkSize_; }

    void loadModels() override;
    // Fetches the requested chunk size's repository (2240 ms without one)
    // into the models root ("Korvane/Models" in the application-support
    // folder by default) when its files are missing and loads it, with
    // recovery by a fresh download for failures the cache may cause.
    void loadModels(const std::optional<std::filesystem::path>& modelsRoot,
                    const std::optional<platform::coreml::MLModelConfiguration>& configuration,
                    const DownloadProgressHandler& progressHandler);
    // Loads a model folder: refused at once with NemotronUnsupportedPlatform-
    // Error (an ASRError that keeps the cache) on a host that cannot run the
    // models; otherwise the encoder, decoder and joint bundles, the fused
    // step when present, "tokenizer.json" and, when present, the geometry
    // of "metadata.json", which must suit the decoding arithmetic. A failed
    // load leaves the recognizer as it was.
    void loadModels(const std::filesystem::path& folder);

    void appendAudio(const platform::audio::PcmBuffer& buffer) override;
    // Appends the buffer (only once models are loaded) and decodes every
    // whole chunk; gives empty text.
    std::string process(const platform::audio::PcmBuffer& buffer, std::stop_token stopToken = {});
    void processBufferedAudio(std::stop_token stopToken = {}) override;
    // Decodes every whole chunk still buffered, then the rest padded with
    // zeros as one chunk; gives the transcript and starts a new one, keeping
    // the decoder and encoder state.
    std::string finish(std::stop_token stopToken = {}) override;
    FinishResult finishWithTokenTimings(std::stop_token stopToken = {});
    // Decodes one chunk of exactly chunkSamples samples. All of its effects
    // are taken only when it succeeds.
    void processChunk(std::span<const float> chunk);

    std::string getPartialTranscript() const override;
    std::vector<TokenTiming> getTokenTimings() const;
    std::vector<TokenTiming> lastFinishTokenTimings() const;
    // Never fails: a fresh state that cannot be made is logged.
    void reset() override;
    void cleanup() noexcept override;
    void setPartialCallback(TranscriptCallback callback);
    void setPartialTranscriptCallback(TranscriptCallback callback) override;
    // An empty function removes the observer.
    void setEncoderOutputCallback(EncoderOutputCallback callback);

    std::int64_t processedChunks() const;
    std::int64_t absoluteFrameBase() const;
    std::size_t bufferedSampleCount() const;
    std::int32_t lastToken() const;
    // The cache length's element; none without a cache.
    std::optional<std::int64_t> cacheLength() const;

    // "cache_channel_out", "cache_time_out", "cache_len_out".
    static const std::set<std::string, std::less<>>& encoderCacheOutputNames();

private:
    using Model = std::shared_ptr<const platform::coreml::MLModel>;
    using Array = std::shared_ptr<platform::coreml::MLMultiArray>;

    struct DecodedChunk;

    void loadModelsFromFolder(const std::filesystem::path& folder);
    void requireModels() const;
    void runChunkLoop(const std::stop_token& stopToken);
    void processChunkLocked(std::span<const float> chunk);
    void resetLocked();
    void resetStates();
    std::string transcriptText() const;
    FinishResult finishLocked(const std::stop_token& stopToken);

    Array prependMelCache(const platform::coreml::MLMultiArray& mel) const;
    Array extractMelCache(const platform::coreml::MLMultiArray& mel) const;
    static Array extractEncoderStep(const platform::coreml::MLMultiArray& encoded, std::int64_t timeIndex);
    static Array sliceDecoderOutput(const platform::coreml::MLMultiArray& decoderOut);

    mutable std::mutex mutex_;
    AppLogger logger_;
    std::optional<NemotronMelExtractor> melExtractor_;
    Model encoder_;
    Model decoder_;
    Model joint_;
    Model decoderJoint_;
    AudioConverter audioConverter_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    NemotronStreamingConfig config_;
    std::vector<float> audioBuffer_;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::vector<TokenTiming> accumulatedTokenTimings_;
    std::int64_t absoluteFrameBase_ = 0;
    std::vector<TokenTiming> lastFinishTokenTimings_;
    Array cacheChannel_;
    Array cacheTime_;
    Array cacheLen_;
    Array melCache_;
    Array hState_;
    Array cState_;
    std::int32_t lastToken_ = 1024;
    TranscriptCallback partialCallback_;
    EncoderOutputCallback onEncoderOutput_;
    const std::optional<NemotronChunkSize> requestedChunkSize_;
    std::int64_t processedChunks_ = 0;
    platform::coreml::MLModelConfiguration mlConfiguration_;
};

} // namespace korvane
