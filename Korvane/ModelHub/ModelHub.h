#pragma once

#include "Korvane/ModelHub/DownloadConfig.h"
#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/ModelHub/FileDownloader.h"
#include "Korvane/ModelHub/Repo.h"
#include "Korvane/Shared/AppLogger.h"
#include "platform/coreml/MLComputeUnits.h"
#include "platform/coreml/MLModel.h"
#include "platform/net/URL.h"
#include "platform/net/URLSession.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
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
    // Makes sure `requiredFiles` are complete in `<directory>/<folder name of
    // repo>` (fetching the repository when they are not, which offline mode
    // refuses with DownloadError::modelMissing), then runs `load` and returns
    // its value. When the load fails for a reason the cache may be to blame,
    // the cache folder is deleted, fetched again and loaded once more; the
    // failure is passed on unchanged in offline mode, for cancellations,
    // transient network failures and failures that preserve the cache.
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
    // and loads once more; otherwise as `loadWithRecovery`.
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
