#pragma once

#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/ModelHub/PocketTtsModelPlacement.h"
#include "Korvane/ModelHub/PocketTtsPrecision.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/TTS/PocketTTS/PocketTtsLanguage.h"
#include "Korvane/TTS/PocketTTS/PocketTtsVoiceData.h"

#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

namespace korvane {

// Brings what PocketTTS needs into the synthesis cache: a language pack for
// one precision and placement (with files published later fetched into
// packs already cached), the Mimi encoders of voice cloning, and voices.
// The cache is the only state. Everything comes from the "pocket-tts-coreml"
// repository: folders through the hub client, single files by one GET each,
// written atomically.
//
// Layout: root = `directory` or the synthesis cache root; repoDir = root /
// "Models" / "pocket-tts"; languageRoot = repoDir / the language's folder.
struct PocketTtsResourceDownloader {
    PocketTtsResourceDownloader() = delete;

    // Category "PocketTtsResourceDownloader".
    static const AppLogger& logger();

    // root / "Models" / "pocket-tts"; the synthesis cache root is created
    // when no directory is given.
    static std::filesystem::path repositoryDirectory(const std::optional<std::filesystem::path>& directory);
    // "<hub base>/<mapped repository>/resolve/main/<path>".
    static std::string downloadAddress(std::string_view repositoryPath);

    // Makes sure the pack is cached (every required item present), fetching
    // the language's folder otherwise, and returns languageRoot. Removes the
    // unused flow-LM variant, backfills "bos_before_voice.bin" (a failure
    // only warns) and, for the languages with voice-cloning extras, the
    // speaker projection and the reprojection matrix. Overlapping calls for
    // one pack, here or in another process, check and fetch one after the
    // other under the pack folder's lock, so each file is fetched once.
    // Throws for the cache root, the pack download, and a missing stateful
    // model on the `aneState` placement (modelNotFound with the install hint).
    static std::filesystem::path ensureModels(PocketTtsLanguage language,
                                              const std::optional<std::filesystem::path>& directory,
                                              PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                              const DownloadProgressHandler& progressHandler = {},
                                              std::stop_token stopToken = {});
    // The shared encoder "mimi_encoderv2.mlmodelc" in repoDir.
    static std::filesystem::path ensureMimiEncoder(const std::optional<std::filesystem::path>& directory,
                                                   std::stop_token stopToken = {});
    // The language's own "mimi_encoderv3.mlmodelc", fetched (and once more
    // when it is left incomplete); nothing when it cannot be had. Throws
    // only a cancellation.
    static std::optional<std::filesystem::path> ensurePackMimiEncoder(
        PocketTtsLanguage language, const std::optional<std::filesystem::path>& directory,
        std::stop_token stopToken = {});
    // The voice `voice` of the pack, fetched into its "constants_bin" when
    // missing. Throws processingFailed for a name without letters, numbers
    // or "_", the hub's error, or the loader's.
    static PocketTtsVoiceData ensureVoice(std::string_view voice, PocketTtsLanguage language,
                                          const std::filesystem::path& languageRoot, std::stop_token stopToken = {});
    // Whether the pack download leaves out a listed path: macOS clutter and
    // sample audio, source packages, compiled models other than the
    // required ones, and anything below a "constants" folder.
    static bool shouldSkipAsset(std::string_view path, const std::set<std::string>& required);

private:
    static void removeUnusedFlowlmVariant(const std::filesystem::path& languageRoot, PocketTtsPrecision precision);
    static void ensureBosBeforeVoice(PocketTtsLanguage language, const std::filesystem::path& languageRoot,
                                     std::stop_token stopToken);
    static void ensureSpeakerProjWeight(PocketTtsLanguage language, const std::filesystem::path& languageRoot,
                                        std::stop_token stopToken);
    static void ensureEncoderRecoverPinv(const std::filesystem::path& repoDir, std::stop_token stopToken);
    static void tryEnsureEncoderRecoverPinv(const std::filesystem::path& repoDir, std::stop_token stopToken);
};

} // namespace korvane
