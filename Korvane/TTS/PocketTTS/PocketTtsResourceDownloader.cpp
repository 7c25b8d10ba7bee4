/*
 * Puts the models, constants, voices and Mimi encoders of PocketTTS language packs on disk,
 * fetching only what is missing. Whole folders go through ModelHub, single files through one plain
 * GET, and both land under the same repository folder. Preparing a pack yields its language
 * folder, which the voice lookup then needs as its root. The state shared between calls is the
 * disk itself: an item that is present is taken as it stands, except the per-language encoder,
 * whose files are checked for completeness. Failures of the main models, a voice or the shared
 * encoder reach the caller, while optional extras are logged and passed over.
 */
#include "Korvane/TTS/PocketTTS/PocketTtsResourceDownloader.h"

#include "Korvane/ModelHub/AssetDownloader.h"
#include "Korvane/ModelHub/CacheFolderLock.h"
#include "Korvane/ModelHub/DownloadConfig.h"
#include "Korvane/ModelHub/HFClient.h"
#include "Korvane/ModelHub/ModelCache.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/ModelRegistry.h"
#include "Korvane/ModelHub/Repo.h"
#include "Korvane/ModelHub/RetryPolicy.h"
#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "Korvane/TTS/PocketTTS/PocketTtsComputeUnits.h"
#include "Korvane/TTS/PocketTTS/PocketTtsConstants.h"
#include "Korvane/TTS/PocketTTS/PocketTtsConstantsLoader.h"
#include "Korvane/TTS/Shared/TtsCacheDirectory.h"
#include "platform/foundation/FileContents.h"
#include "platform/net/URL.h"
#include "platform/net/URLRequest.h"

namespace korvane {

namespace fs = std::filesystem;
using platform::foundation::itemExists;
namespace Names = ModelNames::PocketTTS;

namespace {

std::string raw(PocketTtsLanguage language) {
    return std::string(PocketTtsLanguages::rawValue(language));
}

// The languages whose packs come with the voice-cloning projection files.
bool hasVoiceCloningExtras(PocketTtsLanguage language) {
    // A language not listed falls to false, so a newly added one gets no projection files until it
    // has a case here.
    switch (language) {
    case PocketTtsLanguage::english:
    case PocketTtsLanguage::french24L:
    case PocketTtsLanguage::german24L:
    case PocketTtsLanguage::italian24L:
    case PocketTtsLanguage::portuguese24L:
    case PocketTtsLanguage::spanish24L:
        return true;
    default:
        return false;
    }
}

// An exception_ptr can't be read directly, so it is thrown again and caught to reach its message.
// The pointer must not be null; callers take it from inside a catch block.
std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return caught.what();
    } catch (...) {
        return "unknown error";
    }
}

// Turns an address that doesn't parse into an exception, so callers always hold a usable URL.
platform::net::URL urlFor(const std::string& address) {
    auto url = platform::net::URL::parse(address);
    if (!url) throw ModelRegistry::Error::invalidURL(address);
    return *url;
}

// One GET without retry; the body of a 2xx answer.
std::string fetchBody(const platform::net::URL& url, const std::string& description, std::stop_token stopToken) {
    auto answer = HFClient::session().data(platform::net::URLRequest(url), std::move(stopToken));
    int status = answer.response.statusCode;
    // Any status outside 200 to 299 throws before the body is returned, so the text of an error
    // page, such as that of a 404, never ends up on disk as a model file.
    if (status < 200 || status > 299) throw AssetDownloader::Error::invalidResponse(description, status);
    // The body is a member of the answer, which a plain return would copy; the move avoids
    // duplicating a large download.
    return std::move(answer.data);
}

// The shared single-file pattern: nothing when the target exists, else one
// GET written atomically; returns the byte count written.
std::optional<std::size_t> fetchSingleFile(const fs::path& target, const std::string& repositoryPath,
                                           const std::string& description, const std::string& fetchLine,
                                           std::stop_token stopToken) {
    // An absent result means that nothing was fetched, which differs from 0, the count for an
    // empty body. Callers use this to log only real writes.
    if (itemExists(target)) return std::nullopt;
    // The write below needs this folder; one that already exists is not an error.
    fs::create_directories(target.parent_path());
    const std::string address = PocketTtsResourceDownloader::downloadAddress(repositoryPath);
    auto url = urlFor(address);
    PocketTtsResourceDownloader::logger().debug(fetchLine + " from " + address);
    std::string body = fetchBody(url, description, std::move(stopToken));
    AssetDownloader::defaultDataWriter(body, target);
    return body.size();
}

DownloadConfig packDownloadConfig() {
    return DownloadConfig::defaultConfig;
}

} // namespace

const AppLogger& PocketTtsResourceDownloader::logger() {
    static const AppLogger instance("PocketTtsResourceDownloader");
    return instance;
}

// The cache folder is asked for only when the caller gives no directory. The same subfolders
// follow in both cases, so all packs and the shared encoder files sit under one repository folder.
fs::path PocketTtsResourceDownloader::repositoryDirectory(const std::optional<fs::path>& directory) {
    fs::path root = directory ? *directory : TtsCacheDirectory::ensure();
    return root / std::string(PocketTtsConstants::defaultModelsSubdirectory) / std::string(folderName(Repo::pocketTts));
}

// The path is joined as given and must therefore be relative to the repository root with no
// leading slash. Files are taken from the "main" branch.
std::string PocketTtsResourceDownloader::downloadAddress(std::string_view repositoryPath) {
    return ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(remotePath(Repo::pocketTts)) + "/resolve/main/" +
           std::string(repositoryPath);
}

// Returns the language folder once the pack is there. A cached pack gets only its missing extras,
// each of which may fail without failing the call; otherwise the folder is downloaded, and errors
// from that download reach the caller.
fs::path PocketTtsResourceDownloader::ensureModels(PocketTtsLanguage language, const std::optional<fs::path>& directory,
                                                   PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                                   const DownloadProgressHandler& progressHandler,
                                                   std::stop_token stopToken) {
    const fs::path repoDir = repositoryDirectory(directory);
    const std::string folder = PocketTtsLanguages::repoSubdirectory(language);
    const fs::path languageRoot = repoDir / folder;
    const std::set<std::string> required = Names::requiredModels(precision, placement);
    const std::string label = raw(language) + " (" + std::string(caseName(precision)) + ")";

    // The test of the cache, the download and the backfills run under the
    // pack folder's lock: an overlapping call (here or in another process)
    // waits and then finds the files in place instead of fetching them too.
    CacheFolderLock lock(languageRoot, stopToken);

    // One missing item is enough to take the download path: with three of four present, the pack
    // counts as not cached. Only existence is tested, not content.
    bool cached = true;
    for (const std::string& item : required)
        if (!itemExists(languageRoot / item)) cached = false;

    if (cached) {
        logger().info("PocketTTS " + label + " models found in cache");
        removeUnusedFlowlmVariant(languageRoot, precision);
        // A failed backfill must not make a cached pack unusable, for instance without a network,
        // so it ends as a warning.
        try {
            ensureBosBeforeVoice(language, languageRoot, stopToken);
        } catch (...) {
            logger().warning("Failed to backfill bos_before_voice.bin for " + raw(language) + ": " +
                             errorText(std::current_exception()) +
                             ". Cloned-voice v1 prefill will fail until this file is available; shipped snapshot "
                             "voices are unaffected.");
        }
        // The weight belongs to one language and goes into its folder; the pseudo-inverse is
        // shared and goes into the repository folder, hence the different arguments.
        if (hasVoiceCloningExtras(language)) {
            ensureSpeakerProjWeight(language, languageRoot, stopToken);
            tryEnsureEncoderRecoverPinv(repoDir, stopToken);
        }
        return languageRoot;
    }

    logger().info("Downloading PocketTTS " + label + " language pack from HuggingFace (" + folder + ")...");
    // The filter holds the required set by reference; the set is a local of this method and so
    // outlives the call.
    ModelHub::downloadSubdirectory(
        Repo::pocketTts, folder, repoDir, packDownloadConfig(), progressHandler,
        [&required](std::string_view path) { return shouldSkipAsset(path, required); }, std::nullopt, stopToken);
    // The filter only limits what is fetched. A variant left by an earlier call with another
    // precision is still on disk and has to be removed here.
    removeUnusedFlowlmVariant(languageRoot, precision);

    // Tested after the download, so a file the user has installed by hand satisfies it too. The
    // message gives the full path where it is expected.
    if (placement == PocketTtsModelPlacement::aneState && !itemExists(languageRoot / Names::pocketStateFile))
        throw PocketTTSError::modelNotFound(
            std::string(Names::pocketStateFile) +
            " is required for the `.aneState` placement but is not published upstream. Install the Trial 23 "
            "multifunction artifact (built by the PocketTTS state-model conversion scripts, "
            "pocket_flowlm_mf_state.mlmodelc) at " +
            (languageRoot / Names::pocketStateFile).string() + ".");

    // The speaker weight is not asked for here, because it lies in the language folder that was
    // just downloaded. The pseudo-inverse lies outside that folder and needs its own fetch.
    if (hasVoiceCloningExtras(language)) tryEnsureEncoderRecoverPinv(repoDir, stopToken);
    return languageRoot;
}

// True means the file is not downloaded. Junk names and .mlpackage sources are dropped first, then
// compiled bundles that this precision and placement don't require, then anything under
// "constants"; whatever is left is kept.
bool PocketTtsResourceDownloader::shouldSkipAsset(std::string_view path, const std::set<std::string>& required) {
    std::vector<std::string_view> components;
    std::size_t start = 0;
    // Splits at slashes and drops empty parts, so "a//b/" gives "a" and "b". An empty path gives
    // no parts and is not skipped.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) components.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    if (components.empty()) return false;
    std::string_view last = components.back();
    if (last == ".DS_Store" || last == "verify.wav") return true;
    if (last.ends_with(".mlpackage") || path.find(".mlpackage/") != std::string_view::npos) return true;
    for (std::string_view component : components) {
        // The outermost .mlmodelc folder decides for all files inside it, so a required bundle
        // keeps its inner files whatever their names. The break stops a nested bundle from being
        // tested against the set.
        if (component.ends_with(".mlmodelc")) {
            if (!required.contains(std::string(component))) return true;
            break;
        }
    }
    // Compares whole components: "constants/x.bin" is skipped, while "constants_bin/x.bin" is
    // kept.
    for (std::string_view component : components)
        if (component == "constants") return true;
    return false;
}

// Keeps the step model of the chosen precision and deletes the other one: int8 removes
// flowlmStepFile, any other precision removes flowlmStepV2File. Going back to the other precision
// in the same folder means that its model has to be fetched again.
void PocketTtsResourceDownloader::removeUnusedFlowlmVariant(const fs::path& languageRoot, PocketTtsPrecision precision) {
    const std::string unused(precision == PocketTtsPrecision::int8 ? Names::flowlmStepFile : Names::flowlmStepV2File);
    const fs::path item = languageRoot / unused;
    if (!itemExists(item)) return;
    // With an error code the removal doesn't throw, so a leftover that can't be deleted costs disk
    // space and a warning but not the load.
    std::error_code error;
    fs::remove_all(item, error);
    if (error) logger().warning("Failed to remove unused PocketTTS variant " + unused + ": " + error.message());
    else logger().info("Removed unused PocketTTS variant on disk: " + unused);
}

// Lets a failed fetch throw; ensureModels decides that a cached pack can go on without the file.
void PocketTtsResourceDownloader::ensureBosBeforeVoice(PocketTtsLanguage language, const fs::path& languageRoot,
                                                       std::stop_token stopToken) {
    const fs::path target = languageRoot / std::string(Names::constantsBinDir) / "bos_before_voice.bin";
    if (itemExists(target)) return;
    logger().info("Backfilling bos_before_voice.bin for cached " + raw(language) + " pack...");
    const std::string description = "bos_before_voice.bin (" + raw(language) + ")";
    auto written = fetchSingleFile(target, PocketTtsLanguages::repoSubdirectory(language) + "/constants_bin/bos_before_voice.bin",
                                   description, "Fetching " + description, std::move(stopToken));
    if (written) logger().info("Wrote bos_before_voice.bin (" + std::to_string(*written) + " bytes)");
}

// Unlike the method above, it handles a failed fetch itself, and only at debug level, since a pack
// may have no such file.
void PocketTtsResourceDownloader::ensureSpeakerProjWeight(PocketTtsLanguage language, const fs::path& languageRoot,
                                                          std::stop_token stopToken) {
    const std::string file(Names::speakerProjWeightFile);
    const fs::path target = languageRoot / std::string(Names::constantsBinDir) / file;
    const std::string description = file + " (" + raw(language) + ")";
    try {
        auto written = fetchSingleFile(target,
                                       PocketTtsLanguages::repoSubdirectory(language) + "/" +
                                           std::string(Names::constantsBinDir) + "/" + file,
                                       description, "Fetching " + description, std::move(stopToken));
        if (written)
            logger().info("Backfilled speaker_proj_weight.bin for " + raw(language) + " (" + std::to_string(*written) +
                          " bytes)");
    } catch (...) {
        logger().debug("No speaker_proj_weight.bin for " + raw(language) + " (" + errorText(std::current_exception()) +
                       "); voice cloning there is unaffected or unsupported.");
    }
}

// Fetches the one file shared by all languages, from the repository root to the same place on
// disk. Errors go to the caller; the wrapper below turns them into a warning.
void PocketTtsResourceDownloader::ensureEncoderRecoverPinv(const fs::path& repoDir, std::stop_token stopToken) {
    const std::string file(Names::encoderRecoverPinvFile);
    const fs::path target = repoDir / file;
    if (itemExists(target)) return;
    logger().info("Fetching encoder_recover_pinv.bin (voice-clone reprojection)...");
    auto written = fetchSingleFile(target, file, file, "Fetching encoder_recover_pinv.bin", std::move(stopToken));
    if (written) logger().info("Wrote encoder_recover_pinv.bin (" + std::to_string(*written) + " bytes)");
}

void PocketTtsResourceDownloader::tryEnsureEncoderRecoverPinv(const fs::path& repoDir, std::stop_token stopToken) {
    try {
        ensureEncoderRecoverPinv(repoDir, std::move(stopToken));
    } catch (...) {
        logger().warning("Failed to fetch encoder_recover_pinv.bin: " + errorText(std::current_exception()) +
                         ". Non-English live voice cloning will not re-project correctly until it is available; other "
                         "paths are unaffected.");
    }
}

// Downloads a voice at its first use. Both ways end in the same loader, so a fresh voice is read
// back from disk just like a cached one.
PocketTtsVoiceData PocketTtsResourceDownloader::ensureVoice(std::string_view voice, PocketTtsLanguage language,
                                                            const fs::path& languageRoot, std::stop_token stopToken) {
    const std::string name = PocketTtsConstantsLoader::sanitizedVoiceName(voice);
    // An empty name would otherwise build the path ".safetensors", so it is refused before any
    // disk or network access.
    if (name.empty()) throw PocketTTSError::processingFailed("Invalid voice name: " + std::string(voice));
    const fs::path target = languageRoot / std::string(Names::constantsBinDir) / (name + ".safetensors");
    if (itemExists(target)) return PocketTtsConstantsLoader::loadVoice(voice, languageRoot);

    const std::string address =
        downloadAddress(PocketTtsLanguages::repoSubdirectory(language) + "/constants_bin/" + name + ".safetensors");
    auto url = urlFor(address);
    const std::string description = name + " voice prompt (" + raw(language) + ")";
    logger().info("Downloading voice '" + name + "' for " + raw(language) + " from HuggingFace (" + name +
                  ".safetensors)...");
    logger().debug("Fetching " + description + " from " + address);
    std::string body = fetchBody(url, description, std::move(stopToken));
    AssetDownloader::defaultDataWriter(body, target);
    // Whole kilobytes, rounded down: 2,500 bytes log as 2 KB and anything below 1,024 as 0 KB.
    logger().info("Downloaded voice '" + name + "' (" + std::to_string(body.size() / 1024) + " KB)");
    return PocketTtsConstantsLoader::loadVoice(voice, languageRoot);
}

// Needs no language, because this encoder lies at the repository root and serves every pack
// without its own. An existing target is returned without looking inside it.
fs::path PocketTtsResourceDownloader::ensureMimiEncoder(const std::optional<fs::path>& directory,
                                                        std::stop_token stopToken) {
    const fs::path repoDir = repositoryDirectory(directory);
    const fs::path target = repoDir / std::string(Names::mimiEncoderFile);
    if (itemExists(target)) {
        logger().info("Mimi encoder found in cache");
        return target;
    }
    fs::create_directories(repoDir);
    logger().info("Downloading Mimi encoder for voice cloning...");
    ModelHub::downloadSubdirectory(Repo::pocketTts, std::string(Names::mimiEncoderFile), repoDir,
                                   packDownloadConfig(), {}, {}, std::nullopt, stopToken);
    // A download that returns without an error is not taken as proof; the path is handed out only
    // once it exists.
    if (itemExists(target)) return target;
    throw PocketTTSError::downloadFailed("Failed to download Mimi encoder model");
}

// An absent result tells the caller to use the shared encoder instead. Apart from a cancellation,
// every failure ends that way.
std::optional<fs::path> PocketTtsResourceDownloader::ensurePackMimiEncoder(PocketTtsLanguage language,
                                                                           const std::optional<fs::path>& directory,
                                                                           std::stop_token stopToken) {
    const std::string reference = " (the shared encoder does not match this pack's conditioning space exactly).";
    try {
        const fs::path repoDir = repositoryDirectory(directory);
        const std::string path = PocketTtsLanguages::repoSubdirectory(language) + "/" + std::string(Names::mimiEncoderV3File);
        const fs::path target = repoDir / path;
        // Asks for the files still incomplete under this path rather than for the folder alone,
        // since a broken-off download leaves a folder with parts missing. The same test follows
        // each attempt.
        auto complete = [&] { return ModelCache::incompleteFiles(repoDir, {path}).empty(); };
        if (complete()) return target;

        fs::create_directories(repoDir);
        logger().info("Downloading per-language Mimi encoder for " + raw(language) + " voice cloning...");
        ModelHub::downloadSubdirectory(Repo::pocketTts, path, repoDir, packDownloadConfig(), {}, {}, std::nullopt,
                                       stopToken);
        if (complete()) return target;

        logger().warning("Per-language Mimi encoder bundle for " + raw(language) +
                         " is corrupt after resume; clearing and re-downloading once...");
        std::error_code ignored;
        // Clearing the folder makes the second attempt start afresh instead of building on the
        // damaged files. An error here is ignored because the completeness test after the download
        // decides anyway.
        fs::remove_all(target, ignored);
        ModelHub::downloadSubdirectory(Repo::pocketTts, path, repoDir, packDownloadConfig(), {}, {}, std::nullopt,
                                       stopToken);
        if (complete()) return target;
        logger().warning("Per-language Mimi encoder unavailable or incomplete for " + raw(language) +
                         "; falling back to the shared encoder + reprojection" + reference);
        return std::nullopt;
    } catch (...) {
        auto error = std::current_exception();
        // A cancellation is passed on, as it says nothing about whether the encoder exists;
        // swallowing it would send a stopped caller on to the shared encoder.
        if (RetryPolicy::isCancellation(error)) std::rethrow_exception(error);
        logger().warning("Failed to fetch per-language Mimi encoder for " + raw(language) + ": " + errorText(error) +
                         ". Falling back to the shared encoder + reprojection" + reference);
        return std::nullopt;
    }
}

} // namespace korvane
