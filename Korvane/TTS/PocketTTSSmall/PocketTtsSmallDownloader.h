#pragma once

#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallModel.h"

#include <array>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Brings a small pack into the model cache: root = the caller's directory or
// the synthesis cache root; the pack folder is root / "Models" /
// "pocket-tts" / the pack's repository folder. When a required file is
// missing, the pack's sub-folder of the PocketTTS repository is fetched,
// without the files the small-model runtime never reads.
struct PocketTtsSmallDownloader {
    PocketTtsSmallDownloader() = delete;

    // The files every pack needs besides its default voice, relative to the
    // pack folder.
    static constexpr std::array<std::string_view, 8> requiredFiles = {
        "pocket_state.mlmodelc/coremldata.bin",
        "pocket_state.mlmodelc/model.mil",
        "mimi_decoder.mlmodelc/coremldata.bin",
        "mimi_decoder.mlmodelc/model.mil",
        "arch.json",
        "pocket_state.json",
        "constants_bin/tokenizer.model",
        "constants_bin/text_embed_table.bin",
    };

    // Category "PocketTtsSmallDownloader".
    static const AppLogger& logger();

    // The pack folder, with every required file present (only existence is
    // checked). The check and any download run under the pack folder's
    // lock, so overlapping calls (here or in another process) fetch each
    // file once. Throws the cache root's, the lock's or the hub's error.
    static std::filesystem::path ensurePack(PocketTtsSmallModel model,
                                            const std::optional<std::filesystem::path>& directory,
                                            const DownloadProgressHandler& progressHandler = {},
                                            std::stop_token stopToken = {});
    // The default voice's snapshot "constants_bin/<voice>.safetensors", then
    // `requiredFiles`.
    static std::vector<std::string> requiredFilesFor(PocketTtsSmallModel model);
    // Whether the pack download leaves out a repository path: macOS clutter,
    // sample audio, source packages, compiled models other than the two the
    // runtime loads, anything in a "constants" folder, and manifests.
    static bool shouldSkipAsset(std::string_view path);
};

} // namespace korvane
