/*
 * Finds or fetches the model files of a variant and returns their folder. ensureModels picks the
 * cache root, locks the repository folder, looks for each required file and downloads the set if
 * one is absent. Nothing is remembered between calls, so files deleted from disk are noticed on
 * the next call.
 */
#include "Korvane/TTS/LuxTTS/LuxTtsResourceDownloader.h"

#include "Korvane/ModelHub/CacheFolderLock.h"
#include "Korvane/ModelHub/DownloadConfig.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/Repo.h"
#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "Korvane/Shared/CancellationError.h"
#include "Korvane/TTS/LuxTTS/LuxTtsError.h"
#include "Korvane/TTS/Shared/TtsCacheDirectory.h"
#include "platform/foundation/FileContents.h"

namespace korvane {

namespace fs = std::filesystem;
using platform::foundation::itemExists;

namespace {

} // namespace

const AppLogger& LuxTtsResourceDownloader::logger() {
    static const AppLogger instance("LuxTtsResourceDownloader");
    return instance;
}

fs::path LuxTtsResourceDownloader::repositoryDirectory(const fs::path& cacheRoot) {
    return cacheRoot / std::string(folderName(Repo::luxtts));
}

// Used only when the caller names no directory; a directory from the caller is not created here.
fs::path LuxTtsResourceDownloader::defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / modelsSubdirectory;
    if (!itemExists(root)) fs::create_directories(root);
    return root;
}

fs::path LuxTtsResourceDownloader::ensureModels(const std::optional<fs::path>& directory, const std::string& variant,
                                                const DownloadProgressHandler& progressHandler) {
    const fs::path cacheRoot = directory ? *directory : defaultCacheRoot();
    const fs::path repoDirectory = repositoryDirectory(cacheRoot);

    // Taken before the files are tested, so a caller that waited for another's download finds the
    // files and skips its own. It is held until the function returns.
    CacheFolderLock lock(repoDirectory);
    bool complete = true;
    // Only existence is tested, not content. One missing path is enough to request the set, so the
    // search stops there.
    for (const std::string& path : ModelNames::LuxTts::requiredFiles(variant)) {
        if (!itemExists(repoDirectory / path)) {
            complete = false;
            break;
        }
    }
    if (complete) {
        logger().info("LuxTTS assets found in cache at " + repoDirectory.string());
        return repoDirectory;
    }
    logger().info("Downloading LuxTTS CoreML assets (" + variant + "/) from HuggingFace…");
    try {
        ModelHub::download(Repo::luxtts, cacheRoot, variant, {}, DownloadConfig::defaultConfig, progressHandler);
    } catch (const CancellationError&) {
        // Cancellation passes through unchanged, so callers can tell it from a failed download.
        // Handlers are tried in order, so this one must stay ahead of the general one.
        throw;
    } catch (const std::exception& error) {
        throw LuxTtsError::downloadFailed(error.what());
    }
    return repoDirectory;
}

} // namespace korvane
