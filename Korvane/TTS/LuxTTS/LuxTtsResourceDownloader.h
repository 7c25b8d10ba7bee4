#pragma once

#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/Shared/AppLogger.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// Makes sure the files of one LuxTTS variant are in the local synthesis cache
// and fetches the set from the model hub otherwise. The file system is the
// only record of what has been fetched.
struct LuxTtsResourceDownloader {
    LuxTtsResourceDownloader() = delete;

    static constexpr std::string_view modelsSubdirectory = "Models";

    // Category "LuxTtsResourceDownloader".
    static const AppLogger& logger();

    // "<cache root>/luxtts", the cache root being `directory` or "Models" in
    // the synthesis cache root. Computes the path only.
    static std::filesystem::path repositoryDirectory(const std::filesystem::path& cacheRoot);

    // The repository folder with every file of `variant` present: as found,
    // or after one hub download of the whole set (LuxTtsError.downloadFailed
    // when that fails). The test and the download hold the folder's lock, so
    // overlapping calls, in this process or another, fetch each file once.
    static std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory,
                                              const std::string& variant,
                                              const DownloadProgressHandler& progressHandler = {});

private:
    // "Models" in the synthesis cache root, created when missing.
    static std::filesystem::path defaultCacheRoot();
};

} // namespace korvane
