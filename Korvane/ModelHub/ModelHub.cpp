/*
 * Keeps a model's cache folder complete, runs a caller's load against it and decides after a
 * failure whether the cache is worth deleting. `runWithRecovery` carries the main path: it locks
 * the folder, lets `ensureCachedFiles` fetch what is missing, loads, and puts a failure before
 * `keepsCacheAfterFailure`; when that answers false, the folder is purged, fetched and loaded once
 * more. The digest proof and the size diagnosis compare the folder with the listing from
 * `listRequiredFiles`, taken at the revision the marker test uses. Listing and downloading go
 * through `ModelHubRemote::current()`, the offline switch and the session through HFClient.
 */
#include "Korvane/ModelHub/ModelHub.h"

#include "Korvane/ML/MLModelConfigurationUtils.h"
#include "Korvane/ModelHub/CacheFolderLock.h"
#include "Korvane/ModelHub/DownloadError.h"
#include "Korvane/ModelHub/HFClient.h"
#include "Korvane/ModelHub/ModelCache.h"
#include "Korvane/ModelHub/ModelCachePreservingError.h"
#include "Korvane/ModelHub/ModelHubRemote.h"
#include "Korvane/ModelHub/ModelHubSupport.h"
#include "Korvane/ModelHub/ModelNames.h"
#include "Korvane/ModelHub/ModelRegistry.h"
#include "Korvane/ModelHub/RetryPolicy.h"
#include "Korvane/Shared/SystemInfoReporter.h"
#include "platform/coreml/MLModelError.h"
#include "platform/foundation/DomainError.h"
#include "platform/foundation/StandardDirectories.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace korvane {

namespace fs = std::filesystem;
using platform::foundation::localizedDescription;
using namespace modelhub_support;

namespace {

// Names are quoted but not escaped: two names read as ["a", "b"], an empty list as [].
std::string missingListText(const std::vector<std::string>& names) {
    std::string text = "[";
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (index > 0) text += ", ";
        text += "\"" + names[index] + "\"";
    }
    return text + "]";
}

// The revision a repository's files are fetched at.
// The revision the cache must hold: the catalogue's, unless an override for
// the repository says otherwise.
std::string expectedRevision(Repo repo) {
    // `download` maps the revision in the same way. The two have to agree, or a folder that was
    // just fetched would fail the marker test of `ensureCachedFiles` on the next load.
    return ModelRegistry::mapRevision(remotePath(repo), revision(repo));
}

// Expects a non-null pointer, since std::rethrow_exception has no defined behaviour for null. An
// exception of another type counts as not malformed.
bool isMalformedProgram(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const platform::coreml::MLModelError& runtimeError) {
        return runtimeError.code() == platform::coreml::MLModelError::Code::invalidModel;
    } catch (...) {
        return false;
    }
}

} // namespace

namespace modelhub_support {

std::string joined(const std::vector<std::string>& names, std::string_view separator) {
    std::string text;
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (index > 0) text += separator;
        text += names[index];
    }
    return text;
}

// `download` and `clearCache` build the same path on their own, so a change of the layout has to
// be made in all three places, or the folder that is tested is not the one that is filled or
// cleared.
fs::path cacheFolderOf(Repo repo, const fs::path& directory) {
    return directory / fs::path(folderName(repo));
}

// The view points into `text`, so it must not be used after that string is changed or destroyed.
std::optional<std::string_view> asView(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

// stat follows symbolic links, so a link whose target is gone counts as absent, and so does a path
// that cannot be examined for any other reason.
bool existsAt(const fs::path& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

void makePrivateDirectories(const fs::path& folder) {
    fs::path built;
    // The path is made absolute and normalised first, so "/a/b/../c" creates /a and /a/c but no
    // /a/b. A trailing slash yields an empty last component, which is skipped.
    for (const fs::path& component : fs::absolute(folder).lexically_normal()) {
        if (component.empty()) continue;
        built /= component;
        if (built == built.root_path()) continue;
        // Creating first and examining afterwards lets several download threads build the same
        // parents at once: the one that comes second gets EEXIST and goes on. Mode 0700 applies to
        // newly made folders; existing ones keep theirs.
        if (::mkdir(built.c_str(), 0700) == 0) continue;
        // Saved at once, because the stat call below may overwrite errno.
        const int code = errno;
        struct stat status;
        if (code == EEXIST && ::stat(built.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) continue;
        // EEXIST gets here when something other than a folder is in the way, which ENOTDIR
        // describes better to the caller.
        throw fs::filesystem_error("cannot create directory", built,
                                   std::error_code(code == EEXIST ? ENOTDIR : code, std::generic_category()));
    }
}

// With sub-path "v2", "v2/a/b.bin" becomes "a/b.bin". The slash in the prefix keeps "v2x/b.bin"
// whole, and files at the repository root also come back unchanged, which is how they end up
// directly in the cache folder.
std::string relativeListedPath(const std::string& path, std::optional<std::string_view> subPath) {
    if (subPath) {
        std::string prefix = std::string(*subPath) + "/";
        if (path.compare(0, prefix.size(), prefix) == 0) return path.substr(prefix.size());
    }
    return path;
}

// An empty std::function would throw when called, so callers may pass a handler that was never
// set.
void report(const DownloadProgressHandler& handler, double fraction, DownloadPhase phase) {
    if (handler) handler(DownloadProgress{fraction, std::move(phase)});
}

// The first rules of recovery, shared by both entry points. True when the
// failure is passed on as it is, with the cache untouched.
// `provenIntact` is asked only for a malformed program: true when the cached
// files are exactly the pinned ones, so a fresh download would bring the
// same bytes back.
bool keepsCacheAfterFailure(const std::exception_ptr& failure, const std::string& description,
                            const std::function<bool()>& provenIntact) {
    const AppLogger& logger = ModelHub::logger();
    // Tested before everything else: offline, a purged folder could not be filled again, so no
    // kind of failure may lead to a purge.
    if (ModelHub::offlineMode()) {
        logger.warning("Offline mode: load failed and re-download blocked. " + description);
        return true;
    }
    if (RetryPolicy::isCancellation(failure)) {
        logger.info("Load cancelled; preserving model cache. " + description);
        return true;
    }
    if (RetryPolicy::isRetryable(failure)) {
        logger.warning("Load failed with transient network error; preserving model cache for resume. " + description);
        return true;
    }
    // A failure that a fresh download cannot mend never costs the user the
    // cached models, whichever entry point loads them.
    if (preservesModelCache(failure)) {
        logger.warning("Load failed for a reason outside the model cache; preserving it. " + description);
        return true;
    }
    // `provenIntact` lists the repository and compares file contents, so it comes last, and the
    // short circuit spares that work for every failure that is not a malformed program.
    if (isMalformedProgram(failure) && provenIntact()) {
        logger.warning("Load failed although the cached files match their pinned digests; re-downloading cannot "
                       "fix this, preserving the model cache. " +
                       description);
        return true;
    }
    return false;
}

} // namespace modelhub_support

const platform::net::URLSession& ModelHub::session() {
    return HFClient::session();
}

platform::net::URLSession::DataResponse ModelHub::fetchWithAuth(const platform::net::URL& from,
                                                                std::stop_token stopToken) {
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("fetchWithAuth(" + from.absoluteString() + ")");
    return HFClient::session().data(HFClient::authorizedRequest(from, 1800), stopToken);
}

std::string ModelHub::fetchFile(const platform::net::URL& from, const std::string& description, int maxAttempts,
                                double minBackoff, std::stop_token stopToken, const FileDownloader::Timing& timing) {
    return FileDownloader::fetchData(from, description, maxAttempts, minBackoff, std::nullopt, std::move(stopToken),
                                     timing);
}

bool ModelHub::offlineMode() {
    return HFClient::offlineMode();
}

void ModelHub::setOfflineMode(bool offline) {
    HFClient::setOfflineMode(offline);
}

// One logger for the whole hub, made on first use. The language makes that initialisation
// thread-safe, which matters because download tasks log from their own threads.
const AppLogger& ModelHub::logger() {
    static const AppLogger logger("DownloadUtils");
    return logger;
}

bool ModelHub::ensureCachedFiles(Repo repo, const fs::path& directory, const std::set<std::string>& requiredNames,
                                 const std::set<std::string>& additionalNames,
                                 const std::optional<std::string>& variant, const DownloadConfig& config,
                                 const DownloadProgressHandler& progressHandler, std::stop_token stopToken) {
    const fs::path cacheFolder = cacheFolderOf(repo, directory);
    std::vector<std::string> missing;
    // Files are examined one by one only when the marker matches; complete files of another
    // revision would otherwise pass as the wanted ones.
    if (ModelCache::revisionMarkerMatches(cacheFolder, expectedRevision(repo))) {
        missing = ModelCache::incompleteFiles(cacheFolder, requiredNames);
    } else {
        // The download reconciles the folder with the revision, so nothing
        // in it counts as present yet.
        missing.assign(requiredNames.begin(), requiredNames.end());
    }

    // An empty `requiredNames` leaves the list empty even without a matching marker, so nothing is
    // fetched in that case.
    if (missing.empty()) {
        logger().info("Found " + std::string(folderName(repo)) + " locally, no download needed");
        return false;
    }
    // Asked only after the cache was found wanting, so a complete cache still loads in offline
    // mode.
    if (offlineMode()) {
        logger().error("Offline mode: required models missing or incomplete at " + cacheFolder.string() + ": " +
                       missingListText(missing));
        throw DownloadError::modelMissing(std::string(folderName(repo)), missing);
    }
    logger().info("Models missing or incomplete in cache at " + cacheFolder.string() + ": " + missingListText(missing));
    ModelHubRemote::current().download(
        {repo, directory, variant, additionalNames, config, progressHandler, std::move(stopToken)});
    return true;
}

void ModelHub::runWithRecovery(Repo repo, const fs::path& directory, const std::set<std::string>& requiredFiles,
                               const std::optional<std::string>& variant, const DownloadConfig& config,
                               const DownloadProgressHandler& progressHandler, const std::function<void()>& load,
                               std::stop_token stopToken) {
    SystemInfoReporter::shared().logIfNeeded(logger());
    std::set<std::string> additionalNames;
    const std::set<std::string> standardNames = ModelNames::getRequiredModelNames(repo, asView(variant));
    // std::set_difference needs both ranges sorted alike, which std::set provides. `download` adds
    // the standard names itself, so only the surplus is handed on: required {A, B, vocab.json}
    // against standard {A, B} leaves {vocab.json}.
    std::set_difference(requiredFiles.begin(), requiredFiles.end(), standardNames.begin(), standardNames.end(),
                        std::inserter(additionalNames, additionalNames.end()));

    // Held until the last load is done, so that no other process or thread
    // repairs or fetches into the folder while this one reads it. Offline,
    // nothing is created for it.
    const CacheFolderLock lock(cacheFolderOf(repo, directory), stopToken, !offlineMode());
    ensureCachedFiles(repo, directory, requiredFiles, additionalNames, variant, config, progressHandler, stopToken);
    // Keeping the failure as a pointer lets the recovery run outside the catch block and still
    // rethrow the very same exception later.
    std::exception_ptr firstFailure;
    try {
        load();
        return;
    } catch (...) {
        firstFailure = std::current_exception();
    }

    const std::string description = localizedDescription(firstFailure);
    // The digest proof is passed as a function, so its listing request is made only if the earlier
    // rules have not already settled the matter.
    if (keepsCacheAfterFailure(firstFailure, description,
                               [&] { return cachedFilesMatchPinnedDigests(repo, directory, requiredFiles); }))
        std::rethrow_exception(firstFailure);
    logger().warning("First load failed: " + description);
    logger().info("Deleting cache and re-downloading\u2026");
    // From here the cached files are gone. The purge has to come before the second
    // `ensureCachedFiles`, which could otherwise find the folder complete and fetch nothing.
    ModelCache::purgeCorruptedCache(cacheFolderOf(repo, directory));
    ensureCachedFiles(repo, directory, requiredFiles, additionalNames, variant, config, progressHandler, stopToken);

    // `load` runs a second time here, so it has to be repeatable; `loadWithRecovery` stores its
    // value with emplace for that reason. There is no third attempt.
    try {
        load();
    } catch (...) {
        std::exception_ptr secondFailure = std::current_exception();
        // A cancelled load says nothing about the files, so no sizes are compared for it.
        if (!RetryPolicy::isCancellation(secondFailure)) logLoadFailureSizeDiagnosis(repo, directory, requiredFiles);
        std::rethrow_exception(secondFailure);
    }
}

std::vector<RemoteFile> ModelHub::listRequiredFiles(Repo repo, const std::set<std::string>& requiredFiles) {
    const std::optional<std::string_view> repoSubPath = subPath(repo);
    // Names are relative to the cache folder while the hub lists paths from the repository root,
    // so with sub-path "v2" the name "A.mlmodelc" is looked for as "v2/A.mlmodelc".
    std::vector<std::string> wanted;
    for (const std::string& name : requiredFiles)
        wanted.push_back(repoSubPath ? std::string(*repoSubPath) + "/" + name : name);

    ModelHubRemote::TreeListing listing;
    listing.repoRemotePath = std::string(remotePath(repo));
    listing.revision = expectedRevision(repo);
    listing.startingAt = repoSubPath ? std::string(*repoSubPath) : std::string();
    // Accepts the wanted entry itself, everything inside it and the folders leading to it. For
    // "v2/A.mlmodelc", the folder "v2" is entered and "v2/A.mlmodelc/model.mil" is kept, while
    // "v2/A.mlmodelc2" fails because each prefix is compared with its closing slash.
    listing.include = [wanted](std::string_view path, bool isFolder) {
        for (const std::string& name : wanted) {
            if (path == name) return true;
            const std::string nameFolder = name + "/";
            if (path.starts_with(nameFolder)) return true;
            if (isFolder && name.starts_with(std::string(path) + "/")) return true;
        }
        return false;
    };
    return ModelHubRemote::current().listTree(listing);
}

bool ModelHub::cachedFilesMatchPinnedDigests(Repo repo, const fs::path& directory,
                                             const std::set<std::string>& requiredFiles) {
    // With no required files the loop below would find nothing uncovered, and an empty comparison
    // would pass as proof.
    if (offlineMode() || requiredFiles.empty()) return false;
    try {
        const std::vector<RemoteFile> remote = listRequiredFiles(repo, requiredFiles);
        const std::optional<std::string_view> repoSubPath = subPath(repo);
        // Every required name must be covered by the listing, else the
        // comparison proves nothing about it.
        for (const std::string& name : requiredFiles) {
            const std::string listed = repoSubPath ? std::string(*repoSubPath) + "/" + name : name;
            const bool covered = std::any_of(remote.begin(), remote.end(), [&](const RemoteFile& file) {
                return file.path == listed || file.path.starts_with(listed + "/");
            });
            if (!covered) return false;
        }
        // An empty result means that no listed file lacks matching content. Every failure on the
        // way, the listing's included, ends as false, which lets the caller go on to purge and
        // fetch.
        return ModelCache::filesWithoutMatchingContent(remote, cacheFolderOf(repo, directory), repoSubPath).empty();
    } catch (...) {
        return false;
    }
}

void ModelHub::logLoadFailureSizeDiagnosis(Repo repo, const fs::path& directory,
                                           const std::set<std::string>& requiredFiles) {
    if (offlineMode()) return;
    try {
        const fs::path cacheFolder = cacheFolderOf(repo, directory);
        const std::optional<std::string_view> repoSubPath = subPath(repo);
        std::vector<RemoteFile> remote;
        // The listing has a handler of its own so that its failure is logged as the reason for the
        // missing diagnosis; later failures are swallowed by the outer one.
        try {
            remote = listRequiredFiles(repo, requiredFiles);
        } catch (...) {
            logger().warning("Load-failure size diagnosis unavailable: " +
                             localizedDescription(std::current_exception()));
            return;
        }

        // Only files that are too short are looked for here; differing content of the right length
        // is the business of `cachedFilesMatchPinnedDigests`.
        const std::vector<std::string> shortFiles = ModelCache::undersizedFiles(remote, cacheFolder, repoSubPath);
        const std::string folder(folderName(repo));
        if (!shortFiles.empty()) {
            logger().error("Load still failing and " + std::to_string(shortFiles.size()) + " " + folder +
                           " file(s) are smaller than their published HuggingFace size \u2014 the cache is truncated; "
                           "clear it (ModelHub.clearCache) and re-download: " +
                           joined(shortFiles, ", "));
        } else {
            logger().error("Load still failing but all " + std::to_string(remote.size()) + " required " + folder +
                           " files match their published HuggingFace sizes \u2014 the download is intact and "
                           "re-downloading cannot fix this. The model likely cannot run on this hardware/OS; try a "
                           "different precision or variant.");
        }
    } catch (...) {
        // A diagnosis only adds to the log; the load's own failure is what
        // the caller gets.
    }
}

// The overload with an error code reports trouble there instead of throwing, and a folder that
// does not exist is no error for it.
void ModelHub::clearCache(Repo repo, const fs::path& directory) {
    std::error_code ignored;
    fs::remove_all(directory / fs::path(folderName(repo)), ignored);
}

void ModelHub::clearAllCaches() {
    std::error_code ignored;
    // The two removals do not depend on each other: a failure of the first does not keep the
    // second from running.
    fs::remove_all(MLModelConfigurationUtils::defaultModelsDirectory(), ignored);
    fs::remove_all(platform::foundation::homeDirectory() / ".cache" / "korvane", ignored);
    logger().info("All model caches cleared");
}

} // namespace korvane
