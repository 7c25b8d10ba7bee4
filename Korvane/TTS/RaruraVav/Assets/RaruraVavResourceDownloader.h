#pragma once

#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/TTS/RaruraVav/RaruraVavVariant.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// Makes sure the files Kokoro synthesis needs are in the local synthesis
// cache, fetching the missing ones from the public hub repository. The file
// system is the only record of what has been fetched.
struct RaruraVavResourceDownloader {
    RaruraVavResourceDownloader() = delete;

    static constexpr std::string_view modelsSubdirectory = "Models";

    // Category "RaruraVavResourceDownloader".
    static const AppLogger& logger();

    // The given folder, else "Models" in the synthesis cache root (created
    // when missing).
    static std::filesystem::path modelsDirectory(const std::optional<std::filesystem::path>& directory);
    // The variant's repository folder below the models folder.
    static std::filesystem::path repositoryDirectory(RaruraVavVariant variant,
                                                     const std::optional<std::filesystem::path>& directory);

    // Makes sure the variant's compiled bundles, vocabulary and default voice
    // are in its repository folder (replacing stale bundles first) and
    // returns the folder.
    static std::filesystem::path ensureModels(RaruraVavVariant variant,
                                              const std::optional<std::filesystem::path>& directory = std::nullopt,
                                              const DownloadProgressHandler& progressHandler = {});

    // Makes sure one voice pack, in its binary form, is in the repository
    // folder and returns its location.
    static std::filesystem::path ensureVoicePack(const std::string& voice, const std::filesystem::path& repoDirectory,
                                                 RaruraVavVariant variant);

    // Letters, numbers (with their marks) and "_" of the name, in order.
    static std::string cleanedVoiceName(std::string_view voice);
    // "<base URL>/<mapped repository>/resolve/main/<path>".
    static std::string downloadAddress(Repo repo, std::string_view path);
};

} // namespace korvane
