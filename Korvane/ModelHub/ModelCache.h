#pragma once

#include "Korvane/ModelHub/RemoteFile.h"
#include "Korvane/Shared/AppLogger.h"
#include "platform/crypto/Digest.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// What a cache folder without a revision marker holds: bundle folders (the
// empty path stands for the cache folder itself) and regular files outside
// bundles, as paths relative to the folder.
struct LegacyCacheContents {
    std::set<std::string> bundles;
    std::set<std::string> files;

    bool operator==(const LegacyCacheContents&) const = default;
};

// The local copy of a model-hub repository: stateless operations on one cache
// folder (`<models folder>/<Repo folder name>`). Names are paths relative to
// that folder; a compiled model is a ".mlmodelc" folder that holds
// "coremldata.bin". Two callers working on one folder are not coordinated;
// removals tolerate entries someone else removed first.
struct ModelCache {
    ModelCache() = delete;

    // Holds the revision and one newline; absent for "main".
    static constexpr std::string_view revisionMarkerFileName = ".korvane-revision";

    static const AppLogger& logger();

    // Required names that are missing, or bundles that fail the layout test
    // or still hold a ".partial" file, sorted. Reads no file contents.
    static std::vector<std::string> incompleteFiles(const std::filesystem::path& cacheFolder,
                                                    const std::set<std::string>& requiredFiles);
    // Names with nothing at their path, sorted.
    static std::vector<std::string> missingModels(const std::filesystem::path& cacheFolder,
                                                  const std::set<std::string>& models);
    // Throws a Cocoa file error (DomainError) naming `name` when nothing is at
    // `bundlePath`, when it is no folder, or when it lacks "coremldata.bin".
    static void validateCompiledModelLayout(const std::filesystem::path& bundlePath, std::string_view name);
    // Removes each name with its ".partial" and ".partial.etag" siblings;
    // logs what it removed and what it could not, and never throws.
    static void purgeCorruptedFiles(const std::vector<std::string>& names, const std::filesystem::path& cacheFolder);
    // Removes the whole cache folder; logs and never throws.
    static void purgeCorruptedCache(const std::filesystem::path& cacheFolder);
    // Whether the folder's marker, trimmed of white space and line ends,
    // names `revision`; a marker that cannot be read counts as "main", one
    // that is not UTF-8 text as another revision.
    static bool revisionMarkerMatches(const std::filesystem::path& cacheFolder, std::string_view revision);
    // Keeps the folder when its marker matches `revision`; otherwise empties
    // it and writes the marker for a revision other than "main".
    static void prepareForDownload(const std::filesystem::path& cacheFolder, std::string_view revision);
    // The contents of a folder that should carry a marker for `revision` but
    // has none; nothing for "main", for a marked folder or for a missing one.
    static std::optional<LegacyCacheContents> legacyCacheContents(const std::filesystem::path& cacheFolder,
                                                                  std::string_view revision);
    // Proves an unmarked folder's files against the listing's sizes and
    // content ids, removes what does not match or is not listed (a bundle
    // goes as a whole), and marks the folder with `revision`. Listed paths
    // that are empty, absolute or hold "." or ".." are never used on disk.
    static void adoptLegacyCache(const std::filesystem::path& cacheFolder, std::string_view revision,
                                 const std::vector<RemoteFile>& files, std::optional<std::string_view> subPath);
    // Creates `folder` with its missing parents. A file or other non-folder in
    // the way is replaced by a folder only at or below `cacheFolder`; above
    // it, the call fails and changes nothing.
    static void createDirectoryRobustly(const std::filesystem::path& folder, const std::filesystem::path& cacheFolder);
    // "<path> (<local>/<listed> bytes)" for each listed file with a size that
    // is shorter on disk (a missing one counts 0 bytes), sorted.
    // Relative paths of listed files whose cached copy is missing or differs
    // from the published content id (files without one count as differing).
    static std::vector<std::string> filesWithoutMatchingContent(const std::vector<RemoteFile>& remote,
                                                                const std::filesystem::path& cacheFolder,
                                                                std::optional<std::string_view> subPath);
    static std::vector<std::string> undersizedFiles(const std::vector<RemoteFile>& remote,
                                                    const std::filesystem::path& cacheFolder,
                                                    std::optional<std::string_view> subPath);
    // True when the failure, or any failure under it, says that nothing
    // exists at the path: Cocoa 4 or 260, or POSIX ENOENT.
    static bool isMissingFile(const std::exception_ptr& error);

private:
    struct Attributes {
        bool isRegularFile = false;
        std::int64_t size = 0;
    };

    static bool hasMatchingContent(const RemoteFile& file, const std::filesystem::path& localPath);
    static std::string hashFile(const std::filesystem::path& path, platform::crypto::Digest& digest);
    static std::optional<Attributes> attributesIfPresent(const std::filesystem::path& path);
};

} // namespace korvane
