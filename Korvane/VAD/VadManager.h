#pragma once

#include "Korvane/Audio/AudioConverter.h"
#include "Korvane/ML/ANEMemoryOptimizer.h"
#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/VAD/VadConfig.h"
#include "Korvane/VAD/VadResult.h"
#include "Korvane/VAD/VadSegment.h"
#include "Korvane/VAD/VadSegmentationConfig.h"
#include "Korvane/VAD/VadState.h"
#include "Korvane/VAD/VadStreamResult.h"
#include "Korvane/VAD/VadStreamState.h"
#include "platform/audio/PcmBuffer.h"
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModel.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace korvane {

// Tells speech from non-speech in 16 kHz mono audio with the recurrent
// (Silero) model: one speech probability per 4096 new samples, read together
// with the last 64 samples of the previous chunk. The recurrent state is the
// caller's: whole arrays carry it from chunk to chunk within one call, and
// the chunk and streaming calls take it in and hand it back, so one detector
// serves several streams. Operations run one at a time.
class VadManager {
public:
    static constexpr int sampleRate = 16000;
    static constexpr int chunkSize = 4096;

    // Loads the model through the model hub into
    // "<application support>/Korvane/Models"; fails as the hub fails, with
    // the application-support folder's error when there is none, or with
    // VadError(modelLoadingFailed).
    explicit VadManager(VadConfig config, const DownloadProgressHandler& progressHandler = {});
    // The same with "<modelDirectory>/Models".
    VadManager(VadConfig config, const std::filesystem::path& modelDirectory,
               const DownloadProgressHandler& progressHandler = {});
    // Takes the model as it is; without one every processing call fails
    // with VadError(notInitialized).
    VadManager(VadConfig config, std::shared_ptr<const platform::coreml::MLModel> vadModel);

    VadManager(const VadManager&) = delete;
    VadManager& operator=(const VadManager&) = delete;

    bool isAvailable() const;
    const VadConfig& currentConfig() const { return config_; }
    const VadConfig& config() const { return config_; }

    // One chunk: exactly 4096 samples are scored (longer input is cut, shorter
    // is padded with its last sample, or zeros when empty). Without a state
    // the initial one is used.
    VadResult processChunk(const std::vector<float>& samples, const std::optional<VadState>& inputState = std::nullopt);
    // One result per 4096 samples, the last chunk holding the rest.
    std::vector<VadResult> processAudioSamples(const std::vector<float>& samples);
    std::vector<VadResult> process(const std::vector<float>& samples);
    // The file converted to 16 kHz mono first.
    std::vector<VadResult> process(const std::filesystem::path& audioFile);
    std::vector<VadResult> process(const platform::audio::PcmBuffer& buffer);

    VadStreamState makeStreamState() const { return VadStreamState::initial(); }
    // One chunk of a live stream; the caller keeps the returned state.
    VadStreamResult processStreamingChunk(const std::vector<float>& samples, const VadStreamState& state,
                                          const VadSegmentationConfig& config = {}, bool returnSeconds = false,
                                          int timeResolution = 4);

    // Speech segments of audio of `totalSamples` samples whose chunks gave
    // `results`.
    std::vector<VadSegment> segmentSpeech(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                          const VadSegmentationConfig& config = {}) const;
    std::vector<VadSegment> segmentSpeech(const std::vector<float>& samples, const VadSegmentationConfig& config = {});
    // The samples of each speech segment.
    std::vector<std::vector<float>> segmentSpeechAudio(const std::vector<float>& samples,
                                                       const VadSegmentationConfig& config = {});

    // The detector model of what the hub loaded; VadError(modelLoadingFailed)
    // after an error log when it is not there.
    static std::shared_ptr<const platform::coreml::MLModel> detectorModel(const ModelHub::LoadedModels& models,
                                                                          const AppLogger& logger);
    // The first multi-array output named exactly as one of `names` (in
    // order), else the first whose lower-cased name contains a lower-cased
    // one of them; null when none.
    static std::shared_ptr<platform::coreml::MLMultiArray>
    featureValue(const platform::coreml::MLFeatureProvider& features, std::initializer_list<std::string_view> names);

private:
    struct StepOutput {
        float probability = 0;
        std::vector<float> hiddenState;
        std::vector<float> cellState;
    };

    void loadModel(const std::filesystem::path& modelFolder, const DownloadProgressHandler& progressHandler);
    VadResult processChunkLocked(const std::vector<float>& samples, const VadState& state);
    std::vector<VadResult> processAudioSamplesLocked(const std::vector<float>& samples);
    StepOutput runModel(const std::vector<float>& chunk, const VadState& state);
    StepOutput predict(const std::vector<float>& chunk, const VadState& state);

    AppLogger logger_{"VadManager"};
    VadConfig config_;
    AudioConverter audioConverter_{AudioConverter::defaultTargetFormat(), false};
    ANEMemoryOptimizer memoryOptimizer_;
    std::shared_ptr<const platform::coreml::MLModel> vadModel_;
    mutable std::mutex mutex_;
};

} // namespace korvane
