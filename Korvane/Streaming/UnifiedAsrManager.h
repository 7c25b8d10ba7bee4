#pragma once

#include "Korvane/ASR/ASRResult.h"
#include "Korvane/ASR/DecodedToken.h"
#include "Korvane/ASR/TokenTiming.h"
#include "Korvane/Audio/AudioConverter.h"
#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/ModelHub/UnifiedEncoderPrecision.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/Streaming/StreamingAsrManager.h"
#include "Korvane/Streaming/Tokenizer.h"
#include "Korvane/Streaming/UnifiedBatchLayout.h"
#include "Korvane/Streaming/UnifiedConfig.h"
#include "Korvane/Streaming/UnifiedMelExtractor.h"
#include "Korvane/Streaming/UnifiedRnntDecoder.h"
#include "Korvane/VocabularyBoosting/CtcModels.h"
#include "Korvane/VocabularyBoosting/CustomVocabularyContext.h"
#include "Korvane/VocabularyBoosting/VocabularyBoostingSession.h"
#include "Korvane/VocabularyBoosting/VocabularyRescorer.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

// Whole recordings through a unified family's offline encoder: 15-second
// windows overlapping by 2 seconds, each run through the front end, the
// encoder and a fresh greedy transducer, their tokens joined at the seams
// as long audio joins them. As a streaming recognizer it only buffers
// audio and transcribes the buffer in one go at finish().
//
// Every public operation holds the recognizer's lock from start to end;
// the callback runs inside and must not call back.
class UnifiedAsrManager final : public StreamingAsrManager {
public:
    struct TranscriptionWithTimings {
        std::string text;
        std::vector<TokenTiming> tokenTimings;

        bool operator==(const TranscriptionWithTimings&) const = default;
    };

    // The compute units each model was loaded with.
    struct LoadedComputeUnits {
        platform::coreml::MLComputeUnits encoder;
        platform::coreml::MLComputeUnits decoder;
        platform::coreml::MLComputeUnits jointDecision;
    };

    // Without a configuration: the Neural Engine and the CPU, low-precision
    // accumulation allowed. Loads nothing.
    UnifiedAsrManager(std::optional<platform::coreml::MLModelConfiguration> configuration, UnifiedConfig config,
                      UnifiedEncoderPrecision encoderPrecision);
    ~UnifiedAsrManager() override;

    // "<family> (offline 15s batch)".
    std::string displayName() const override;
    const UnifiedConfig& config() const { return config_; }
    UnifiedEncoderPrecision encoderPrecision() const { return encoderPrecision_; }
    const UnifiedBatchLayout& layout() const { return layout_; }
    platform::coreml::MLModelConfiguration mlConfiguration() const;
    // None until the models are loaded.
    std::optional<LoadedComputeUnits> loadedComputeUnits() const;

    void loadModels() override;
    // Fetches the family's repository into the models root ("Korvane/Models"
    // in the application-support folder by default) when the encoder of the
    // precision, the decoder, the joint decision or "vocab.json" is missing,
    // and loads it, with recovery by a fresh download.
    void loadModels(const std::optional<std::filesystem::path>& modelsRoot,
                    const std::optional<platform::coreml::MLModelConfiguration>& configuration,
                    const DownloadProgressHandler& progressHandler);
    // Loads one model folder. Each piece replaces the old one as soon as it
    // has loaded, so a failure part-way leaves the earlier pieces new.
    void loadModels(const std::filesystem::path& folder);

    // Replaces any earlier session; a failure to create one changes nothing.
    void configureVocabularyBoosting(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                                     std::optional<VocabularyRescorer::Config> config,
                                     VocabularyBoostingSession::Thresholds thresholds);

    // 16 kHz mono samples.
    std::string transcribe(const std::vector<float>& samples);
    // Converted as appendAudio converts, leaving the buffered audio alone.
    std::string transcribe(const platform::audio::PcmBuffer& buffer);
    ASRResult transcribeDetailed(const std::vector<float>& samples);
    // The text rescored when a vocabulary is configured; the timings are the
    // decoded ones either way.
    TranscriptionWithTimings transcribeWithTimings(const std::vector<float>& samples);

    void appendAudio(const platform::audio::PcmBuffer& buffer) override;
    void processBufferedAudio(std::stop_token stopToken = {}) override;
    // Transcribes everything buffered; on success the buffer empties and the
    // callback receives the text, on failure both buffer and last text stay.
    std::string finish(std::stop_token stopToken = {}) override;
    void reset() override;
    void cleanup() noexcept override;
    void setPartialTranscriptCallback(TranscriptCallback callback) override;
    std::string getPartialTranscript() const override;
    std::size_t bufferedSampleCount() const;

    // One timing per token whose id the vocabulary knows, a frame long,
    // each cut back where the next one starts and the last one cut at the
    // clip's end (never before its own start).
    static std::vector<TokenTiming> tokenTimings(const std::vector<DecodedToken>& tokens, double secondsPerFrame,
                                                 const std::map<std::int64_t, std::string>& vocabulary,
                                                 std::optional<double> clipDuration);
    // The base result with the rescored text, the terms heard and only the
    // replacements that were made.
    static ASRResult applying(const VocabularyRescorer::RescoreOutput& output, ASRResult base);
    // The mean token confidence within [0.1, 1]; 0.1 for empty text.
    static float resultConfidence(const std::string& trimmedText, const std::vector<DecodedToken>& tokens);

private:
    using Model = std::shared_ptr<const platform::coreml::MLModel>;

    void loadModelsFromFolder(const std::filesystem::path& folder);
    std::vector<DecodedToken> transcribeWindow(const std::vector<float>& samples, std::int64_t chunkStart,
                                               std::int64_t chunkEnd);
    std::vector<DecodedToken> decodedTokens(const std::vector<float>& samples, const Tokenizer& tokenizer);
    std::string transcribeLocked(const std::vector<float>& samples);
    std::vector<TokenTiming> timingsOf(const std::vector<DecodedToken>& tokens, const Tokenizer& tokenizer,
                                       std::size_t sampleCount) const;
    void resetLocked();

    mutable std::mutex mutex_;
    AppLogger logger_;
    Model encoder_;
    Model decoder_;
    Model jointDecision_;
    std::optional<UnifiedRnntDecoder> rnntDecoder_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    std::optional<UnifiedMelExtractor> melExtractor_;
    std::shared_ptr<platform::coreml::MLMultiArray> promptIdArray_;
    AudioConverter audioConverter_;
    const UnifiedConfig config_;
    const UnifiedEncoderPrecision encoderPrecision_;
    const UnifiedBatchLayout layout_;
    std::vector<float> bufferedSamples_;
    std::string lastTranscript_;
    TranscriptCallback partialCallback_;
    std::optional<VocabularyBoostingSession> vocabularyBoosting_;
    platform::coreml::MLModelConfiguration mlConfiguration_;
};

} // namespace korvane
