#pragma once

#include "Korvane/ASR/Paraformer/ParaformerModels.h"
#include "Korvane/ASR/Paraformer/TimestampedSegment.h"
#include "Korvane/Shared/AppLogger.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace platform::coreml {
class MLMultiArray;
}

namespace korvane {

// Offline Mandarin recognition with the Paraformer model: features from the
// waveform, encoder frames, one firing weight per frame, integrate-and-fire
// into one embedding per token, and all tokens decoded in one pass.
//
// Only the first 512 feature frames (about 30 s at 60 ms a frame) of a
// recording are recognized: longer input is cut there with one warning.
// Callers cut longer audio into pieces themselves.
//
// Operations run one at a time.
class ParaformerManager {
public:
    explicit ParaformerManager(ParaformerModels models);

    // Fetches and loads the model set (with the hub's recovery).
    static std::unique_ptr<ParaformerManager> load(ParaformerPrecision precision = ParaformerPrecision::fp16,
                                                   const DownloadProgressHandler& progressHandler = {});

    // An audio file converted to 16 kHz mono first.
    std::string transcribe(const std::filesystem::path& audioURL);
    // 16 kHz mono samples. ASRError(processingFailed) when a model lacks its
    // output; Core ML errors are passed on. Empty when no token fires.
    std::string transcribe(std::span<const float> audio);

    // The same recognition as one timed segment per token (joined Latin
    // pieces as one word), in time order; empty when no token fires. The
    // energy of all samples places the tokens, also past the recognized
    // frames.
    std::vector<TimestampedSegment> transcribeWithTimestamps(const std::filesystem::path& audioURL);
    std::vector<TimestampedSegment> transcribeWithTimestamps(std::span<const float> audio);

    const ParaformerModels& models() const { return models_; }

private:
    struct Encoded {
        std::int64_t validLength = 0;
        std::vector<std::vector<float>> rows;
        std::vector<float> alphas;
        std::vector<std::vector<float>> embeds;
    };

    // Steps up to integrate-and-fire.
    Encoded encode(std::span<const float> audio) const;
    std::shared_ptr<platform::coreml::MLMultiArray> runPreprocessor(std::span<const float> audio) const;
    std::shared_ptr<platform::coreml::MLMultiArray> runEncoder(const platform::coreml::MLMultiArray& features,
                                                               std::int64_t validLen, std::int64_t bucket) const;
    std::vector<float> runCifAlphas(const std::shared_ptr<platform::coreml::MLMultiArray>& encOut,
                                    std::int64_t validLen) const;
    static std::vector<std::vector<float>> rows(const platform::coreml::MLMultiArray& array, std::int64_t count,
                                                std::int64_t dim);
    std::shared_ptr<platform::coreml::MLMultiArray> runDecoder(const std::vector<std::vector<float>>& encRows,
                                                               std::int64_t validLen,
                                                               const std::vector<std::vector<float>>& embeds,
                                                               std::int64_t tokenCount) const;
    std::string decode(const platform::coreml::MLMultiArray& logits, std::int64_t tokenCount) const;
    std::vector<TimestampedSegment> decodeWithTimestamps(const platform::coreml::MLMultiArray& logits,
                                                         std::int64_t tokenCount, const std::vector<float>& alphas,
                                                         std::span<const float> audio) const;

    ParaformerModels models_;
    AppLogger logger_{"ParaformerManager"};
    std::mutex mutex_;
};

} // namespace korvane
