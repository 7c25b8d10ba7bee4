/*
 * Fills a local folder with the model files and voice packs of a speech variant and hands back
 * paths into it. Both entry points take the repository folder's lock before they look at the disk,
 * so a caller that had to wait sees what the one before it wrote. Models are judged by presence
 * alone, voice packs by exact byte size. A voice is sought in the cache, then as a binary file,
 * then for some variants as JSON that is converted to the same binary form.
 */
#include "Korvane/TTS/RaruraVav/Assets/RaruraVavResourceDownloader.h"

#include "Korvane/ModelHub/AssetDownloader.h"
#include "Korvane/ModelHub/CacheFolderLock.h"
#include "Korvane/ModelHub/DownloadConfig.h"
#include "Korvane/ModelHub/HFClient.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/ModelRegistry.h"
#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "Korvane/TTS/RaruraVav/Assets/RaruraVavModelCacheMigration.h"
#include "Korvane/TTS/RaruraVav/Assets/RaruraVavVoicePack.h"
#include "Korvane/TTS/RaruraVav/RaruraVavConstants.h"
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"
#include "Korvane/TTS/Shared/TtsCacheDirectory.h"
#include "platform/foundation/FileContents.h"
#include "platform/net/URL.h"
#include "platform/net/URLRequest.h"
#include "platform/unicode/UnicodeText.h"

#include <set>

namespace korvane {

namespace fs = std::filesystem;

namespace {

// The first factor is widened before multiplying, so the whole product is computed in the type
// that file_size returns. A cached file and a fetched body are both held to this size.
constexpr std::uintmax_t voicePackBytes =
    std::uintmax_t(RaruraVavConstants::voicePackRows) * RaruraVavConstants::voicePackCols * sizeof(float);

// Variants other than Mandarin and Japanese share the default set, so a new variant lands there
// unless it gets a case of its own.
std::set<std::string> requiredNames(RaruraVavVariant variant) {
    switch (variant) {
    case RaruraVavVariant::mandarin:
        return ModelNames::RaruraVav::requiredModelsZh();
    case RaruraVavVariant::japanese:
        return ModelNames::RaruraVav::requiredModelsJa();
    default:
        return ModelNames::RaruraVav::requiredModels();
    }
}

// Changes a copy, so the shared default configuration stays as it is for other downloads.
DownloadConfig modelDownloadConfig() {
    DownloadConfig config = DownloadConfig::defaultConfig;
    config.timeout = 1800;
    config.minStallBytes = 1048576;
    config.stallWindow = 120;
    config.maxConcurrentFiles = 4;
    return config;
}

// One plain GET: the body of a 2xx answer, or nothing on any failure.
std::optional<std::string> plainFetch(const platform::net::URL& url) {
    try {
        auto answer = HFClient::session().data(platform::net::URLRequest(url));
        // A 2xx answer with an empty body still passes here, so callers must check the content
        // themselves.
        if (answer.response.statusCode < 200 || answer.response.statusCode > 299) return std::nullopt;
        return std::move(answer.data);
    } catch (...) {
        // Exceptions become an empty result so that ensureVoicePack can go on to its next source
        // instead of stopping.
        return std::nullopt;
    }
}

} // namespace

const AppLogger& RaruraVavResourceDownloader::logger() {
    static const AppLogger instance(AppLogger::defaultSubsystem(), "RaruraVavResourceDownloader");
    return instance;
}

fs::path RaruraVavResourceDownloader::modelsDirectory(const std::optional<fs::path>& directory) {
    // A given folder is returned as it stands and is not created here.
    if (directory) return *directory;
    return TtsCacheDirectory::ensure() / modelsSubdirectory;
}

fs::path RaruraVavResourceDownloader::repositoryDirectory(RaruraVavVariant variant,
                                                          const std::optional<fs::path>& directory) {
    return modelsDirectory(directory) / std::string(folderName(RaruraVavVariants::repo(variant)));
}

// The parts are joined without any escaping. For the path "voices/x.json" the address ends in
// "/resolve/main/voices/x.json".
std::string RaruraVavResourceDownloader::downloadAddress(Repo repo, std::string_view path) {
    return ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(remotePath(repo)) + "/resolve/main/" +
           std::string(path);
}

fs::path RaruraVavResourceDownloader::ensureModels(RaruraVavVariant variant, const std::optional<fs::path>& directory,
                                                   const DownloadProgressHandler& progressHandler) {
    auto models = modelsDirectory(directory);
    // The folder is already resolved, so passing it on makes modelsDirectory return it unchanged
    // and both paths share one root.
    auto repoDirectory = repositoryDirectory(variant, models);
    Repo repo = RaruraVavVariants::repo(variant);
    std::string rawValue(RaruraVavVariants::rawValue(variant));

    // The test and the download happen under the folder's lock, so that
    // overlapping calls for one variant (in this process or another) fetch
    // each file once; the repair takes the same lock, which this thread may.
    CacheFolderLock lock(repoDirectory);
    // The repair must come before the presence test, because the test has to judge the folder as
    // the repair leaves it.
    RaruraVavModelCacheMigrationCoordinator::shared().repairIfNeeded(repo, models, repoDirectory, progressHandler);

    // One missing name is enough to start the download for the whole repository, so the loop stops
    // at the first.
    bool complete = true;
    for (const auto& name : requiredNames(variant)) {
        if (!platform::foundation::itemExists(repoDirectory / name)) {
            complete = false;
            break;
        }
    }
    if (complete) {
        logger().info("Kokoro CoreML models (" + rawValue + ") found in cache at " + repoDirectory.string());
        return repoDirectory;
    }
    logger().info("Downloading Kokoro CoreML models (" + rawValue + ") from HuggingFace...");
    // The download is given the models folder, the parent of the repository folder that is locked
    // and returned.
    ModelHub::download(repo, models, std::nullopt, {}, modelDownloadConfig(), progressHandler);
    return repoDirectory;
}

// Walks the name scalar by scalar. A combining mark stays only when the scalar before it was kept,
// so a mark never attaches itself to a different letter once its own base is dropped. Slashes and
// dots fall out, so the result adds no folder levels to a path: "../x_1" becomes "x_1".
std::string RaruraVavResourceDownloader::cleanedVoiceName(std::string_view voice) {
    std::u32string kept;
    bool previousKept = false;
    for (char32_t scalar : platform::unicode::unicodeScalars(voice)) {
        bool keep = scalar == U'_' ||
                    (platform::unicode::isAlphanumeric(scalar) && (!platform::unicode::isMark(scalar) || previousKept));
        if (keep) kept.push_back(scalar);
        previousKept = keep;
    }
    return platform::unicode::fromScalars(kept);
}

fs::path RaruraVavResourceDownloader::ensureVoicePack(const std::string& voice, const fs::path& repoDirectory,
                                                      RaruraVavVariant variant) {
    std::string name = cleanedVoiceName(voice);
    if (name.empty()) throw RaruraVavError::downloadFailed("Invalid voice name: " + voice);

    // The same relative path serves the disk and the address, so the local layout mirrors the
    // repository's.
    std::string relative = RaruraVavVariants::useVoicesSubdir(variant) ? "voices/" + name + ".bin" : name + ".bin";
    fs::path local = repoDirectory / relative;
    std::string rawValue(RaruraVavVariants::rawValue(variant));

    // Overlapping calls for one folder test and fetch one after another, so
    // a voice is fetched once.
    CacheFolderLock lock(repoDirectory);

    // A file of any other size is a torn or foreign write that would fail
    // every load; it is fetched again rather than handed out.
    std::error_code sizeError;
    // The error_code overload reports a missing file as an error instead of throwing, and that
    // simply leads on to the download.
    auto size = fs::file_size(local, sizeError);
    if (!sizeError && size == voicePackBytes) return local;
    fs::create_directories(local.parent_path());

    logger().info("Downloading voice pack '" + name + "' (" + rawValue + ") from HuggingFace...");
    Repo repo = RaruraVavVariants::repo(variant);
    auto sub = subPath(repo);
    // Some repositories keep the variant's files in a subfolder, which belongs in the address but
    // not in the local path.
    std::string binaryAddress = downloadAddress(repo, sub ? std::string(*sub) + "/" + relative : relative);
    if (auto url = platform::net::URL::parse(binaryAddress)) {
        logger().debug("Fetching " + name + " voice pack from " + binaryAddress);
        auto body = plainFetch(*url);
        // A body of the wrong length is not written. Control then falls through to the JSON form
        // or to the final error.
        if (body && body->size() == voicePackBytes) {
            AssetDownloader::defaultDataWriter(*body, local);
            logger().info("Downloaded voice pack '" + name + "' (" + std::to_string(body->size() / 1024) + " KB)");
            return local;
        }
    }

    // Only variants that keep voices directly in the repository folder have this second source.
    if (!RaruraVavVariants::useVoicesSubdir(variant)) {
        std::string jsonAddress = downloadAddress(repo, "voices/" + name + ".json");
        if (auto url = platform::net::URL::parse(jsonAddress)) {
            logger().debug("Fetching " + name + " voice pack (json) from " + jsonAddress);
            if (auto body = plainFetch(*url)) {
                std::optional<RaruraVavVoicePack> pack;
                try {
                    pack = RaruraVavVoicePack::loadFromJSON(*body);
                } catch (...) {
                }
                if (pack) {
                    // The converted pack has the same size as a binary download, so the next call
                    // accepts it as a cached file.
                    AssetDownloader::defaultDataWriter(pack->binaryData(), local);
                    logger().info("Converted voice pack '" + name + "' from voices/" + name + ".json (" +
                                  std::to_string(body->size() / 1024) + " KB → 510 KB)");
                    return local;
                }
            }
        }
    }
    // Failed fetches, unusable bodies and addresses that do not parse all end here. The error
    // carries the name as the caller gave it, not the cleaned one.
    throw RaruraVavError::voiceNotFound(voice, variant, RaruraVavVariants::knownVoices(variant));
}

} // namespace korvane
