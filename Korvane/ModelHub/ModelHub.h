#pragma once

#include "Korvane/ModelHub/DownloadConfig.h"
#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/ModelHub/FileDownloader.h"
#include "Korvane/ModelHub/HFTreeLister.h"
#include "Korvane/ModelHub/RemoteFile.h"
#include "Korvane/ModelHub/Repo.h"
#include "Korvane/Shared/AppLogger.h"
#include "platform/coreml/MLComputeUnits.h"
#include "platform/coreml/MLModel.h"
#include "platform/net/URL.h"
#include "platform/net/URLSession.h"
#include "platform/net/URLSessionConfiguration.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvane {

// The speech package's entry to the model hub: the shared session, the
// public offline switch, the hub's logger, simple fetches, loading from the
// model cache with recovery and the clearing of model caches.
struct ModelHub {
    ModelHub() = delete;

    // Bundle name to the model loaded from it.
    using LoadedModels = std::map<std::string, std::shared_ptr<const platform::coreml::MLModel>>;

    // The same session as HFClient's.
    static const platform::net::URLSession& session();

    // The same switch as HFClient's.
    static bool offlineMode();
    static void setOfflineMode(bool offline);

    // Category "DownloadUtils".
    static const AppLogger& logger();

    // One authorised GET (time-out 1800 s) on the shared session: the body and
    // response as they come, any status, no retry. Refused in offline mode
    // before any request.
    static platform::net::URLSession::DataResponse fetchWithAuth(const platform::net::URL& from,
                                                                 std::stop_token stopToken = {});
    // A small file through `FileDownloader::fetchData` on the shared session.
    static std::string fetchFile(const platform::net::URL& from, const std::string& description, int maxAttempts,
                                 double minBackoff, std::stop_token stopToken = {},
                                 const FileDownloader::Timing& timing = {});
    // Tells whether a listed file of a sub-folder download is left out, by
    // its repository path; folders it leaves out are not listed at all.
    using SkipPredicate = std::function<bool(std::string_view path)>;

    // Brings the required files of `repo` (its set for the variant plus
    // `additionalModelNames`) into `<to>/<folder name of repo>`: lists the
    // repository at its revision, adopts an unmarked folder's proven files,
    // reconciles the revision marker and fetches, one after another, every
    // listed file that is not on disk yet, then checks that every required
    // name is there (DownloadError::modelNotFound otherwise). Progress runs
    // from 0.0 to 0.5. Refused in offline mode before anything happens.
    // Holds the cache folder's lock from the end of the listing on. Without
    // `configuration` the shared hub session is used.
    static void download(Repo repo, const std::filesystem::path& to,
                         const std::optional<std::string>& variant = std::nullopt,
                         const std::set<std::string>& additionalModelNames = {},
                         const DownloadConfig& config = DownloadConfig::defaultConfig,
                         const DownloadProgressHandler& progressHandler = {},
                         const std::optional<platform::net::URLSessionConfiguration>& configuration = std::nullopt,
                         std::stop_token stopToken = {});

    // Brings the folder `subdirectory` of `repo`, with everything below it
    // that `shouldSkip` does not leave out, into `to`, which mirrors the
    // repository root: up to `config.maxConcurrentFiles` files at once (at
    // least one). The first failing file stops the others and is thrown.
    // Progress runs from 0.0 to 1.0. Refused in offline mode before
    // anything happens. Holds the lock of `<to>/<subdirectory>` from the
    // end of the listing on. A path listed twice is fetched once.
    static void
    downloadSubdirectory(Repo repo, const std::string& subdirectory, const std::filesystem::path& to,
                         const DownloadConfig& config = DownloadConfig::defaultConfig,
                         const DownloadProgressHandler& progressHandler = {}, const SkipPredicate& shouldSkip = {},
                         const std::optional<platform::net::URLSessionConfiguration>& configuration = std::nullopt,
                         std::stop_token stopToken = {});

    // The listing rule of the repository download: below `subPath` when
    // given, entering only the folders that lead to or lie inside a folder
    // pattern ("<name>/" or "<subPath>/<name>/"), keeping the files inside
    // them and, as the flag and the sub-path say, loose metadata files.
    static HFTreeLister::IncludeRule repoIncludeRule(std::optional<std::string> subPath,
                                                     std::vector<std::string> patterns, bool sweepsRootMetadata);

    // Makes sure `requiredFiles` are complete in `<directory>/<folder name of
    // repo>` (fetching the repository when they are not, which offline mode
    // refuses with DownloadError::modelMissing), then runs `load` and returns
    // its value. When the load fails for a reason the cache may be to blame,
    // the cache folder is deleted, fetched again and loaded once more; the
    // failure is passed on unchanged in offline mode, for cancellations,
    // transient network failures and failures that preserve the cache.
    // The cache folder's lock (CacheFolderLock) is held from the test of
    // the cache to the last load.
    template <class Load>
    static std::invoke_result_t<Load&>
    loadWithRecovery(Repo repo, const std::filesystem::path& directory, const std::set<std::string>& requiredFiles,
                     const std::optional<std::string>& variant, const DownloadConfig& config,
                     const DownloadProgressHandler& progressHandler, Load&& load, std::stop_token stopToken = {}) {
        using Value = std::invoke_result_t<Load&>;
        if constexpr (std::is_void_v<Value>) {
            runWithRecovery(
                repo, directory, requiredFiles, variant, config, progressHandler, [&] { load(); }, stopToken);
        } else {
            std::optional<Value> value;
            runWithRecovery(
                repo, directory, requiredFiles, variant, config, progressHandler, [&] { value.emplace(load()); },
                stopToken);
            return std::move(*value);
        }
    }

    // Loads compiled bundles of a repository's cache folder with the given
    // compute units, after making sure the repository's required set for the
    // variant and the bundles are complete. A failure the cache may be to
    // blame for deletes the named bundles (only those), fetches them again
    // and loads once more; otherwise as `loadWithRecovery`, the lock
    // included.
    static LoadedModels loadModels(Repo repo, const std::vector<std::string>& modelNames,
                                   const std::filesystem::path& directory,
                                   platform::coreml::MLComputeUnits computeUnits,
                                   const std::optional<std::string>& variant, const DownloadConfig& config,
                                   const DownloadProgressHandler& progressHandler, std::stop_token stopToken = {});

    // After a repeated load failure: logs whether the cached files are
    // shorter than the hub lists them (a truncated cache) or all match (the
    // model itself cannot run here). Does nothing offline; never fails.
    static void logLoadFailureSizeDiagnosis(Repo repo, const std::filesystem::path& directory,
                                            const std::set<std::string>& requiredFiles);

    // Removes `<directory>/<folder name of repo>`; failures are ignored.
    static void clearCache(Repo repo, const std::filesystem::path& directory);
    // Removes "Korvane/Models" in the user's application-support folder and
    // ".cache/korvane" in the home folder; failures are ignored.
    static void clearAllCaches();

private:
    // The hub's listing, at the expected revision, of `requiredFiles` (files
    // or bundle folders) of the repository. Fails as the listing fails.
    static std::vector<RemoteFile> listRequiredFiles(Repo repo, const std::set<std::string>& requiredFiles);
    // Whether every cached file of `requiredFiles` has exactly the content
    // the hub publishes for it at the pinned revision. Only then is a program
    // that fails to parse the model's own fault, which no fresh download
    // can mend. False whenever that cannot be proven (offline, the listing
    // fails, a file has no published digest).
    static bool cachedFilesMatchPinnedDigests(Repo repo, const std::filesystem::path& directory,
                                              const std::set<std::string>& requiredFiles);
    // `files` followed by the hub's entries for what an unmarked cache
    // folder holds (and, with `includeRepoRootFiles` and a sub-path, its
    // loose files at the repository root), no path twice; `files` alone,
    // without a request, when the folder holds nothing unmarked.
    static std::vector<RemoteFile>
    filesForLegacyAdoption(const std::vector<RemoteFile>& files, const std::filesystem::path& at, Repo repo,
                           const std::string& revision, const std::optional<std::string>& subPath,
                           bool includeRepoRootFiles, const HFTreeLister::FetchFunction& fetch);
    static void runWithRecovery(Repo repo, const std::filesystem::path& directory,
                                const std::set<std::string>& requiredFiles, const std::optional<std::string>& variant,
                                const DownloadConfig& config, const DownloadProgressHandler& progressHandler,
                                const std::function<void()>& load, std::stop_token stopToken);
    static LoadedModels loadModelsOnce(Repo repo, const std::vector<std::string>& modelNames,
                                       const std::filesystem::path& directory,
                                       platform::coreml::MLComputeUnits computeUnits,
                                       const std::optional<std::string>& variant, const DownloadConfig& config,
                                       const DownloadProgressHandler& progressHandler, std::stop_token stopToken);
    // Fetches the repository unless every required name is complete in its
    // cache folder at the expected revision; tells whether it fetched.
    static bool ensureCachedFiles(Repo repo, const std::filesystem::path& directory,
                                  const std::set<std::string>& requiredNames,
                                  const std::set<std::string>& additionalNames,
                                  const std::optional<std::string>& variant, const DownloadConfig& config,
                                  const DownloadProgressHandler& progressHandler, std::stop_token stopToken);
};

} // namespace korvane
