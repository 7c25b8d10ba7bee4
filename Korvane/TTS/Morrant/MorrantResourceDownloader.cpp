/*
 * Resolves the variant's folder, takes its cache lock, and returns at once if the required models
 * are there; otherwise it runs the hub download under the same lock. Only failures of the download
 * itself are wrapped as downloadFailed.
 */
#include "Korvane/TTS/Morrant/MorrantResourceDownloader.h"

#include "Korvane/ModelHub/CacheFolderLock.h"
#include "Korvane/ModelHub/DownloadConfig.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/TTS/Morrant/MorrantError.h"
#include "Korvane/TTS/Shared/TtsCacheDirectory.h"
#include "platform/foundation/FileContents.h"

#include <algorithm>

namespace korvane {

namespace fs = std::filesystem;
using platform::foundation::itemExists;

namespace {

const AppLogger& downloaderLogger() {
    // Created on first use, and the language makes that initialisation thread-safe.
    static const AppLogger instance("MorrantResourceDownloader");
    return instance;
}

} // namespace

fs::path MorrantResourceDownloader::defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    if (!itemExists(root)) fs::create_directories(root);
    return root;
}

fs::path MorrantResourceDownloader::ensureModels(MorrantVariant variant, const std::optional<fs::path>& directory,
                                                 const DownloadProgressHandler& progressHandler) {
    const fs::path base = directory ? *directory : defaultCacheRoot();
    const Repo repo = MorrantVariants::repo(variant);
    // Must name the place where the hub puts the files: the download below is given base and repo,
    // not this path.
    const fs::path repoDir = base / std::string(folderName(repo));
    const std::string name(MorrantVariants::rawValue(variant));

    // Offline, a reader leaves no lock file behind.
    const CacheFolderLock lock(repoDir, {}, !ModelHub::offlineMode());
    // Checked after the lock is taken, so a caller that waited for another's download finds the
    // files and skips its own. One absent bundle is enough to start the download.
    const auto& required = ModelNames::Morrant::requiredModels();
    if (std::all_of(required.begin(), required.end(),
                    [&](const std::string& model) { return itemExists(repoDir / model); })) {
        downloaderLogger().info("Morrant " + name + " models found in cache at " + repoDir.string());
        return repoDir;
    }

    downloaderLogger().info("Downloading Morrant " + name + " CoreML models from HuggingFace\u2026");
    try {
        ModelHub::download(repo, base, std::nullopt, {}, DownloadConfig::defaultConfig, progressHandler);
    } catch (...) {
        // The cause is flattened to text here, while the exception is still current.
        throw MorrantError::downloadFailed(MorrantError::debugText(std::current_exception()));
    }
    return repoDir;
}

} // namespace korvane
