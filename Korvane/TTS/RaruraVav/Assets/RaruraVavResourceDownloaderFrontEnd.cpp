// The front-end assets of the Kokoro downloader: pinyin dictionaries,
// segmentation tables, polyphone model files, Japanese dictionaries,
// lexicon caches and the grapheme-to-phoneme models.
#include "Korvane/TTS/RaruraVav/Assets/RaruraVavResourceDownloader.h"

#include "Korvane/ModelHub/AssetDownloader.h"
#include "Korvane/ModelHub/CacheFolderLock.h"
#include "Korvane/ModelHub/DownloadConfig.h"
#include "Korvane/ModelHub/HFClient.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/ModelRegistry.h"
#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "Korvane/TTS/RaruraVav/G2P/Japanese/JapaneseMecabDictionary.h"
#include "Korvane/TTS/RaruraVav/RaruraVavConstants.h"
#include "platform/foundation/DomainError.h"
#include "platform/foundation/FileContents.h"
#include "platform/net/URL.h"
#include "platform/net/URLRequest.h"

#include <algorithm>

namespace korvane {

namespace fs = std::filesystem;
using platform::foundation::itemExists;
using Constants = RaruraVavConstants;

namespace {

// Holds the same values as modelDownloadConfig in the main downloader source. The two are
// separate, so a change to one does not reach the other.
DownloadConfig hubConfig() {
    DownloadConfig config = DownloadConfig::defaultConfig;
    config.timeout = 1800;
    config.minStallBytes = 1048576;
    config.stallWindow = 120;
    config.maxConcurrentFiles = 4;
    return config;
}

// Takes the repository as text, unlike downloadAddress, because the front-end repository is a
// plain constant and not a Repo value.
std::string assetAddress(std::string_view repoPath, std::string_view path) {
    return ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(repoPath) + "/resolve/main/" + std::string(path);
}

// Turns an unparsable address into an exception that carries the offending text, so callers can
// use the result without a test.
platform::net::URL parsedAddress(const std::string& text) {
    auto url = platform::net::URL::parse(text);
    if (!url) throw ModelRegistry::Error::invalidURL(text);
    return *url;
}

// The shared kokoro folder, whichever variant is in use. The path is only computed, so callers
// that write there create it first.
fs::path kokoroDirectory(const std::optional<fs::path>& directory) {
    return RaruraVavResourceDownloader::modelsDirectory(directory) / std::string(folderName(Repo::kokoro));
}

// One plain GET of `remotePath` in the front-end repository, written
// atomically to `local`; every failure is thrown.
void directFetch(const std::string& remotePath, const fs::path& local, const std::string& description) {
    std::string address = assetAddress(Constants::g2pRemoteRepo, remotePath);
    auto url = parsedAddress(address);
    RaruraVavResourceDownloader::logger().debug("Fetching " + description + " from " + address);
    auto answer = HFClient::session().data(platform::net::URLRequest(url));
    int status = answer.response.statusCode;
    // The status is checked before anything is written. Otherwise the body of an error answer
    // would sit at the local path, and later calls, which test only for presence, would take it
    // for the asset.
    if (status < 200 || status > 299) throw AssetDownloader::Error::invalidResponse(description, status);
    AssetDownloader::defaultDataWriter(answer.data, local);
    RaruraVavResourceDownloader::logger().info("Cached " + local.filename().string() + " (" +
                                               std::to_string(answer.data.size() / 1024) + " KB)");
}

} // namespace

// Paths are relative to the bundle folder, and two of them lie in subfolders.
// ensureMultilingualG2PAssets needs all of them present before it counts a bundle as complete.
const std::vector<std::string>& RaruraVavResourceDownloader::compiledBundleFiles() {
    static const std::vector<std::string> files = {"coremldata.bin", "model.mil", "metadata.json", "weights/weight.bin",
                                                   "analytics/coremldata.bin"};
    return files;
}

// Both dictionaries are required, so a failed fetch is thrown to the caller. Files fetched before
// the failure stay in the folder, and the next call asks only for those still missing.
fs::path RaruraVavResourceDownloader::ensureMandarinG2P(const fs::path& repoDirectory, const DownloadProgressHandler&) {
    fs::path folder = repoDirectory / Constants::g2pSubdir;
    // The folder is made before the lock on it is taken.
    if (!itemExists(folder)) fs::create_directories(folder);
    // Overlapping calls for one folder fetch each file once.
    CacheFolderLock lock(folder);
    for (std::string_view name : {Constants::g2pPinyinPhrasesFile, Constants::g2pPinyinSingleFile}) {
        // Tested under the lock, so a call that waited finds the files the earlier call fetched
        // and skips them.
        if (itemExists(folder / name)) continue;
        logger().info("Downloading Mandarin G2P asset '" + std::string(name) + "' from " +
                      std::string(Constants::g2pRemoteRepo) + "/" + std::string(Constants::g2pRemoteSubdir) + "/...");
        directFetch(std::string(Constants::g2pRemoteSubdir) + "/" + std::string(name), folder / name,
                    "Mandarin G2P asset " + std::string(name));
    }
    return folder;
}

// Uses the same folder, and so the same lock, as the pinyin dictionaries. A folder that cannot be
// created or a file that cannot be fetched gives an empty result with a warning, so the caller can
// go on without these tables.
std::optional<fs::path> RaruraVavResourceDownloader::ensureMandarinJiebaHmm(const fs::path& repoDirectory) {
    fs::path folder = repoDirectory / Constants::g2pSubdir;
    try {
        if (!itemExists(folder)) fs::create_directories(folder);
    } catch (const std::exception& error) {
        logger().warning("Could not create jieba HMM cache dir: " + std::string(error.what()));
        return std::nullopt;
    }
    CacheFolderLock lock(folder);
    for (std::string_view name :
         {Constants::jiebaHmmStartFile, Constants::jiebaHmmTransFile, Constants::jiebaHmmEmitFile}) {
        if (itemExists(folder / name)) continue;
        logger().info("Downloading jieba HMM asset '" + std::string(name) + "' from " +
                      std::string(Constants::g2pRemoteRepo) + "/" + std::string(Constants::g2pRemoteSubdir) + "/...");
        try {
            directFetch(std::string(Constants::g2pRemoteSubdir) + "/" + std::string(name), folder / name,
                        "jieba HMM asset " + std::string(name));
        } catch (...) {
            logger().warning("Jieba HMM asset '" + std::string(name) + "' unavailable (" +
                             platform::foundation::localizedDescription(std::current_exception()) +
                             "); HMM segmentation disabled.");
            // The first failure ends the loop, because the folder is returned only when all three
            // tables are there. Tables already fetched stay for the next attempt.
            return std::nullopt;
        }
    }
    return folder;
}

// Two conditions must hold for a result: the two side files are present or can be fetched, and the
// model bundle is already on disk.
std::optional<fs::path> RaruraVavResourceDownloader::ensureMandarinG2pw(const fs::path& repoDirectory) {
    fs::path folder = repoDirectory / Constants::g2pwSubdir;
    try {
        if (!itemExists(folder)) fs::create_directories(folder);
    } catch (const std::exception& error) {
        logger().info("g2pW assets unavailable (could not create cache dir: " + std::string(error.what()) + ")");
        return std::nullopt;
    }
    CacheFolderLock lock(folder);
    for (std::string_view name : {Constants::g2pwVocabFile, Constants::g2pwPolyphonicCharsFile}) {
        if (itemExists(folder / name)) continue;
        try {
            directFetch(std::string(Constants::g2pwRemoteSubdir) + "/" + std::string(name), folder / name,
                        "Mandarin g2pW asset " + std::string(name));
        } catch (...) {
            logger().info("g2pW asset '" + std::string(name) + "' unavailable (" +
                          platform::foundation::localizedDescription(std::current_exception()) +
                          ") — Mandarin G2P will run dict-only");
            // Without this side file the model is not offered at all, even when its bundle is
            // present.
            return std::nullopt;
        }
    }
    // The bundle is only looked for and not fetched here, so it must have been put in this folder
    // beforehand. The side files may download well and the result still be empty.
    fs::path bundle = folder / Constants::g2pwModelBundle;
    if (!itemExists(bundle)) {
        logger().info("g2pW CoreML bundle missing at " + bundle.string() + " — Mandarin G2P will run dict-only");
        return std::nullopt;
    }
    return folder;
}

// Goes further than the other asset methods: a cached file must also pass validation, not just
// exist. Failures to fetch are thrown, since the caller gets no empty result to fall back on.
fs::path RaruraVavResourceDownloader::ensureJapaneseG2P(const fs::path& repoDirectory) {
    fs::path folder = repoDirectory / Constants::g2pSubdir;
    if (!itemExists(folder)) fs::create_directories(folder);
    CacheFolderLock lock(folder);
    for (std::string_view view : Constants::japaneseG2PFiles) {
        std::string name(view);
        fs::path local = folder / name;
        if (itemExists(local)) {
            try {
                JapaneseMecabDictionary::validateAsset(name, local);
                // Reached only when validation did not throw, so a good cached file costs no
                // download.
                continue;
            } catch (const std::exception& error) {
                logger().warning("Cached Japanese G2P asset '" + name + "' rejected (" + error.what() +
                                 "); re-downloading");
                std::error_code ignored;
                // The rejected file is cleared away before the fetch so that it is not still at
                // the path when the downloader gets there. An error from the removal is ignored
                // and the download is tried anyway.
                fs::remove_all(local, ignored);
            }
        }
        logger().info("Downloading Japanese G2P asset '" + name + "' from " + std::string(Constants::g2pRemoteRepo) +
                      "/" + std::string(Constants::japaneseG2PRemoteSubdir) + "/...");
        auto url = parsedAddress(
            assetAddress(Constants::g2pRemoteRepo, std::string(Constants::japaneseG2PRemoteSubdir) + "/" + name));
        AssetDownloader::ensure({"Japanese G2P asset " + name, url, local, true,
                                 AssetDownloader::TransferModeFile{AssetDownloader::defaultFileMover}},
                                HFClient::session(), logger());
    }
    return folder;
}

fs::path RaruraVavResourceDownloader::ensureLexiconCache(const std::string& fileName,
                                                         const std::optional<fs::path>& directory) {
    fs::path folder = kokoroDirectory(directory);
    fs::create_directories(folder);
    fs::path file = folder / fileName;
    // Tested before the lock is taken, so a cached lexicon is returned without waiting for other
    // downloads into this shared folder.
    if (itemExists(file)) return file;
    CacheFolderLock lock(folder);
    auto url = parsedAddress(assetAddress(remotePath(Repo::kokoro), fileName));
    AssetDownloader::ensure(
        {fileName, url, file, true, AssetDownloader::TransferModeData{AssetDownloader::defaultDataWriter}},
        HFClient::session(), logger());
    return file;
}

// Asks for one file, chosen by dialect, but returns the folder that holds it. With british set
// that file is "gb_lexicon_cache.json", otherwise "us_lexicon_cache.json".
std::optional<fs::path> RaruraVavResourceDownloader::ensureEnglishLexicon(const std::optional<fs::path>& directory,
                                                                          bool british) {
    try {
        ensureLexiconCache(british ? "gb_lexicon_cache.json" : "us_lexicon_cache.json", directory);
        return kokoroDirectory(directory);
    } catch (...) {
        // The lexicon is optional, so whatever went wrong is logged and becomes an empty result.
        logger().warning("English lexicon cache unavailable (" +
                         platform::foundation::localizedDescription(std::current_exception()) +
                         ") — falling back to BART G2P only");
        return std::nullopt;
    }
}

void RaruraVavResourceDownloader::ensureG2PAssets(const std::optional<fs::path>& directory,
                                                  const DownloadProgressHandler& progressHandler) {
    fs::path models = modelsDirectory(directory);
    // The same path kokoroDirectory gives. It is built by hand because the download below needs
    // the parent folder as well.
    fs::path folder = models / std::string(folderName(Repo::kokoro));
    // The folder is shared with the other families, which fetch into it
    // under its lock; offline, nothing is left behind for the lock.
    CacheFolderLock lock(folder, {}, !ModelHub::offlineMode());
    const auto& names = ModelNames::G2P::requiredModels();
    // Runs under the lock, so a call that waited for another download returns here without
    // starting its own. A single missing name leads to the download.
    if (std::all_of(names.begin(), names.end(), [&](const std::string& name) { return itemExists(folder / name); }))
        return;
    logger().info("Downloading shared kokoro G2P assets from HuggingFace...");
    ModelHub::download(Repo::kokoro, models, std::string("g2p-only"), {}, hubConfig(), progressHandler);
}

// Handles the bundles one at a time. If a download throws, the bundles completed before it stay on
// disk and are passed over by the next call.
void RaruraVavResourceDownloader::ensureMultilingualG2PAssets(const std::optional<fs::path>& directory,
                                                              const DownloadProgressHandler& progressHandler) {
    fs::path folder = kokoroDirectory(directory);
    const auto& names = ModelNames::MultilingualG2P::requiredModels(); // a set: ascending order
    for (const auto& bundle : names) {
        const auto& entries = compiledBundleFiles();
        // A bundle is a folder, so its mere existence proves little. One that holds "model.mil"
        // but lacks "weights/weight.bin" is downloaded again.
        if (std::all_of(entries.begin(), entries.end(),
                        [&](const std::string& entry) { return itemExists(folder / bundle / entry); }))
            continue;
        logger().info("Downloading " + bundle + " from HuggingFace...");
        // This call is given the kokoro folder itself, while ModelHub::download in ensureG2PAssets
        // is given the folder above it.
        ModelHub::downloadSubdirectory(Repo::kokoro, bundle, folder, hubConfig(), progressHandler);
    }
}

} // namespace korvane
