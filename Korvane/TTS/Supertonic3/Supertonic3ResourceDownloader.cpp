/*
 * Keeps a folder of model and voice files filled from the hub and returns paths into it. Both
 * download methods follow one pattern: work out the repository folder, take its lock, look for the
 * files, and call the hub only when something is absent. The lock is a local that lives until the
 * method returns, so the look and the download form one unit. Errors thrown by the hub call are
 * reworded on the way out.
 */
#include "Korvane/TTS/Supertonic3/Supertonic3ResourceDownloader.h"

#include "Korvane/ModelHub/CacheFolderLock.h"
#include "Korvane/ModelHub/DownloadConfig.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/Repo.h"
#include "Korvane/ModelHub/RetryPolicy.h"
#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "Korvane/TTS/Shared/TtsCacheDirectory.h"
#include "Korvane/TTS/Supertonic3/Supertonic3Error.h"
#include "platform/foundation/DomainError.h"
#include "platform/foundation/FileContents.h"

#include <algorithm>

namespace korvane {

namespace fs = std::filesystem;
using platform::foundation::itemExists;

namespace {

// Without a directory this goes through defaultCacheRoot, which may create folders; a given
// directory is only joined with the folder name.
fs::path supertonicRepository(const std::optional<fs::path>& directory) {
    const fs::path root = directory ? *directory : Supertonic3ResourceDownloader::defaultCacheRoot();
    return root / std::string(folderName(Repo::supertonic3));
}

// The hub's failure as the family reports it; a cancellation is no download
// failure and stays what it is.
[[noreturn]] void rethrowAsDownloadFailure(const std::exception_ptr& error, const std::string& prefix) {
    // The cancellation test has to come first, since the throw below turns whatever is left into
    // downloadFailed.
    if (RetryPolicy::isCancellation(error)) std::rethrow_exception(error);
    throw Supertonic3Error::downloadFailed(prefix + platform::foundation::localizedDescription(error));
}

} // namespace

const AppLogger& Supertonic3ResourceDownloader::logger() {
    static const AppLogger instance("Supertonic3ResourceDownloader");
    return instance;
}

fs::path Supertonic3ResourceDownloader::defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    // create_directories also makes missing parents. Anything already at the path, of whatever
    // kind, skips the creation.
    if (!itemExists(root)) fs::create_directories(root);
    return root;
}

fs::path Supertonic3ResourceDownloader::ensureModels(const std::optional<fs::path>& directory,
                                                     const std::optional<std::string>& veVariant,
                                                     const DownloadProgressHandler& progressHandler,
                                                     std::stop_token stopToken) {
    const fs::path repoDir = supertonicRepository(directory);
    // ModelHub::download is given the parent folder, whereas downloadSubdirectory in
    // downloadVoiceStyle is given the repository folder itself.
    const fs::path root = repoDir.parent_path();
    const auto required =
        ModelNames::Supertonic3::requiredFiles(veVariant ? std::optional<std::string_view>(*veVariant) : std::nullopt);

    // The test and the download run under the folder's lock (which the hub
    // client takes again while it writes), so an overlapping call waits and
    // then finds the files in place. Offline, a reader leaves no lock file
    // behind.
    CacheFolderLock lock(repoDir, stopToken, !ModelHub::offlineMode());
    // One missing item is enough to start the download of the whole set.
    if (std::all_of(required.begin(), required.end(),
                    [&](const std::string& item) { return itemExists(repoDir / item); })) {
        logger().info("Supertonic-3 assets found in cache at " + repoDir.string());
        return repoDir;
    }

    logger().info("Downloading Supertonic-3 CoreML assets from HuggingFace\u2026");
    try {
        ModelHub::download(Repo::supertonic3, root, veVariant, {}, DownloadConfig::defaultConfig, progressHandler,
                           std::nullopt, stopToken);
    } catch (...) {
        rethrowAsDownloadFailure(std::current_exception(), "");
    }
    return repoDir;
}

fs::path Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice voice,
                                                           const std::optional<fs::path>& directory,
                                                           const DownloadProgressHandler& progressHandler,
                                                           std::stop_token stopToken) {
    const fs::path repoDir = supertonicRepository(directory);
    const std::string name(Supertonic3Voices::rawValue(voice));
    const std::string repositoryPath = Supertonic3Voices::fileName(voice);
    const fs::path file = repoDir / repositoryPath;

    // Taken before the look at the file, so that two callers wanting the same voice don't both
    // find it missing and fetch it.
    CacheFolderLock lock(repoDir, stopToken, !ModelHub::offlineMode());
    if (itemExists(file)) {
        logger().info("Supertonic-3 voice " + name + " found in cache");
        return file;
    }

    logger().info("Downloading Supertonic-3 voice " + name + " from HuggingFace\u2026");
    try {
        // The filter answers true for the paths to leave out, so of the whole folder only this
        // voice's file is fetched.
        ModelHub::downloadSubdirectory(
            Repo::supertonic3, "voice_styles", repoDir, DownloadConfig::defaultConfig, progressHandler,
            [&repositoryPath](std::string_view path) { return path != repositoryPath; }, std::nullopt, stopToken);
    } catch (...) {
        rethrowAsDownloadFailure(std::current_exception(), "voice " + name + ": ");
    }
    // The hub call can end without an error and still not have brought the file, for instance when
    // no listed path equals the wanted one. The test stands outside the try, so its message
    // doesn't get the "voice <name>: " prefix as well.
    if (!itemExists(file)) throw Supertonic3Error::downloadFailed("voice " + name + " missing after download");
    return file;
}

Supertonic3VoiceStyle Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice voice,
                                                                    const std::optional<fs::path>& directory,
                                                                    const DownloadProgressHandler& progressHandler,
                                                                    std::stop_token stopToken) {
    // The folder's lock is already released when the file is read, and whatever load throws
    // reaches the caller without being turned into downloadFailed.
    return Supertonic3VoiceStyle::load(downloadVoiceStyle(voice, directory, progressHandler, std::move(stopToken)));
}

} // namespace korvane
