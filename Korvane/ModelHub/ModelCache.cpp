/*
 * Checks, cleans and prepares the on-disk copy of a model repository for one revision. The marker
 * file decides whether a folder belongs to the wanted revision; an unmarked folder is either
 * emptied by prepareForDownload or proved file by file by adoptLegacyCache, which hashes contents
 * against the listing. Nothing is held in memory between calls, so the folder itself is the state,
 * and in both routes the marker is written last, after removals have succeeded. Listed paths pass
 * isContainedRelativePath before they are joined to the cache folder. The purge functions log
 * failures, while the preparing functions throw them.
 */
#include "Korvane/ModelHub/ModelCache.h"

#include "Korvane/ModelHub/ModelHubSupport.h"

#include "Korvane/Shared/ModelFileContents.h"
#include "platform/crypto/FileDigest.h"
#include "platform/foundation/DomainError.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/PosixError.h"
#include "platform/unicode/UnicodeText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

namespace korvane {

namespace fs = std::filesystem;
using platform::foundation::CocoaErrorCode;
using platform::foundation::DomainError;
using platform::foundation::ErrorDomain;
using platform::foundation::PosixError;
using modelhub_support::existsAt;
using modelhub_support::makePrivateDirectories;
using modelhub_support::relativeListedPath;

namespace {

// Both suffixes are appended to a full file name. A ".partial" file inside a bundle makes the
// bundle incomplete, and the two siblings are removed together.
constexpr std::string_view partialSuffix = ".partial";
constexpr std::string_view partialEtagSuffix = ".partial.etag";

// `relative` below `base`. A leading "/" does not make it absolute: a name is
// always a path inside the folder it is joined to.
fs::path appending(const fs::path& base, std::string_view relative) {
    // Leading slashes are cut because fs::path's "/" operator would drop `base` for an absolute
    // right side: "/a/b" gives base/a/b. An empty name gives `base` itself, which is how the
    // bundle path "" comes to mean the cache folder.
    std::size_t start = relative.find_first_not_of('/');
    if (start == std::string_view::npos) return base;
    return base / fs::path(relative.substr(start));
}

// Appends to the text and keeps the extension: "model.bin" becomes "model.bin.partial", neither
// "model.partial" nor a child of "model.bin".
fs::path withSuffix(const fs::path& path, std::string_view suffix) {
    return fs::path(path.string() + std::string(suffix));
}

// stat follows symbolic links, so a link to a folder counts as a folder. Any stat failure, not
// just absence, reads as false.
bool isFolderAt(const fs::path& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Lets callers log a deletion only when something was really there.
enum class Removal { removed, missing };

// Removes the item itself (a symbolic link, not what it points to), with
// everything inside a folder.
Removal removeItem(const fs::path& path) {
    std::error_code error;
    fs::file_status status = fs::symlink_status(path, error);
    // Must come before the error test: a missing path can also set `error`, and absence is a
    // normal result here, not a failure.
    if (status.type() == fs::file_type::not_found) return Removal::missing;
    if (error) throw fs::filesystem_error("cannot remove", path, error);
    fs::remove_all(path, error);
    if (error) {
        // Someone else may delete the item between the status check and this call; that counts as
        // missing too.
        if (error == std::errc::no_such_file_or_directory) return Removal::missing;
        throw fs::filesystem_error("cannot remove", path, error);
    }
    return Removal::removed;
}

// Listed paths come from the network: one that is empty, absolute or steps
// through "." or ".." would name the cache folder itself or something
// outside it, so it is never used on disk.
bool isContainedRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    std::size_t start = 0;
    // The bound is `<=` so that the piece after a trailing "/" is looked at as well, as an empty
    // piece. Empty pieces pass: "a//b" is accepted, "a/../b" is refused, and "..a" is accepted
    // because only whole pieces are compared.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view piece = path.substr(start, end - start);
        if (piece == "." || piece == "..") return false;
        start = end + 1;
    }
    return true;
}

// The bundle a listed path belongs to: its components up to and including
// the first that ends with ".mlmodelc".
std::optional<std::string> bundleOf(std::string_view relativePath) {
    std::string bundle;
    std::size_t start = 0;
    while (start <= relativePath.size()) {
        std::size_t end = relativePath.find('/', start);
        if (end == std::string_view::npos) end = relativePath.size();
        std::string_view piece = relativePath.substr(start, end - start);
        // Empty pieces are dropped, so "enc//M.mlmodelc/w.bin" gives "enc/M.mlmodelc", the form
        // the folder walk produces. Stopping at the first match assigns a bundle nested in another
        // to the outer one, just as the walk does not descend into bundles.
        if (!piece.empty()) {
            if (!bundle.empty()) bundle += '/';
            bundle += piece;
            if (piece.ends_with(".mlmodelc")) return bundle;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Matches on the last extension only, so "w.bin.partial" is found while a lone
// "w.bin.partial.etag" is not.
bool walkFindsPartialFile(const fs::path& bundle) {
    std::error_code error;
    fs::recursive_directory_iterator walk(bundle, fs::directory_options::skip_permission_denied, error);
    if (error) return false;
    for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (error) return false;
        if (walk->path().extension() == partialSuffix) return true;
    }
    return false;
}

// True for empty text, so the caller has to test the length as well.
bool isLowerHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Whether the path names the cache folder or something inside it, judged
// both as written and where it really is once symbolic links above it are
// resolved, so that a link inside the cache never leads outside.
bool liesInsideCache(const fs::path& path, const fs::path& cacheFolder) {
    // Compares whole path components, not characters: "/data/cache2" is not within "/data/cache".
    // A path equal to the root counts as within.
    auto within = [](const fs::path& candidate, const fs::path& root) {
        return std::mismatch(root.begin(), root.end(), candidate.begin(), candidate.end()).first == root.end();
    };
    fs::path writtenPath = fs::absolute(path).lexically_normal();
    fs::path writtenCache = fs::absolute(cacheFolder).lexically_normal();
    if (!within(writtenPath, writtenCache)) return false;
    std::error_code error;
    // Only the parent is resolved. The last component stays as written because removeItem deletes
    // a link itself, so the question is where the link lies, not where it points.
    fs::path realParent = fs::weakly_canonical(writtenPath.parent_path(), error);
    if (error) return false;
    fs::path realCache = fs::weakly_canonical(writtenCache, error);
    if (error) return false;
    return within(realParent / writtenPath.filename(), realCache);
}

} // namespace

// The logger is built on first use and shared by later calls; C++ makes that initialisation
// thread-safe.
const AppLogger& ModelCache::logger() {
    static const AppLogger logger("DownloadUtils");
    return logger;
}

std::vector<std::string> ModelCache::incompleteFiles(const fs::path& cacheFolder,
                                                     const std::set<std::string>& requiredFiles) {
    std::vector<std::string> incomplete;
    for (const std::string& name : requiredFiles) {
        fs::path path = appending(cacheFolder, name);
        bool isIncomplete;
        if (name.ends_with(".mlmodelc")) {
            // Any exception from the layout test means incomplete, so this check reports a broken
            // bundle by name instead of failing. The walk runs only once the layout has passed.
            try {
                validateCompiledModelLayout(path, name);
                isIncomplete = walkFindsPartialFile(path);
            } catch (...) {
                isIncomplete = true;
            }
        } else {
            isIncomplete = !existsAt(path);
        }
        if (isIncomplete) incomplete.push_back(name);
    }
    std::sort(incomplete.begin(), incomplete.end());
    return incomplete;
}

// Tests presence only: an empty ".mlmodelc" folder is not missing here, though incompleteFiles
// would report it.
std::vector<std::string> ModelCache::missingModels(const fs::path& cacheFolder, const std::set<std::string>& models) {
    std::vector<std::string> missing;
    for (const std::string& name : models)
        if (!existsAt(appending(cacheFolder, name))) missing.push_back(name);
    std::sort(missing.begin(), missing.end());
    return missing;
}

// The tests run from the outside in, so the error names the first thing that is wrong:
// fileNoSuchFile for absence, fileReadCorruptFile for a plain file or a folder lacking its data
// file. The data file's contents are not examined.
void ModelCache::validateCompiledModelLayout(const fs::path& bundlePath, std::string_view name) {
    if (!existsAt(bundlePath))
        throw DomainError(std::string(ErrorDomain::cocoa), CocoaErrorCode::fileNoSuchFile,
                          "Model file not found: " + std::string(name), nullptr, bundlePath);
    if (!isFolderAt(bundlePath))
        throw DomainError(std::string(ErrorDomain::cocoa), CocoaErrorCode::fileReadCorruptFile,
                          "Model path is not a directory: " + std::string(name), nullptr, bundlePath);
    fs::path coremlData = bundlePath / "coremldata.bin";
    if (!existsAt(coremlData)) {
        logger().error("Missing coremldata.bin in " + std::string(name));
        throw DomainError(std::string(ErrorDomain::cocoa), CocoaErrorCode::fileReadCorruptFile,
                          "Missing coremldata.bin in model: " + std::string(name), nullptr, coremlData);
    }
}

void ModelCache::purgeCorruptedFiles(const std::vector<std::string>& names, const fs::path& cacheFolder) {
    for (const std::string& name : names) {
        fs::path path = appending(cacheFolder, name);
        for (const fs::path& item : {path, withSuffix(path, partialSuffix), withSuffix(path, partialEtagSuffix)}) {
            // The try block is inside the inner loop so that one item that cannot be deleted does
            // not keep its siblings or the remaining names from being removed.
            try {
                if (removeItem(item) == Removal::removed)
                    logger().info("Deleted corrupted cache entry at " + item.string());
            } catch (const std::exception& error) {
                logger().warning("Failed to delete " + item.string() + ": " + error.what());
            }
        }
    }
}

void ModelCache::purgeCorruptedCache(const fs::path& cacheFolder) {
    try {
        if (removeItem(cacheFolder) == Removal::removed)
            logger().info("Successfully deleted corrupted cache at " + cacheFolder.string());
    } catch (const std::exception& error) {
        logger().warning(std::string("Failed to delete cache: ") + error.what());
        logger().info("Will attempt to overwrite during re-download");
    }
}

bool ModelCache::revisionMarkerMatches(const fs::path& cacheFolder, std::string_view revision) {
    std::optional<std::string> content;
    try {
        content = readModelFile(cacheFolder / revisionMarkerFileName, ModelFileLimits::markerBytes);
    } catch (const std::exception&) {
    }
    // An unmarked folder stands for "main", since prepareForDownload writes no marker for that
    // revision.
    if (!content) return revision == "main";
    // The text must decode before it is trimmed. A marker holding "v2" and a newline matches "v2"
    // exactly; a prefix such as "v" does not match.
    return platform::unicode::scalars(*content).has_value() &&
           platform::unicode::trimmingWhitespacesAndNewlines(*content) == revision;
}

void ModelCache::prepareForDownload(const fs::path& cacheFolder, std::string_view revision) {
    fs::path marker = cacheFolder / revisionMarkerFileName;
    // Decided before anything is touched, because the removal below would delete the marker along
    // with the rest.
    const bool keep = revisionMarkerMatches(cacheFolder, revision);
    // A failed removal throws from here, so files of another revision never end up under the new
    // marker.
    if (!keep) removeItem(cacheFolder);
    makePrivateDirectories(cacheFolder);
    if (!keep && revision != "main") platform::foundation::writeFileAtomically(std::string(revision) + "\n", marker);
}

std::optional<LegacyCacheContents> ModelCache::legacyCacheContents(const fs::path& cacheFolder,
                                                                   std::string_view revision) {
    // For "main" an absent marker is the normal state, so there is nothing to adopt.
    if (revision == "main") return std::nullopt;
    if (existsAt(cacheFolder / revisionMarkerFileName)) return std::nullopt;
    if (!isFolderAt(cacheFolder)) return std::nullopt;

    std::error_code error;
    // The walk and the relative paths need the same root; resolving links first gives both one
    // spelling. If that fails, the absolute written path is used.
    fs::path root = fs::canonical(cacheFolder, error);
    if (error) root = fs::absolute(cacheFolder).lexically_normal();

    LegacyCacheContents contents;
    // Unlike a bundle found inside the folder, this one does not stop the walk: its files are also
    // listed one by one, so adoptLegacyCache can drop single unlisted files from it.
    if (root.extension() == ".mlmodelc") contents.bundles.insert("");

    fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied, error);
    if (error) return contents;
    for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (error) break;
        const fs::path& entry = walk->path();
        std::string relative = entry.lexically_relative(root).generic_string();
        if (entry.extension() == ".mlmodelc") {
            contents.bundles.insert(relative);
            // A nested bundle is kept or removed as a unit, so its contents are not listed
            // separately.
            walk.disable_recursion_pending();
            continue;
        }
        // Download siblings are not content of their own; adoptLegacyCache derives their names
        // from the files they belong to.
        if (relative.ends_with(partialSuffix) || relative.ends_with(partialEtagSuffix)) continue;
        // Read with lstat, so symbolic links and folders are not recorded as files. An entry that
        // has vanished since the walk saw it is skipped.
        auto attributes = attributesIfPresent(entry);
        if (attributes && attributes->isRegularFile) contents.files.insert(relative);
    }
    return contents;
}

void ModelCache::adoptLegacyCache(const fs::path& cacheFolder, std::string_view revision,
                                  const std::vector<RemoteFile>& files, std::optional<std::string_view> subPath) {
    auto legacy = legacyCacheContents(cacheFolder, revision);
    if (!legacy) return;

    // When the cache folder is itself a bundle, every listed file belongs to the bundle "", and
    // one bad file condemns the entire folder.
    bool folderIsBundle = cacheFolder.extension() == ".mlmodelc";
    std::set<std::string> expectedBundles;
    std::set<std::string> expectedPaths;
    std::set<std::string> damagedBundles;
    std::set<std::string> markedForRemoval;
    std::vector<std::pair<std::string, std::optional<std::string>>> verified;

    for (const RemoteFile& file : files) {
        std::string relative = relativeListedPath(file.path, subPath);
        if (!isContainedRelativePath(relative)) continue;
        std::optional<std::string> bundle = folderIsBundle ? std::optional<std::string>("") : bundleOf(relative);
        if (bundle) expectedBundles.insert(*bundle);
        expectedPaths.insert(relative);

        // Sorts each listed file into one of three outcomes: proved, part of a damaged bundle, or
        // to be removed alone. A file that is simply absent also fails the match, so a bundle
        // lacking one listed file counts as damaged.
        if (hasMatchingContent(file, appending(cacheFolder, relative)))
            verified.emplace_back(relative, bundle);
        else if (bundle)
            damagedBundles.insert(*bundle);
        else
            markedForRemoval.insert(relative);
    }

    // Example: a bundle lists three files, two match and one differs. All three go, because the
    // bundle is removed as a whole, and so does any bundle on disk that the listing does not know.
    std::set<std::string> bundlesToRemove = damagedBundles;
    for (const std::string& bundle : legacy->bundles)
        if (!expectedBundles.contains(bundle)) bundlesToRemove.insert(bundle);
    for (const std::string& file : legacy->files)
        if (!expectedPaths.contains(file)) markedForRemoval.insert(file);

    std::vector<fs::path> removals;
    for (const std::string& bundle : bundlesToRemove) removals.push_back(appending(cacheFolder, bundle));
    for (const std::string& path : markedForRemoval) removals.push_back(appending(cacheFolder, path));
    for (const std::string& path : markedForRemoval) {
        removals.push_back(withSuffix(appending(cacheFolder, path), partialSuffix));
        removals.push_back(withSuffix(appending(cacheFolder, path), partialEtagSuffix));
    }
    // Proved files stay, but leftover download siblings beside them go. Files in a bundle that is
    // being removed need no entries of their own.
    for (const auto& [path, bundle] : verified) {
        if (bundle && bundlesToRemove.contains(*bundle)) continue;
        removals.push_back(withSuffix(appending(cacheFolder, path), partialSuffix));
        removals.push_back(withSuffix(appending(cacheFolder, path), partialEtagSuffix));
    }
    // Removals overlap or name absent items; removeItem reports those as missing without failing.
    // A real failure throws before the marker is written, so the folder stays unmarked and can be
    // examined again.
    for (const fs::path& item : removals) removeItem(item);

    // Removing the bundle "" deletes the cache folder itself, so it has to exist again before the
    // marker can be written.
    makePrivateDirectories(cacheFolder);
    platform::foundation::writeFileAtomically(std::string(revision) + "\n", cacheFolder / revisionMarkerFileName);
}

void ModelCache::createDirectoryRobustly(const fs::path& folder, const fs::path& cacheFolder) {
    if (isFolderAt(folder)) return;
    fs::path target = fs::absolute(folder).lexically_normal();
    fs::path built = target.root_path();
    // Walks from the root downwards, so an obstacle above the cache is met, and the call fails,
    // before anything inside the cache is removed.
    for (const fs::path& component : target.relative_path()) {
        // A trailing "/" leaves an empty last component in the normalised path.
        if (component.empty()) continue;
        built /= component;
        // Below the first absent component nothing can exist, so the rest is created in one call.
        // With /m present and /m/c absent, the target /m/c/x is built here in full.
        if (!existsAt(built)) {
            makePrivateDirectories(target);
            return;
        }
        if (isFolderAt(built)) continue;
        // Only the cache's own contents are ours to replace; a stray file
        // higher up belongs to someone else.
        if (!liesInsideCache(built, cacheFolder))
            throw DomainError(std::string(ErrorDomain::posix), ENOTDIR,
                              "Cannot create folder " + target.string() + ": " + built.string() +
                                  " is not a folder and lies outside the model cache " + cacheFolder.string(),
                              nullptr, built);
        logger().warning("Removing file blocking directory creation: " + built.string());
        removeItem(built);
        // Creates only this level, open to its owner alone. The next pass finds the component
        // below it absent and creates the remainder.
        if (::mkdir(built.c_str(), 0700) != 0)
            throw fs::filesystem_error("cannot create directory", built,
                                       std::error_code(errno, std::generic_category()));
    }
}

std::vector<std::string> ModelCache::undersizedFiles(const std::vector<RemoteFile>& remote, const fs::path& cacheFolder,
                                                     std::optional<std::string_view> subPath) {
    std::vector<std::string> reports;
    for (const RemoteFile& file : remote) {
        // No local file can be shorter than zero bytes, so an empty file or one with a negative
        // listed size is never reported, even when missing.
        if (file.size <= 0) continue;
        std::string relative = relativeListedPath(file.path, subPath);
        if (!isContainedRelativePath(relative)) continue;
        struct stat status;
        // Stays 0 when lstat fails, so a missing file with a listed size of 100 is reported as
        // "(0/100 bytes)". A local file longer than listed is not reported.
        std::int64_t localSize = 0;
        if (::lstat(appending(cacheFolder, relative).c_str(), &status) == 0) localSize = status.st_size;
        if (localSize < file.size)
            reports.push_back(relative + " (" + std::to_string(localSize) + "/" + std::to_string(file.size) +
                              " bytes)");
    }
    std::sort(reports.begin(), reports.end());
    return reports;
}

std::vector<std::string> ModelCache::filesWithoutMatchingContent(const std::vector<RemoteFile>& remote,
                                                                 const fs::path& cacheFolder,
                                                                 std::optional<std::string_view> subPath) {
    std::vector<std::string> differing;
    for (const RemoteFile& file : remote) {
        std::string relative = relativeListedPath(file.path, subPath);
        // A path unfit for disk use is reported as differing, whereas undersizedFiles skips it.
        // The test comes first so that such a path is never opened.
        if (!isContainedRelativePath(relative) || !hasMatchingContent(file, appending(cacheFolder, relative)))
            differing.push_back(relative);
    }
    std::sort(differing.begin(), differing.end());
    return differing;
}

// Looks through the whole chain of nested failures, since a missing file may be wrapped in a more
// general error.
bool ModelCache::isMissingFile(const std::exception_ptr& error) {
    return platform::foundation::domainErrorChainContains(error, [](const platform::foundation::DomainErrorView& view) {
        return (view.domain == ErrorDomain::cocoa &&
                (view.code == CocoaErrorCode::fileNoSuchFile || view.code == CocoaErrorCode::fileReadNoSuchFile)) ||
               (view.domain == ErrorDomain::posix && view.code == ENOENT);
    });
}

bool ModelCache::hasMatchingContent(const RemoteFile& file, const fs::path& localPath) {
    // Without a published id nothing can be proved, so the file counts as not matching.
    if (!file.contentID) return false;
    auto attributes = attributesIfPresent(localPath);
    if (!attributes || !attributes->isRegularFile) return false;
    // The cheap size test spares hashing a file that cannot match. A negative listed size skips it
    // and leaves the decision to the digest.
    if (file.size >= 0 && attributes->size != file.size) return false;

    bool isGitBlob = file.contentID->kind == RemoteFile::ContentID::Kind::gitBlobSHA1;
    std::string expected = platform::unicode::lowercased(file.contentID->value);
    // Only a well-formed id is worth reading the file for.
    if (expected.size() != (isGitBlob ? 40u : 64u) || !isLowerHex(expected)) return false;

    std::string actual;
    try {
        if (isGitBlob) {
            platform::crypto::Digest digest = platform::crypto::Digest::sha1();
            // Git hashes a blob as the word "blob", a space, the decimal size and a zero byte,
            // followed by the contents. For a 12-byte file the prefix is "blob 12" plus that zero
            // byte, so a plain SHA-1 of the file would not match.
            std::string header = "blob " + std::to_string(attributes->size);
            header.push_back('\0');
            digest.update(header);
            actual = hashFile(localPath, digest);
        } else {
            platform::crypto::Digest digest = platform::crypto::Digest::sha256();
            actual = hashFile(localPath, digest);
        }
    } catch (...) {
        // The file may vanish between the lstat above and the open; that is a mismatch. Other read
        // failures are passed on, so an unreadable file is not mistaken for a damaged one and
        // deleted.
        if (isMissingFile(std::current_exception())) return false;
        throw;
    }
    return actual == expected;
}

// Continues the digest it is given, which lets the caller feed a prefix first, and finishes it, so
// each digest serves one file.
std::string ModelCache::hashFile(const fs::path& path, platform::crypto::Digest& digest) {
    int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) throw PosixError::fromErrno();
    try {
        platform::crypto::FileDigest::feed(descriptor, digest);
    } catch (...) {
        ::close(descriptor);
        throw;
    }
    ::close(descriptor);
    return digest.finishHex();
}

// Uses lstat, so a symbolic link is described as itself and does not count as a regular file. Only
// absence gives an empty result; other failures, such as denied access, throw.
std::optional<ModelCache::Attributes> ModelCache::attributesIfPresent(const fs::path& path) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) {
        int code = errno;
        // A path through a file is as absent as a path to nothing.
        if (code == ENOENT || code == ENOTDIR) return std::nullopt;
        throw fs::filesystem_error("cannot read attributes", path, std::error_code(code, std::generic_category()));
    }
    return Attributes{S_ISREG(status.st_mode), static_cast<std::int64_t>(status.st_size)};
}

} // namespace korvane
