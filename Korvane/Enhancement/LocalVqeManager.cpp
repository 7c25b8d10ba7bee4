/*
 * Obtains one enhancement model, by download, from a folder or ready-made, and runs whole signals
 * through it. The file and sample entry points narrow down to the two-signal `process`, which
 * opens a private stream, enhances, then flushes. Streams share the loaded model but hold their
 * own audio and state, so the manager itself keeps nothing between calls.
 */
#include "Korvane/Enhancement/LocalVqeManager.h"

#include "Korvane/Enhancement/LocalVqeError.h"
#include "Korvane/Enhancement/LocalVqeStream.h"
#include "Korvane/ML/MLModelConfigurationUtils.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/ModelNames.h"
#include "platform/coreml/MLModelConfiguration.h"

#include <chrono>
#include <cstdio>
#include <utility>

namespace korvane {

namespace fs = std::filesystem;

LocalVqeManager::LocalVqeManager(LocalVqeConfig config, const DownloadProgressHandler& progressHandler)
    : config_(config) {
    // The logged time spans any download as well as the load; a steady clock keeps it right if the
    // system time changes meanwhile.
    const auto start = std::chrono::steady_clock::now();
    const std::string modelFile = ModelNames::LocalVQE::modelFile(config_.variant, config_.chunk);
    // Without an application-support folder there is no place for models:
    // the folder's error is passed on rather than guessing another place.
    const ModelHub::LoadedModels models =
        ModelHub::loadModels(Repo::localVqe, {modelFile}, MLModelConfigurationUtils::defaultModelsDirectory(),
                             config_.computeUnits, ModelNames::LocalVQE::variantKey(config_.variant, config_.chunk),
                             DownloadConfig::defaultConfig, progressHandler);
    // The hub returns models keyed by file name, so the name requested is also the lookup key. An
    // absent entry and a null model are treated alike, which means this constructor never finishes
    // without a model.
    const auto found = models.find(modelFile);
    if (found == models.end() || found->second == nullptr)
        throw LocalVqeError::modelLoadingFailed(modelFile + " missing after download");
    model_ = found->second;
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.2f",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    logger_.info("LocalVQE " + std::string(rawValue(config_.variant)) + "/" + std::string(rawValue(config_.chunk)) +
                 " loaded in " + elapsed + "s");
}

LocalVqeManager::LocalVqeManager(LocalVqeConfig config, const fs::path& modelDirectory) : config_(config) {
    const fs::path location = modelDirectory / ModelNames::LocalVQE::modelFile(config_.variant, config_.chunk);
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = config_.computeUnits;
    // Any standard exception from loading becomes the family's own error, with the path put in
    // front so the message shows which file failed.
    try {
        model_ = std::make_shared<const platform::coreml::MLModel>(location, configuration);
    } catch (const std::exception& error) {
        throw LocalVqeError::modelLoadingFailed(location.string() + ": " + error.what());
    }
}

LocalVqeManager::LocalVqeManager(LocalVqeConfig config, std::shared_ptr<const platform::coreml::MLModel> model)
    : config_(config), model_(std::move(model)) {}

LocalVqeManager::~LocalVqeManager() = default;

std::unique_ptr<LocalVqeStream> LocalVqeManager::makeStream() const {
    // Only the adopting constructor can leave the model null, since the other two throw instead.
    if (model_ == nullptr) throw LocalVqeError::notInitialized();
    // The block size follows the configured chunk, 256 or 4096 samples; the stream's constructor
    // throws if the model's input has another size.
    return std::make_unique<LocalVqeStream>(model_, samplesPerCall(config_.chunk));
}

std::vector<float> LocalVqeManager::process(std::span<const float> mic, std::span<const float> reference,
                                            std::stop_token stopToken) const {
    // A private stream per call: nothing carries over between calls.
    const std::unique_ptr<LocalVqeStream> stream = makeStream();
    // The two parts add up to the input length. With 5000 samples and 4096 per call, `enhance`
    // returns 4096 - 256 = 3840, and `flush` returns the other 1160.
    std::vector<float> head = stream->enhance(mic, reference, stopToken);
    std::vector<float> tail = stream->flush(stopToken);
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

std::vector<float> LocalVqeManager::process(std::span<const float> mic, std::stop_token stopToken) const {
    const std::vector<float> silence(mic.size(), 0.0f);
    return process(mic, silence, std::move(stopToken));
}

std::vector<float> LocalVqeManager::process(const fs::path& micURL, const std::optional<fs::path>& referenceURL,
                                            std::stop_token stopToken) const {
    const std::vector<float> mic = audioConverter_.resampleAudioFile(micURL);
    std::vector<float> reference =
        referenceURL ? audioConverter_.resampleAudioFile(*referenceURL) : std::vector<float>{};
    // The stream rejects signals of unequal length, so the reference is fitted to the microphone
    // first; an absent one starts empty and becomes all zeros.
    reference.resize(mic.size(), 0.0f);
    return process(mic, reference, std::move(stopToken));
}

} // namespace korvane
