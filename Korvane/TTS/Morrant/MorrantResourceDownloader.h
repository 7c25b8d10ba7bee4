#pragma once

#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/TTS/Morrant/MorrantVariant.h"

#include <filesystem>
#include <optional>

namespace korvane {

// Makes sure a Morrant variant's repository folder ("morrant-v2-coreml/micro"
// or ".../nano" below the base folder) holds the encoder and the eight
// synthesizer bundles, downloading the variant's folder from the hub when
// any of them is missing. A bundle counts as present as soon as something
// is at its path. The check and the download hold the variant folder's
// cache lock, so overlapping callers (in this process or another) fetch
// every file once and never see one half written.
struct MorrantResourceDownloader {
    MorrantResourceDownloader() = delete;

    // The repository folder below `directory` as given, or below "Models" in
    // the synthesis cache (created when missing; its file-system failures
    // pass through). The folder is returned after a download without a
    // second look; a hub failure is MorrantError::downloadFailed.
    static std::filesystem::path ensureModels(MorrantVariant variant,
                                              const std::optional<std::filesystem::path>& directory,
                                              const DownloadProgressHandler& progressHandler = {});

private:
    static std::filesystem::path defaultCacheRoot();
};

} // namespace korvane
