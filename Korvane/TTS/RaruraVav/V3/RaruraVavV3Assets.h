#pragma once

#include "Korvane/TTS/RaruraVav/RaruraVavVariant.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Brings the pinned Kokoro v3 asset set of one variant into its cache
// directory and verifies every file of it. No instances, no state beyond the
// pins and the fixed set of base model names.
struct RaruraVavV3Assets {
    RaruraVavV3Assets() = delete;

    static constexpr std::string_view repositoryId = "Brellwick/kokoro-82m-coreml";

    // The pinned repository states and digests. Taken from the build
    // settings unless a test has put its own in place.
    struct Pins {
        std::string v3Revision;
        std::string baseRevision;
        std::string manifestSHA256English;
        std::string manifestSHA256Mandarin;
        std::string manifestSHA256Japanese;
        std::int64_t englishVocabBytes = 0;
        std::string englishVocabSHA256;
    };
    static Pins pins();
    // Replaces the pins for this process (nothing restores the build's).
    static void overridePins(std::optional<Pins> pins);

    struct File {
        std::string path;
        std::int64_t bytes = 0;
        std::string sha256;
        bool operator==(const File&) const = default;
    };
    struct Manifest {
        struct Base {
            std::string repoId;
            std::string revision;
            std::string directory;
            std::vector<std::string> models;
        };
        long long schemaVersion = 0;
        std::string language;
        Base base;
        std::vector<File> files;
        // Strict: every key required with its JSON type; other keys ignored.
        // Throws nlohmann::json exceptions.
        static Manifest decode(std::string_view json);
    };
    struct TreeFile {
        struct LFS {
            std::string oid;
            bool operator==(const LFS&) const = default;
        };
        std::string type;
        std::string path;
        std::optional<std::int64_t> size;
        std::optional<std::string> oid;
        std::optional<LFS> lfs;
        bool operator==(const TreeFile&) const = default;
        static std::vector<TreeFile> decodeList(std::string_view json);
        static std::string encodeList(const std::vector<TreeFile>& files);
    };

    static const std::set<std::string>& originalBaseModels();

    // ensure: the whole pinned set; returns the variant's cache directory.
    static std::filesystem::path ensure(RaruraVavVariant variant, std::optional<std::filesystem::path> directory,
                                        bool fastVocoder, std::stop_token stopToken = {});
    // A verified voice pack for `voice` in `root`, fetched into root/voices when missing.
    static std::filesystem::path ensureVoice(const std::string& voice, RaruraVavVariant variant,
                                             const std::filesystem::path& root, std::stop_token stopToken = {});

    static void validateVariant(RaruraVavVariant variant);
    static std::string prefix(RaruraVavVariant variant);
    static std::string languageCode(RaruraVavVariant variant);
    static std::filesystem::path cacheDirectory(RaruraVavVariant variant,
                                                const std::optional<std::filesystem::path>& directory);
    static void validatePath(std::string_view path);
    static std::string remoteURL(std::string_view path, std::string_view revision);
    static std::string fetch(std::string_view path, std::string_view revision, std::stop_token stopToken = {});
    static std::vector<File> selectedFiles(const Manifest& manifest, bool fastVocoder);
    // The package folder prefix of a base model below `directory`.
    static std::string basePackagePrefix(std::string_view directory, std::string_view model);
    static std::vector<TreeFile> baseIndex(const Manifest& manifest, const std::filesystem::path& root,
                                           std::stop_token stopToken = {});
    static bool matches(std::string_view bytes, const File& file);
    static bool matches(std::string_view bytes, const TreeFile& treeFile);
    // The git blob form whose SHA-1 is a plain file's content id.
    static std::string gitBlob(std::string_view bytes);
    static bool isCompiledBundle(const std::filesystem::path& folder);
    static void ensureFile(const std::string& path, const std::filesystem::path& root,
                           const std::function<std::string()>& fetch,
                           const std::function<bool(std::string_view)>& matches, std::stop_token stopToken = {});
    static void validateVoice(const std::string& voice, RaruraVavVariant variant);
    static bool validVoiceData(std::string_view bytes);
    static std::string decodeEnglishVoice(std::string_view json);
};

} // namespace korvane
