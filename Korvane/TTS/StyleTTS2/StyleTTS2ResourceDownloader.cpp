/*
 * Makes sure that the files StyleTTS2 needs are on disk, and downloads them when they are not. The
 * ensure functions follow one pattern: find the repository folder, take its lock, check for the
 * files and fetch only if something is missing. Download errors are rethrown as
 * StyleTTS2Error::downloadFailed with the original text. The default models, the length buckets,
 * the G2P assets and the lexicon are separate calls, so a caller asks for just the parts it uses.
 */
#include "Korvane/TTS/StyleTTS2/StyleTTS2ResourceDownloader.h"

#include "Korvane/ModelHub/AssetDownloader.h"
#include "Korvane/ModelHub/CacheFolderLock.h"
#include "Korvane/ModelHub/DownloadConfig.h"
#include "Korvane/ModelHub/HFClient.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/ModelRegistry.h"
#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "Korvane/TTS/RaruraVav/Assets/RaruraVavResourceDownloader.h"
#include "Korvane/TTS/Shared/TtsCacheDirectory.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2Error.h"
#include "platform/foundation/DomainError.h"
#include "platform/net/URL.h"

#include <algorithm>
#include <exception>
#include <set>
#include <string>
#include <vector>

namespace korvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view lexiconFileName = "us_lexicon_cache.json";

// A check that fails counts as absent, so it leads to a download attempt and not to an exception.
bool presentAt(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// The default root is worked out only when no directory is given, because doing so can create
// folders on disk.
fs::path modelsRoot(const std::optional<fs::path>& directory) {
    return directory ? *directory : StyleTTS2ResourceDownloader::defaultCacheRoot();
}

// Only meaningful inside a catch block, where there is a current exception to describe.
std::string currentErrorText() {
    return platform::foundation::localizedDescription(std::current_exception());
}

// A reader in offline mode leaves nothing behind, not even a lock file.
bool createsLockFiles() {
    return !ModelHub::offlineMode();
}

} // namespace

const AppLogger& StyleTTS2ResourceDownloader::logger() {
    static const AppLogger instance("StyleTTS2ResourceDownloader");
    return instance;
}

fs::path StyleTTS2ResourceDownloader::defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    if (!presentAt(root)) fs::create_directories(root);
    return root;
}

// The hub is given the models root and not the repository folder, because it appends that folder
// name itself. Passing the folder would nest the files one level too deep.
void StyleTTS2ResourceDownloader::ensureG2PAssets(const std::optional<fs::path>& directory,
                                                  const DownloadProgressHandler& progressHandler) {
    const fs::path root = modelsRoot(directory);
    const fs::path folder = root / std::string(folderName(Repo::kokoro));
    // Taken before the check and held until the function returns, so that the check and the
    // download happen under the same lock.
    CacheFolderLock lock(folder, {}, createsLockFiles());
    const auto& names = ModelNames::G2P::requiredModels();
    if (std::all_of(names.begin(), names.end(), [&](const std::string& name) { return presentAt(folder / name); }))
        return;
    logger().info("Downloading kokoro G2P CoreML assets (g2p-only variant) from HuggingFace\u2026");
    try {
        ModelHub::download(Repo::kokoro, root, std::string("g2p-only"), {}, DownloadConfig::defaultConfig,
                           progressHandler);
    } catch (...) {
        throw StyleTTS2Error::downloadFailed("kokoro G2P assets: " + currentErrorText());
    }
}

// Returns the folder that holds the lexicon, not the path of the file. Creating the folder stands
// outside the try block, so a file system error there reaches the caller unchanged.
fs::path StyleTTS2ResourceDownloader::ensureLexiconCache(const std::optional<fs::path>& directory) {
    const fs::path folder = modelsRoot(directory) / std::string(folderName(Repo::kokoro));
    fs::create_directories(folder);
    const fs::path file = folder / lexiconFileName;
    CacheFolderLock lock(folder, {}, createsLockFiles());
    if (presentAt(file)) return folder;
    try {
        const std::string address = RaruraVavResourceDownloader::downloadAddress(Repo::kokoro, lexiconFileName);
        const auto url = platform::net::URL::parse(address);
        // Thrown inside the try block on purpose of the catch below, so a bad address also arrives
        // as downloadFailed with the file name in front.
        if (!url) throw ModelRegistry::Error::invalidURL(address);
        AssetDownloader::ensure({std::string(lexiconFileName), *url, file, true,
                                 AssetDownloader::TransferModeData{AssetDownloader::defaultDataWriter}},
                                HFClient::session(), logger());
    } catch (...) {
        throw StyleTTS2Error::downloadFailed(std::string(lexiconFileName) + ": " + currentErrorText());
    }
    return folder;
}

// Returns the repository folder, which the model store keeps and later passes to ensureBucket().
// One missing file is enough to start the download. No variant is named here, whereas
// ensureBucket() asks for one such as "t128".
fs::path StyleTTS2ResourceDownloader::ensureDefaultModels(const std::optional<fs::path>& directory,
                                                          const DownloadProgressHandler& progressHandler) {
    const fs::path root = modelsRoot(directory);
    const fs::path folder = root / std::string(folderName(Repo::styletts2));
    CacheFolderLock lock(folder, {}, createsLockFiles());
    const auto& names = ModelNames::StyleTTS2::requiredModels();
    if (std::all_of(names.begin(), names.end(), [&](const std::string& name) { return presentAt(folder / name); })) {
        logger().info("StyleTTS2 default models found in cache at " + folder.string());
        return folder;
    }
    logger().info("Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace\u2026");
    try {
        ModelHub::download(Repo::styletts2, root, std::nullopt, {}, DownloadConfig::defaultConfig, progressHandler);
    } catch (...) {
        throw StyleTTS2Error::downloadFailed(currentErrorText());
    }
    return folder;
}

void StyleTTS2ResourceDownloader::ensureBucket(int forT, const fs::path& in) {
    const std::set<std::string> names = ModelNames::StyleTTS2::bucketModels(forT);
    // An unknown bucket is refused before the lock is taken or the network is used.
    if (names.empty()) throw StyleTTS2Error::noBucketAvailable(forT);

    CacheFolderLock lock(in, {}, createsLockFiles());
    // The count serves both the early return and the log line; the download itself is asked for by
    // variant and not by missing file.
    const auto missing =
        std::count_if(names.begin(), names.end(), [&](const std::string& name) { return !presentAt(in / name); });
    if (missing == 0) return;
    logger().info("Fetching StyleTTS2 bucket T=" + std::to_string(forT) + " (" + std::to_string(missing) + " bundles)");

    // The hub puts the files into <root>/<repository folder>, so the root is
    // the folder without the components of that folder name.
    fs::path root = in.has_filename() ? in : in.parent_path();
    const std::string repositoryFolder(folderName(Repo::styletts2));
    // One level is removed for each part of the folder name. For a name of the form "a/b" there is
    // one slash, so two levels go and "/m/a/b" becomes "/m". A trailing slash on the input was
    // dropped above, since it would otherwise use up one of these steps.
    const auto components = 1 + std::count(repositoryFolder.begin(), repositoryFolder.end(), '/');
    for (long i = 0; i < components; ++i) root = root.parent_path();
    try {
        ModelHub::download(Repo::styletts2, root, "t" + std::to_string(forT), {}, DownloadConfig::defaultConfig);
    } catch (...) {
        // Naming the bucket tells this failure apart from one of the default models, which carries
        // only the original text.
        throw StyleTTS2Error::downloadFailed("bucket T=" + std::to_string(forT) + " \u2014 " + currentErrorText());
    }
}

} // namespace korvane
