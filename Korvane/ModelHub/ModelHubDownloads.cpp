// The repository and sub-folder downloads of ModelHub and their listing
// rules; the rest of ModelHub lives in ModelHub.cpp.
#include "Korvane/ModelHub/CacheFolderLock.h"
#include "Korvane/ModelHub/ConcurrentProgress.h"
#include "Korvane/ModelHub/DownloadError.h"
#include "Korvane/ModelHub/HFClient.h"
#include "Korvane/ModelHub/ModelCache.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/ModelHubSupport.h"
#include "Korvane/ModelHub/ModelNames.h"
#include "Korvane/ModelHub/ModelRegistry.h"
#include "Korvane/ModelHub/ProgressReporter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace korvane {

namespace fs = std::filesystem;
using platform::net::URLSession;
using platform::net::URLSessionConfiguration;
using modelhub_support::asView;
using modelhub_support::existsAt;
using modelhub_support::makePrivateDirectories;
using modelhub_support::relativeListedPath;

namespace {

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// "a/b/vocab.json" gives "vocab.json"; a path without a slash is returned whole.
std::string lastComponent(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<std::string> asText(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    return std::string(*text);
}

// The listed path relative to the folder that mirrors `subPath`.
// A listed path is the hub's word: one that is absolute, empty or steps
// through "." or ".." would be written outside the folder it is meant for.
bool staysInside(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    std::size_t start = 0;
    // Only whole pieces are compared: "a/../b" is refused at its second piece, while "a..b/c"
    // passes. The bound includes path.size(), so the last piece is tested even when it is empty
    // after a trailing slash.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view piece = path.substr(start, end - start);
        if (piece == "." || piece == "..") return false;
        start = end + 1;
    }
    return true;
}

// A failure to create it is left to the final check, which finds the name
// missing when it is required.
void createEmptyFile(const fs::path& path) {
    // O_NOFOLLOW makes the call fail on a symbolic link. `existsAt` reports a dangling link as
    // absent, and without the flag O_CREAT would create the file at the link's target. Without
    // O_TRUNC, a file that has appeared meanwhile keeps its content.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor >= 0) ::close(descriptor);
}

// Percent-encodes everything but the characters a URL path may carry as
// they are: letters, digits and "!$&'()*+,-./:;=@_~".
std::string percentEncodedPath(std::string_view path) {
    static constexpr std::string_view allowed = "!$&'()*+,-./:;=@_~";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (char character : path) {
        // The unsigned value is needed for the shifts: a plain char may be negative for bytes
        // above 0x7F and would index `hex` out of range. A space (0x20) becomes "%20", and the two
        // UTF-8 bytes C3 A9 become "%C3%A9". A percent sign is encoded too, so the input must not
        // be encoded already.
        const auto byte = static_cast<unsigned char>(character);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            allowed.find(character) != std::string_view::npos) {
            encoded += character;
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0F];
        }
    }
    return encoded;
}

// Fetches the listed file through the resumable downloader (its partial file
// beside `stored`) and moves the proven file into place.
void fetchIntoPlace(const std::string& remote, const RemoteFile& file, const std::string& revision,
                    const fs::path& stored, const ByteProgressHandler& onProgress, const DownloadConfig& config,
                    const std::optional<URLSessionConfiguration>& configuration, std::stop_token stopToken) {
    // Only the address carries the encoded path; the downloader gets `file.path` as listed.
    const platform::net::URL address = ModelRegistry::resolveModel(remote, percentEncodedPath(file.path), revision);
    const platform::net::URLRequest request = HFClient::authorizedRequest(address, config.timeout);
    fs::path partial = stored;
    // operator+= extends the file name and adds no path component: "weight.bin" becomes
    // "weight.bin.partial" in the same folder. Two fetches of one `stored` path would therefore
    // share a partial file.
    partial += ".partial";
    const fs::path completed = FileDownloader::download(request, file.path, file.size, partial, onProgress, 4, 1.0,
                                                        config, configuration, std::move(stopToken));
    std::error_code ignored;
    // symlink_status looks at the link itself, so a dangling link, which `existsAt` took for a
    // missing file, is found and removed without touching its target. Errors are ignored because
    // the rename below throws if the place is still blocked.
    if (fs::exists(fs::symlink_status(stored, ignored))) fs::remove_all(stored, ignored);
    fs::rename(completed, stored);
}

// Runs `task` for list positions 0 to count - 1, at most `width` at a time,
// each on a thread of its own, starting them in order. The first failure
// stops the start of further tasks, asks the running ones to stop through
// their token, waits for them and is thrown.
void runConcurrently(int count, int width, const std::function<void(int, std::stop_token)>& task,
                     std::stop_token stopToken) {
    // Tasks listen to this source and not to the caller's token, so one failing task can stop the
    // others without cancelling anything of the caller's. The callback passes the caller's request
    // on, at once if it was made before.
    std::stop_source stopper;
    std::stop_callback forward(stopToken, [&stopper] { stopper.request_stop(); });

    std::mutex mutex;
    std::condition_variable changed;
    // `finished` is the only state that the tasks' threads share with the calling thread, and
    // `mutex` guards it. `running`, `next` and `firstFailure` belong to the calling thread alone
    // and need no lock.
    std::deque<std::pair<int, std::exception_ptr>> finished;
    std::map<int, std::thread> running;
    std::exception_ptr firstFailure;
    int next = 0;

    auto start = [&](int index) {
        try {
            running.emplace(index, std::thread([&, index, token = stopper.get_token()] {
                                std::exception_ptr failure;
                                // An exception that left a thread's function would end the
                                // process, so it is carried to the calling thread as a pointer.
                                try {
                                    task(index, token);
                                } catch (...) {
                                    failure = std::current_exception();
                                }
                                std::lock_guard guard(mutex);
                                finished.emplace_back(index, failure);
                                changed.notify_all();
                            }));
        } catch (...) {
            // A thread that cannot be started counts as a failure like any other. It must not
            // leave this function directly, because destroying the threads still in `running`
            // before they are joined would end the process.
            if (!firstFailure) firstFailure = std::current_exception();
            stopper.request_stop();
        }
    };

    // With count 5 and width 2, positions 0 and 1 start here; each success in the loop below then
    // starts one more, until position 4. A width of 0 would start nothing and return as if all
    // were done, so callers pass at least 1.
    for (; next < std::min(count, width) && !firstFailure; ++next) start(next);
    while (!running.empty()) {
        std::pair<int, std::exception_ptr> outcome;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return !finished.empty(); });
            outcome = std::move(finished.front());
            finished.pop_front();
        }
        // The thread has already queued its outcome, so this waits at most for its last few steps.
        // Joining every thread before returning also keeps the locals that `task` and the threads
        // refer to alive long enough.
        running.at(outcome.first).join();
        running.erase(outcome.first);
        if (outcome.second) {
            // Failures that follow, such as those of tasks stopped because of the first one, do
            // not replace it. After a failure nothing new is started, and the loop only drains
            // what still runs.
            if (!firstFailure) firstFailure = outcome.second;
            stopper.request_stop();
        } else if (!firstFailure && next < count) {
            start(next++);
        }
    }
    if (firstFailure) std::rethrow_exception(firstFailure);
}

} // namespace

HFTreeLister::IncludeRule ModelHub::repoIncludeRule(std::optional<std::string> subPath,
                                                    std::vector<std::string> patterns, bool sweepsRootMetadata) {
    // The returned rule owns its sub-path and patterns, so it stays valid after the arguments are
    // gone.
    return [subPath = std::move(subPath), patterns = std::move(patterns), sweepsRootMetadata](std::string_view path,
                                                                                              bool isFolder) {
        const bool inBundle = path.ends_with(".mlmodelc") || path.ends_with(".mlpackage") ||
                              contains(path, ".mlmodelc/") || contains(path, ".mlpackage/");
        // Patterns end in a slash, so the path gets one as well before it is compared as a folder.
        // For the pattern "A.mlmodelc/", the folder "A.mlmodelc" matches through this form and
        // "A.mlmodelc2" does not.
        const std::string asFolder = std::string(path) + "/";
        // False for an empty pattern list, which is why "no patterns" is tested separately
        // wherever it means that everything is wanted.
        auto any = [&](auto&& matches) { return std::any_of(patterns.begin(), patterns.end(), matches); };
        // The folder lies on the way to a pattern's folder or inside it.
        auto leadsToOrInside = [&](const std::string& p) { return path.starts_with(p) || p.starts_with(asFolder); };

        if (isFolder) {
            // For the pattern "x/A.mlmodelc/", both the folder "x" on the way and
            // "x/A.mlmodelc/weights" inside pass; an unrelated folder "y" is never entered.
            if (!subPath) return patterns.empty() || any(leadsToOrInside);
            // Has to come before the sub-path test below, which accepts every folder under the
            // sub-path and would let in the bundles that were not asked for.
            if (inBundle && !patterns.empty())
                return any([&](const std::string& p) { return asFolder.starts_with(p) || p.starts_with(asFolder); });
            if (path == *subPath || path.starts_with(*subPath + "/")) return true;
            return !patterns.empty() && any(leadsToOrInside);
        }
        if (!subPath) {
            if (patterns.empty()) return true;
            // The second comparison serves required names that are plain files: "vocab.json" has
            // the pattern "vocab.json/", which equals the path with its slash added.
            if (any([&](const std::string& p) { return path.starts_with(p) || p == asFolder; })) return true;
            return sweepsRootMetadata && (path.ends_with(".json") || path.ends_with(".txt"));
        }
        if (!path.starts_with(*subPath + "/")) return false;
        if (patterns.empty() || any([&](const std::string& p) { return path.starts_with(p); })) return true;
        // Loose files beside the bundles are kept by their ending. The same endings inside a
        // bundle that no pattern names are refused, so a foreign bundle's .bin weights are not
        // fetched along.
        return !inBundle && (path.ends_with(".json") || path.ends_with(".model") || path.ends_with(".bin"));
    };
}

std::vector<RemoteFile> ModelHub::filesForLegacyAdoption(const std::vector<RemoteFile>& files, const fs::path& at,
                                                         Repo repo, const std::string& revision,
                                                         const std::optional<std::string>& subPath,
                                                         bool includeRepoRootFiles,
                                                         const HFTreeLister::FetchFunction& fetch) {
    const std::optional<LegacyCacheContents> legacy = ModelCache::legacyCacheContents(at, revision);
    // The ordinary case: nothing unmarked is in the folder, and no further request is made.
    if (!legacy) return files;
    const std::string remote(remotePath(repo));

    // Enters the folders that lead to or lie inside the unmarked bundles
    // and loose files, and keeps what lies in them.
    const HFTreeLister::IncludeRule legacyRule = [&](std::string_view path, bool isFolder) {
        // The cache's bundle and file names are relative to the folder, the hub's paths to the
        // repository, so the sub-path is taken off before they are compared.
        const std::string relative = relativeListedPath(std::string(path), subPath);
        for (const std::string& bundle : legacy->bundles) {
            // An empty bundle name lets every path through. Otherwise a bundle "x/A.mlmodelc"
            // accepts itself, all that lies inside it and, for folders only, the "x" that leads to
            // it.
            if (bundle.empty() || bundle == relative || relative.starts_with(bundle + "/") ||
                (isFolder && bundle.starts_with(relative + "/")))
                return true;
        }
        if (legacy->files.count(relative) > 0) return true;
        if (isFolder) {
            for (const std::string& file : legacy->files)
                if (file.starts_with(relative + "/")) return true;
        }
        return false;
    };
    std::vector<RemoteFile> legacyListing =
        HFTreeLister::listTree(remote, revision, subPath.value_or(""), legacyRule, fetch);

    // Loose files in the cache folder may stem from the repository root, which a listing that
    // starts at the sub-path does not reach. Names without a slash that neither listing covers are
    // looked up there.
    if (includeRepoRootFiles && subPath) {
        std::set<std::string> covered;
        for (const RemoteFile& file : files) covered.insert(relativeListedPath(file.path, subPath));
        for (const RemoteFile& file : legacyListing) covered.insert(relativeListedPath(file.path, subPath));
        std::set<std::string> missingRootFiles;
        for (const std::string& file : legacy->files)
            if (file.find('/') == std::string::npos && covered.count(file) == 0) missingRootFiles.insert(file);
        if (!missingRootFiles.empty()) {
            std::vector<RemoteFile> rootFiles = HFTreeLister::listTree(
                remote, revision, "",
                [&](std::string_view path, bool isFolder) {
                    // Refusing every folder keeps this listing to the root level.
                    return !isFolder && missingRootFiles.count(std::string(path)) > 0;
                },
                fetch);
            legacyListing.insert(legacyListing.end(), rootFiles.begin(), rootFiles.end());
        }
    }

    // The caller's entries come first and are copied as they are, repeated paths included; only
    // the entries added here are held against `seen`.
    std::vector<RemoteFile> result = files;
    std::set<std::string> seen;
    for (const RemoteFile& file : files) seen.insert(file.path);
    for (const RemoteFile& file : legacyListing)
        if (seen.insert(file.path).second) result.push_back(file);
    return result;
}

void ModelHub::download(Repo repo, const fs::path& to, const std::optional<std::string>& variant,
                        const std::set<std::string>& additionalModelNames, const DownloadConfig& config,
                        const DownloadProgressHandler& progressHandler,
                        const std::optional<URLSessionConfiguration>& configuration, std::stop_token stopToken) {
    const std::string folder(folderName(repo));
    if (offlineMode()) throw DownloadError::networkDisabled("Download(" + folder + ")");
    logger().info("Downloading " + folder + " from HuggingFace...");

    const URLSession session = configuration ? URLSession(*configuration) : HFClient::session();
    const fs::path cacheFolder = to / fs::path(folder);
    const std::string remote(remotePath(repo));
    const std::string mappedRevision = ModelRegistry::mapRevision(remote, revision(repo));
    std::set<std::string> requiredNames = ModelNames::getRequiredModelNames(repo, asView(variant));
    requiredNames.insert(additionalModelNames.begin(), additionalModelNames.end());
    const std::optional<std::string> repoSubPath = asText(subPath(repo));
    std::vector<std::string> patterns;
    // Every required name is turned into a folder pattern, plain files too: with sub-path "v2",
    // "A.mlmodelc" gives "v2/A.mlmodelc/". `repoIncludeRule` relies on the closing slash.
    for (const std::string& name : requiredNames)
        patterns.push_back(repoSubPath ? *repoSubPath + "/" + name + "/" : name + "/");

    const ProgressReporter reporter{progressHandler, 0.5};
    if (progressHandler) reporter.reportListing();
    const HFTreeLister::FetchFunction fetch = HFTreeLister::fetch(session, stopToken);
    // Loose .json and .txt files are swept in for every repository but Repo::kokoro. The flag has
    // an effect only when there is no sub-path.
    std::vector<RemoteFile> listing =
        HFTreeLister::listTree(remote, mappedRevision, repoSubPath.value_or(""),
                               repoIncludeRule(repoSubPath, patterns, repo != Repo::kokoro), fetch);

    // Plain files such as a vocabulary often lie at the repository root,
    // outside the sub-path the first listing covers.
    if (repoSubPath) {
        // Compared by file name alone, because the listed paths still carry the sub-path. If
        // "vocab.json" is required and the sub-path "v2" has no file of that name, it is looked
        // for at the root and stored directly in the cache folder.
        std::set<std::string> listedLeafNames;
        for (const RemoteFile& file : listing) listedLeafNames.insert(lastComponent(file.path));
        std::set<std::string> missingRootNames;
        for (const std::string& name : requiredNames) {
            // Bundles are folders, so their names never appear among the leaf names of listed
            // files and would always seem to be missing.
            if (name.ends_with(".mlmodelc") || name.ends_with(".mlpackage")) continue;
            if (listedLeafNames.count(lastComponent(name)) == 0) missingRootNames.insert(name);
        }
        if (!missingRootNames.empty()) {
            std::vector<RemoteFile> rootFiles = HFTreeLister::listTree(
                remote, mappedRevision, "",
                [&](std::string_view path, bool isFolder) {
                    return !isFolder && missingRootNames.count(lastComponent(path)) > 0;
                },
                fetch);
            listing.insert(listing.end(), rootFiles.begin(), rootFiles.end());
        }
    }
    std::set<std::string> listedPaths;
    for (const RemoteFile& file : listing) listedPaths.insert(file.path);

    // Taken after the listing, so that others are not kept waiting during those requests. All that
    // reads or changes the folder comes below, including the tests for files that another holder
    // of the lock may have fetched by now.
    const CacheFolderLock lock(cacheFolder, stopToken);
    const std::vector<RemoteFile> forAdoption =
        filesForLegacyAdoption(listing, cacheFolder, repo, mappedRevision, repoSubPath, true, fetch);
    // Adoption judges what an unmarked folder holds, so it has to run before `prepareForDownload`
    // brings the folder and its marker to the revision.
    ModelCache::adoptLegacyCache(cacheFolder, mappedRevision, forAdoption, asView(repoSubPath));
    ModelCache::prepareForDownload(cacheFolder, mappedRevision);

    // Entries that were added for the sake of adoption are dropped again, so nothing beyond the
    // original listing is fetched.
    std::vector<RemoteFile> downloads;
    for (const RemoteFile& file : forAdoption)
        if (listedPaths.count(file.path) > 0) downloads.push_back(file);
    const int total = static_cast<int>(downloads.size());
    logger().info("Found " + std::to_string(total) + " files to download");

    std::int64_t totalBytes = 0;
    // A negative size counts as 0 and so cannot shrink the total: sizes 100, -1 and 50 add up to
    // 150. `bytesDone` grows by the same rule, which keeps the two comparable.
    for (const RemoteFile& file : downloads) totalBytes += std::max<std::int64_t>(file.size, 0);
    std::int64_t bytesDone = 0;
    for (int index = 0; index < total; ++index) {
        const RemoteFile& file = downloads[static_cast<std::size_t>(index)];
        const std::string relative = relativeListedPath(file.path, repoSubPath);
        // A skipped file still adds its bytes, as does one already on disk, so the progress of
        // later files starts from the right place. If the skipped file was required, the check at
        // the end reports it.
        if (!staysInside(relative)) {
            logger().warning("Skipping listed file " + file.path + ": its path leaves the cache folder");
            bytesDone += std::max<std::int64_t>(file.size, 0);
            continue;
        }
        const fs::path stored = cacheFolder / fs::path(relative);
        const ByteProgressHandler onProgress =
            progressHandler ? reporter.liveBytesCallback(bytesDone, totalBytes, index, total) : ByteProgressHandler();
        // Presence is enough here, because adoption and preparation have just dealt with files
        // that do not belong to this revision. An interrupted fetch leaves only its ".partial"
        // file, which does not count as the stored one.
        if (existsAt(stored)) {
            bytesDone += std::max<std::int64_t>(file.size, 0);
            continue;
        }
        ModelCache::createDirectoryRobustly(stored.parent_path(), cacheFolder);
        if (file.size == 0) {
            createEmptyFile(stored);
            continue;
        }
        fetchIntoPlace(remote, file, mappedRevision, stored, onProgress, config, configuration, stopToken);
        bytesDone += std::max<std::int64_t>(file.size, 0);
        if ((index + 1) % 10 == 0 || index == total - 1)
            logger().info("Downloaded " + std::to_string(index + 1) + "/" + std::to_string(total) + " files");
        if (progressHandler) reporter.reportDownload(index + 1, total, bytesDone, totalBytes);
    }

    // Also catches required names that the hub did not list, that were skipped for their path or
    // whose empty file could not be created. Only the first one is named in the error.
    const std::vector<std::string> missing = ModelCache::missingModels(cacheFolder, requiredNames);
    if (!missing.empty()) throw DownloadError::modelNotFound(missing.front());
    logger().info("Downloaded all required models for " + folder);
}

void ModelHub::downloadSubdirectory(Repo repo, const std::string& subdirectory, const fs::path& to,
                                    const DownloadConfig& config, const DownloadProgressHandler& progressHandler,
                                    const SkipPredicate& shouldSkip,
                                    const std::optional<URLSessionConfiguration>& configuration,
                                    std::stop_token stopToken) {
    const std::string folder(folderName(repo));
    if (offlineMode()) throw DownloadError::networkDisabled("download(" + folder + "/" + subdirectory + ")");

    const URLSession session = configuration ? URLSession(*configuration) : HFClient::session();
    const ProgressReporter reporter{progressHandler, 1.0};
    if (progressHandler) reporter.reportListing();
    const std::string remote(remotePath(repo));
    const std::string mappedRevision = ModelRegistry::mapRevision(remote, revision(repo));
    const HFTreeLister::FetchFunction fetch = HFTreeLister::fetch(session, stopToken);
    // Folders go through `shouldSkip` like files, so refusing a folder saves the listing of
    // everything below it. Without a predicate all is accepted.
    const std::vector<RemoteFile> listing = HFTreeLister::listTree(
        remote, mappedRevision, subdirectory,
        [&shouldSkip](std::string_view path, bool) { return !(shouldSkip && shouldSkip(path)); }, fetch);

    // Lock, adoption and marker belong to this sub-folder, whereas the files are stored under `to`
    // by their full repository path: "voices/a.bin" goes to `<to>/voices/a.bin`.
    const fs::path target = to / fs::path(subdirectory);
    std::set<std::string> listedPaths;
    for (const RemoteFile& file : listing) listedPaths.insert(file.path);

    const CacheFolderLock lock(target, stopToken);
    const std::vector<RemoteFile> forAdoption =
        filesForLegacyAdoption(listing, target, repo, mappedRevision, subdirectory, false, fetch);
    ModelCache::adoptLegacyCache(target, mappedRevision, forAdoption, subdirectory);
    ModelCache::prepareForDownload(target, mappedRevision);

    // Two tasks for one path would write one partial file at once, so a
    // path the hub lists twice is fetched once.
    std::vector<RemoteFile> files;
    std::set<std::string> taken;
    for (const RemoteFile& file : forAdoption)
        if (listedPaths.count(file.path) > 0 && taken.insert(file.path).second) files.push_back(file);
    const int total = static_cast<int>(files.size());
    logger().info("Found " + std::to_string(total) + " files in " + subdirectory);

    std::int64_t totalBytes = 0;
    for (const RemoteFile& file : files) totalBytes += std::max<std::int64_t>(file.size, 0);
    // Reported before any task starts, so the handler hears of the number of files and bytes even
    // if the first file takes long.
    if (progressHandler) reporter.reportDownload(0, total, 0, totalBytes);
    const std::shared_ptr<ConcurrentProgress> progress = ConcurrentProgress::create(reporter, totalBytes, total);

    // Gets the count that `fileCompleted` returns and not the list position, since tasks finish in
    // any order. With 12 files, lines appear at 5, 10 and 12.
    auto logCompletion = [&](int completed) {
        if (completed % 5 == 0 || completed == total)
            logger().info("Downloaded " + std::to_string(completed) + "/" + std::to_string(total) + " " + subdirectory +
                          " files");
    };
    // Runs on several threads at once. It refers to locals of this function, which is sound
    // because `runConcurrently` returns only after every thread has been joined; the folder's lock
    // stays held for just as long.
    auto fileTask = [&](int index, std::stop_token token) {
        const RemoteFile& file = files[static_cast<std::size_t>(index)];
        const bool inside = staysInside(file.path);
        if (!inside) logger().warning("Skipping listed file " + file.path + ": its path leaves " + to.string());
        const fs::path stored = to / fs::path(inside ? file.path : std::string());
        const ByteProgressHandler onProgress =
            file.size > 0 ? progress->liveBytesCallback(index) : ByteProgressHandler();
        // Skipped and present files are also reported as completed, so the progress can still
        // reach its end.
        if (!inside || existsAt(stored)) {
            progress->fileCompleted(index, file.size);
            return;
        }
        makePrivateDirectories(stored.parent_path());
        if (file.size == 0) {
            createEmptyFile(stored);
            logCompletion(progress->fileCompleted(index, file.size));
            return;
        }
        // Uses the task's own token, so that the failure of another file ends this transfer too.
        fetchIntoPlace(remote, file, mappedRevision, stored, onProgress, config, configuration, std::move(token));
        logCompletion(progress->fileCompleted(index, file.size));
    };
    // A configured width of 0 or less is raised to 1, because with no task started the call would
    // return at once and the download would seem complete.
    runConcurrently(total, std::max(1, config.maxConcurrentFiles), fileTask, stopToken);
    logger().info("Downloaded " + subdirectory + " from " + folder);
}

} // namespace korvane
