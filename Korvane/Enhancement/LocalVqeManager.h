#pragma once

#include "Korvane/Audio/AudioConverter.h"
#include "Korvane/Enhancement/LocalVqeConfig.h"
#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/Shared/AppLogger.h"
#include "platform/coreml/MLModel.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace korvane {

class LocalVqeStream;

// Owns the speech enhancement model and enhances whole signals or files
// with a fresh stream each time; `makeStream` hands out streams over the
// same model. Its state never changes after construction.
class LocalVqeManager {
public:
    static constexpr int sampleRate = 16000;
    static constexpr int hopSize = 256;
    // Samples by which the model's output lags its input.
    static constexpr int outputDelaySamples = 256;

    // Fetches the configured model into "<application support>/Korvane/
    // Models/localvqe" if needed and loads it. The hub's failures pass on.
    explicit LocalVqeManager(LocalVqeConfig config, const DownloadProgressHandler& progressHandler = {});
    // Loads the configured model file from a folder; nothing is fetched.
    LocalVqeManager(LocalVqeConfig config, const std::filesystem::path& modelDirectory);
    // Adopts a loaded model unchecked; a misfit shows when a stream opens.
    LocalVqeManager(LocalVqeConfig config, std::shared_ptr<const platform::coreml::MLModel> model);
    ~LocalVqeManager();

    const LocalVqeConfig& config() const { return config_; }
    bool isAvailable() const { return model_ != nullptr; }

    // As many enhanced samples as given.
    std::vector<float> process(std::span<const float> mic, std::span<const float> reference,
                               std::stop_token stopToken = {}) const;
    // Against a silent reference.
    std::vector<float> process(std::span<const float> mic, std::stop_token stopToken = {}) const;
    // Files converted to 16 kHz mono; the reference (silence when absent)
    // is cut or padded with zeros to the microphone's length.
    std::vector<float> process(const std::filesystem::path& micURL,
                               const std::optional<std::filesystem::path>& referenceURL,
                               std::stop_token stopToken = {}) const;

    std::unique_ptr<LocalVqeStream> makeStream() const;

private:
    AppLogger logger_{"LocalVqeManager"};
    LocalVqeConfig config_;
    AudioConverter audioConverter_{static_cast<double>(sampleRate), false};
    std::shared_ptr<const platform::coreml::MLModel> model_;
};

} // namespace korvane
