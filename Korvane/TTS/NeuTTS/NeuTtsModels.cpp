/*
 * Makes sure the NeuTTS assets are in the cache folder, then loads them into one value. load lists
 * the required files, takes the folder's lock, downloads if something is missing, and only then
 * opens the three bundles and the tokenizer. The result holds them by shared pointer, so copies of
 * it share the same loaded models.
 */
#include "Korvane/TTS/NeuTTS/NeuTtsModels.h"

#include "Korvane/ModelHub/CacheFolderLock.h"
#include "Korvane/ModelHub/DownloadConfig.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "Korvane/TTS/Chatterbox/ChatterboxAssets.h"
#include "Korvane/TTS/NeuTTS/NeuTtsBpeTokenizer.h"
#include "Korvane/TTS/NeuTTS/NeuTtsConstants.h"
#include "platform/coreml/MLModel.h"

namespace korvane {

namespace fs = std::filesystem;
namespace names = ModelNames::NeuTts;

namespace {

std::shared_ptr<const platform::coreml::MLModel> loadBundle(const fs::path& bundle,
                                                            platform::coreml::MLComputeUnits units) {
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    return std::make_shared<const platform::coreml::MLModel>(bundle, configuration);
}

} // namespace

const AppLogger& NeuTtsModels::logger() {
    static const AppLogger instance("NeuTtsModels");
    return instance;
}

NeuTtsModels NeuTtsModels::load(const std::optional<fs::path>& directory, const DownloadProgressHandler& progressHandler,
                                StateLayout layout, std::stop_token stopToken) {
    const fs::path base = directory ? *directory : ChatterboxAssets::defaultCacheRoot();
    const fs::path repoDir = base / std::string(folderName(Repo::neuTts));

    std::vector<std::string> speakerFiles;
    // Built from the speaker list, as in "samples/emily.json", so a speaker added there also
    // becomes a required file here. The list is kept apart from required because the step after
    // the download needs the speaker files alone.
    for (const auto& speaker : NeuTtsConstants::speakers()) speakerFiles.push_back("samples/" + speaker + ".json");
    std::vector<std::string> required;
    for (const auto& name : names::requiredModels()) required.push_back(name);
    required.emplace_back(names::tokenizerFile);
    required.insert(required.end(), speakerFiles.begin(), speakerFiles.end());

    // Overlapping loads of one folder test and fetch one after another, so
    // no file is fetched twice or read while it is being written.
    CacheFolderLock lock(repoDir, stopToken, !ModelHub::offlineMode());
    // A single missing file is enough to start the download; with all present, no download is
    // started.
    if (!ChatterboxAssets::firstMissing(repoDir, required)) {
        logger().info("NeuTTS-2E assets found in cache at " + repoDir.string());
    } else {
        logger().info("Downloading NeuTTS-2E CoreML assets from HuggingFace\u2026");
        ModelHub::download(Repo::neuTts, base, std::nullopt, {}, DownloadConfig::defaultConfig, progressHandler,
                           std::nullopt, stopToken);
        // The folder may not exist yet if the download brought no speaker file; an existing one is
        // left as it is.
        fs::create_directories(repoDir / "samples");
        ChatterboxAssets::ensureAuxAssets(Repo::neuTts, repoDir, speakerFiles, "neutts", logger(), stopToken);
    }

    // The lock is still held from here to the return, so another load that takes it cannot change
    // the folder while the bundles and the tokenizer are being read.
    NeuTtsModels models;
    // Each bundle gets its own compute units: all for prefill, CPU and GPU for decode, CPU and
    // Neural Engine for the codec.
    models.prefill = loadBundle(repoDir / std::string(names::prefillFile), platform::coreml::MLComputeUnits::all);
    models.decode = loadBundle(repoDir / std::string(names::decodeFile), platform::coreml::MLComputeUnits::cpuAndGPU);
    models.codec =
        loadBundle(repoDir / std::string(names::codecFile), platform::coreml::MLComputeUnits::cpuAndNeuralEngine);
    models.tokenizer = std::make_shared<const NeuTtsBpeTokenizer>(repoDir / std::string(names::tokenizerFile));
    models.repoDir = repoDir;
    models.layout = layout;
    return models;
}

} // namespace korvane
