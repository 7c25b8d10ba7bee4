#pragma once

#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/TTS/Supertonic3/Supertonic3Voice.h"
#include "Korvane/TTS/Supertonic3/Supertonic3VoiceStyle.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

namespace korvane {

// Brings Supertonic3's files into the model cache: the repository folder
// "supertonic-3" below the cache root (the given directory as it is, else
// "Models" in the synthesis cache) with the models and JSON files of one
// vector-estimator variant, and single voice-style files. An item counts as
// present when anything is at its path. The cache is the only state; checks
// and downloads for one repository folder, here or in another process, run
// one after the other under the folder's lock, so overlapping callers fetch
// nothing twice. A cancellation passes through unchanged.
struct Supertonic3ResourceDownloader {
    Supertonic3ResourceDownloader() = delete;

    // Category "Supertonic3ResourceDownloader".
    static const AppLogger& logger();

    // "Models" in the synthesis cache, created when missing; file-system
    // failures pass through.
    static std::filesystem::path defaultCacheRoot();

    // The repository folder, downloaded whole through the hub client when an
    // item of the variant's set is missing ("dyn-<q>": one estimator variant,
    // "ane-<q>": three buckets, anything else or none: the plain estimator;
    // the variant text goes to the hub unchanged). Throws
    // Supertonic3Error::downloadFailed with the hub's error text.
    static std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory,
                                              const std::optional<std::string>& veVariant,
                                              const DownloadProgressHandler& progressHandler = {},
                                              std::stop_token stopToken = {});

    // "voice_styles/<raw name>.json" in the repository folder, fetched alone
    // from the hub's "voice_styles" folder when missing. Throws
    // downloadFailed "voice <name>: <hub error>" or "voice <name> missing
    // after download".
    static std::filesystem::path downloadVoiceStyle(Supertonic3Voice voice,
                                                    const std::optional<std::filesystem::path>& directory,
                                                    const DownloadProgressHandler& progressHandler = {},
                                                    std::stop_token stopToken = {});

    // The voice's file, fetched as above and read with
    // Supertonic3VoiceStyle::load.
    static Supertonic3VoiceStyle loadVoiceStyle(Supertonic3Voice voice,
                                                const std::optional<std::filesystem::path>& directory,
                                                const DownloadProgressHandler& progressHandler = {},
                                                std::stop_token stopToken = {});
};

} // namespace korvane
