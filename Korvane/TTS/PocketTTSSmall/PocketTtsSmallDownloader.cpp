/*
 * Decides whether a pack is already on disk and, if not, has the hub fetch its repository
 * sub-folder. The pack path is worked out first, then locked, and the paths of `requiredFilesFor`
 * are tested beneath it. `shouldSkipAsset` goes to the hub as the filter, so it must let through
 * whatever `requiredFilesFor` lists.
 */
#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallDownloader.h"

#include "Korvane/ModelHub/CacheFolderLock.h"
#include "Korvane/ModelHub/DownloadConfig.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/Repo.h"
#include "Korvane/TTS/PocketTTS/PocketTtsResourceDownloader.h"
#include "platform/foundation/FileContents.h"

#include <algorithm>

namespace korvane {

namespace fs = std::filesystem;

namespace {

} // namespace

const AppLogger& PocketTtsSmallDownloader::logger() {
    static const AppLogger instance("PocketTtsSmallDownloader");
    return instance;
}

std::vector<std::string> PocketTtsSmallDownloader::requiredFilesFor(PocketTtsSmallModel model) {
    std::vector<std::string> files = {"constants_bin/" + std::string(PocketTtsSmallPacks::defaultVoice(model)) +
                                      ".safetensors"};
    files.insert(files.end(), requiredFiles.begin(), requiredFiles.end());
    return files;
}

fs::path PocketTtsSmallDownloader::ensurePack(PocketTtsSmallModel model, const std::optional<fs::path>& directory,
                                              const DownloadProgressHandler& progressHandler,
                                              std::stop_token stopToken) {
    const fs::path repoDir = PocketTtsResourceDownloader::repositoryDirectory(directory);
    const std::string subdirectory = PocketTtsSmallPacks::repoSubdirectory(model);
    const fs::path pack = repoDir / subdirectory;
    const std::string raw(PocketTtsSmallPacks::rawValue(model));

    // An overlapping call, here or in another process, waits for this one
    // and then finds the files in place instead of fetching them again.
    CacheFolderLock lock(pack, stopToken);
    const auto files = requiredFilesFor(model);
    // One absent file is enough to request the whole sub-folder: with eight of the nine files
    // present, `cached` is still false.
    const bool cached = std::all_of(files.begin(), files.end(), [&](const std::string& file) {
        return platform::foundation::itemExists(pack / file);
    });
    if (cached) {
        logger().info("PocketTTS " + raw + " pack found in cache");
        return pack;
    }
    logger().info("Downloading PocketTTS " + raw + " pack (" + subdirectory + ")...");
    const DownloadConfig config{1800, 1048576, 120, 4};
    // The target is `repoDir`, not `pack`, because the sub-folder is passed separately and `pack`
    // is the two joined.
    ModelHub::downloadSubdirectory(Repo::pocketTts, subdirectory, repoDir, config, progressHandler, shouldSkipAsset,
                                   std::nullopt, stopToken);
    return pack;
}

bool PocketTtsSmallDownloader::shouldSkipAsset(std::string_view path) {
    std::vector<std::string> components;
    // Iterating a path yields "/" for a root and an empty part after a trailing slash. Dropping
    // both makes "a/b.mlmodelc/" end in the name "b.mlmodelc".
    for (const fs::path& part : fs::path(std::string(path))) {
        std::string component = part.string();
        if (!component.empty() && component != "/") components.push_back(std::move(component));
    }
    const std::string name = components.empty() ? std::string(path) : components.back();
    if (name == ".DS_Store" || name.ends_with(".wav")) return true;
    const auto endsWith = [](std::string_view suffix) {
        return [suffix](const std::string& component) { return component.ends_with(suffix); };
    };
    if (std::any_of(components.begin(), components.end(), endsWith(".mlpackage"))) return true;
    // Only the first compiled model on the path decides.
    const auto model = std::find_if(components.begin(), components.end(), endsWith(".mlmodelc"));
    // A path inside one of the two runtime models falls through to the checks below, while
    // "other.mlmodelc/model.mil" is skipped here.
    if (model != components.end() && *model != "pocket_state.mlmodelc" && *model != "mimi_decoder.mlmodelc")
        return true;
    // The whole component must match, so "constants_bin", which holds required files, is kept.
    if (std::find(components.begin(), components.end(), "constants") != components.end()) return true;
    // Matched by exact name at any depth, which leaves "arch.json" and "pocket_state.json" in the
    // download.
    return name == "manifest.json";
}

} // namespace korvane
