/*
 * Finds or downloads the model folder for a language and chunk length, and repairs a cached
 * tokenizer with a misplaced blank entry. A variant counts as cached only when its metadata and
 * the completion marker both exist, and the marker is written after the download returns. A failed
 * first download reaches the caller as an exception, while a failed tokenizer repair after the
 * file was set aside is logged and the old file put back. Preloading simply passes the resulting
 * folder on to the model loader.
 */
#include "Korvane/ML/MLModelConfigurationUtils.h"
#include "Korvane/ModelHub/DownloadError.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/Repo.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/Shared/ModelFileContents.h"
#include "Korvane/Streaming/StreamingNemotronMultilingualAsrManager.h"
#include "platform/foundation/DomainError.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonValue.h"

#include <array>
#include <cctype>
#include <charconv>

namespace korvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view multilingualMetadataFile = "metadata.json";
constexpr std::string_view multilingualTokenizerFile = "tokenizer.json";
// Written once a download of the variant has finished: "metadata.json"
// alone may be the first file of a download that was cut off.
constexpr std::string_view completeMarkerFile = ".korvane-variant-complete";

AppLogger streamingLogger() {
    return AppLogger("NemotronMultilingualStreaming");
}

// One optional sign and ASCII digits only, within 64 bits.
std::optional<std::int64_t> decimalId(std::string_view text) {
    // from_chars takes a minus but no plus: the plus goes, and with it any
    // chance of a second sign after it.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    // Checked apart from the sign, so "-" alone, "12a" and " 7" are all refused.
    const std::string_view digits = !text.empty() && text.front() == '-' ? text.substr(1) : text;
    if (digits.empty()) return std::nullopt;
    for (const char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Catches numbers beyond 64 bits: 9223372036854775808 is all digits, yet one too large, and
    // gives no id.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

void fetchVariant(const std::string& variant, const fs::path& repositoryFolder,
                  const DownloadProgressHandler& progressHandler) {
    ModelHub::downloadSubdirectory(
        Repo::nemotronMultilingual, variant, repositoryFolder, DownloadConfig::defaultConfig, progressHandler,
        [](std::string_view path) { return path.find(".mlpackage") != std::string_view::npos; });
    // Must stay last: if the download throws, no marker is written, and a variant fetched for the
    // first time is downloaded again on the next call.
    platform::foundation::writeFileAtomically(variant + "\n", repositoryFolder / variant / completeMarkerFile);
}

} // namespace

// Matches lowercased prefixes, so "de", "DE" and "de-AT" all give "latin", while "ja" and an empty
// code give "multilingual".
std::string StreamingNemotronMultilingualAsrManager::languageDirectory(std::string_view languageCode) {
    std::string lower;
    // The cast matters: std::tolower is undefined for negative values, which a plain char can hold
    // for non-ASCII bytes.
    for (const char c : languageCode) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string_view prefix : {"en", "es", "fr", "it", "pt", "de"})
        if (lower.starts_with(prefix)) return "latin";
    return "multilingual";
}

fs::path StreamingNemotronMultilingualAsrManager::downloadVariant(std::string_view languageCode, std::int64_t chunkMs,
                                                                  const std::optional<fs::path>& to,
                                                                  const DownloadProgressHandler& progressHandler) {
    // "de" with 560 gives "latin/560ms", used both as the path in the repository and as the local
    // folder.
    const std::string variant = languageDirectory(languageCode) + "/" + std::to_string(chunkMs) + "ms";
    const fs::path root = to ? *to : MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path repositoryFolder = root / std::string(folderName(Repo::nemotronMultilingual));
    const fs::path folder = repositoryFolder / variant;
    const AppLogger logger = streamingLogger();

    std::error_code error;
    // With the error code overload, a path that cannot be examined counts as not cached instead of
    // throwing.
    const bool cached = fs::exists(folder / multilingualMetadataFile, error) && fs::exists(folder / completeMarkerFile, error);
    if (!cached) {
        logger.info("Downloading multilingual variant " + variant + " (.mlmodelc only)...");
        fetchVariant(variant, repositoryFolder, progressHandler);
        return folder;
    }
    const fs::path tokenizer = folder / multilingualTokenizerFile;
    if (!tokenizerHasCorruptBlankEntry(tokenizer, folder / multilingualMetadataFile)) {
        logger.info("Using cached multilingual variant at " + folder.string());
        return folder;
    }

    logger.warning("Cached tokenizer.json at " + tokenizer.string() +
                   " has a corrupt duplicate '<blank>' entry — re-downloading the fixed file");
    fs::path backup = tokenizer;
    backup += ".corrupt";
    // Removes a backup that an earlier repair may have left behind; a missing one is no error.
    fs::remove(backup, error);
    // Moved aside rather than overwritten, so the check after the download proves that a new file
    // arrived, and the old one can return if it did not. This rename throws on failure, before
    // anything has changed.
    fs::rename(tokenizer, backup);
    try {
        fetchVariant(variant, repositoryFolder, progressHandler);
        // A listing without the file would otherwise leave the variant with
        // no tokenizer at all.
        if (!fs::exists(tokenizer, error))
            throw DownloadError::modelNotFound(variant + "/" + std::string(multilingualTokenizerFile));
        fs::remove(backup, error);
        logger.info("Repaired tokenizer.json for " + variant);
    } catch (...) {
        const std::string description = platform::foundation::localizedDescription(std::current_exception());
        // Takes an error code so that a failed rename cannot throw out of the handler. The
        // restored file still has its bad entry, so the next call tries the repair again.
        fs::rename(backup, tokenizer, error);
        logger.warning("Could not re-download tokenizer.json (" + description + "); keeping the cached copy");
    }
    return folder;
}

SharedNemotronMultilingualModels StreamingNemotronMultilingualAsrManager::downloadAndPreloadShared(
    std::string_view languageCode, std::int64_t chunkMs, const std::optional<fs::path>& to,
    std::optional<platform::coreml::MLModelConfiguration> configuration,
    const DownloadProgressHandler& progressHandler) {
    return preloadShared(downloadVariant(languageCode, chunkMs, to, progressHandler), std::move(configuration));
}

// Looks for "<blank>" under a numeric key other than the configured blank index. With a blank
// index of 100, the entries "100" and "57" both holding "<blank>" give true because of "57"; "100"
// alone gives false.
bool StreamingNemotronMultilingualAsrManager::tokenizerHasCorruptBlankEntry(const fs::path& tokenizerPath,
                                                                            const fs::path& metadataPath) {
    try {
        const NemotronMultilingualStreamingConfig config(metadataPath);
        const platform::foundation::JsonValue document =
            platform::foundation::parseJson(readModelFile(tokenizerPath, ModelFileLimits::vocabularyBytes));
        const auto* entries = document.asObject();
        if (entries == nullptr) return false;
        // A value that is not a string means a different file layout, which is not judged. This
        // pass also lets the next loop dereference asString() without a check.
        for (const auto& [key, value] : *entries)
            if (value.asString() == nullptr) return false;
        for (const auto& [key, value] : *entries) {
            if (*value.asString() != "<blank>") continue;
            if (const auto id = decimalId(key); id && *id != config.blankIdx) return true;
        }
    } catch (...) {
        // An unreadable file is no proof of the known defect.
    }
    return false;
}

} // namespace korvane
