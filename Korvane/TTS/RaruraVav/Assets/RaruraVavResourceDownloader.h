#pragma once

#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/TTS/RaruraVav/RaruraVavVariant.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

    // Entries a compiled bundle folder holds when complete.
    static const std::vector<std::string>& compiledBundleFiles();

    // Front-end assets. The Mandarin pinyin dictionaries ("g2p" of the
    // repository folder); the handler is accepted and never called.
    static std::filesystem::path ensureMandarinG2P(const std::filesystem::path& repoDirectory,
                                                   const DownloadProgressHandler& progressHandler = {});
    // The optional jieba segmentation tables; nothing when unavailable.
    static std::optional<std::filesystem::path> ensureMandarinJiebaHmm(const std::filesystem::path& repoDirectory);
    // The optional g2pW polyphone model files ("g2pw"); nothing when unusable.
    static std::optional<std::filesystem::path> ensureMandarinG2pw(const std::filesystem::path& repoDirectory);
    // The Japanese dictionary assets, a rejected cached one fetched again.
    static std::filesystem::path ensureJapaneseG2P(const std::filesystem::path& repoDirectory);
    // One lexicon cache file in the kokoro folder.
    static std::filesystem::path ensureLexiconCache(const std::string& fileName,
                                                    const std::optional<std::filesystem::path>& directory);
    // The kokoro folder holding the English lexicon cache, or nothing.
    static std::optional<std::filesystem::path>
    ensureEnglishLexicon(const std::optional<std::filesystem::path>& directory, bool british);
    static void ensureG2PAssets(const std::optional<std::filesystem::path>& directory,
                                const DownloadProgressHandler& progressHandler = {});
    static void ensureMultilingualG2PAssets(const std::optional<std::filesystem::path>& directory,
                                            const DownloadProgressHandler& progressHandler = {});

    // Letters, numbers (with their marks) and "_" of the name, in order.
    static std::string cleanedVoiceName(std::string_view voice);
    // "<base URL>/<mapped repository>/resolve/main/<path>".
    static std::string downloadAddress(Repo repo, std::string_view path);
};

} // namespace korvane
