#pragma once

#include "Korvane/ModelHub/Repo.h"
#include "Korvane/Shared/AppLogger.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace platform::coreml {
class MLModel;
}

namespace korvane {

// The steps the two Chatterbox model sets share: the cache root, the
// completeness test, the single-file fetch of auxiliary files, the bundle
// loads and the one re-fetch of auxiliary files that fail to read.
struct ChatterboxAssets {
    ChatterboxAssets() = delete;

    // "Models" in the synthesis cache root, created when missing.
    static std::filesystem::path defaultCacheRoot();

    // The first of `paths` that is not in the folder.
    static std::optional<std::string> firstMissing(const std::filesystem::path& repoDir,
                                                   const std::vector<std::string>& paths);

    // Fetches each of `paths` that is not on disk by one plain GET of
    // "<hub>/<repository>/resolve/main/<path>" on the hub's shared session,
    // written aside and moved into place. A non-2xx answer fails with
    // AssetDownloader::Error::invalidResponse("<label> <path>", status) and
    // writes nothing.
    static void ensureAuxAssets(Repo repo, const std::filesystem::path& repoDir,
                                const std::vector<std::string>& paths, std::string_view label,
                                const AppLogger& logger, std::stop_token stopToken);
    // Removes the paths; failures are ignored.
    static void deleteAuxAssets(const std::filesystem::path& repoDir, const std::vector<std::string>& paths);

    // A compiled bundle loaded for the CPU and GPU.
    static std::shared_ptr<const platform::coreml::MLModel> loadModel(const std::filesystem::path& bundle);

    // Runs `loadAux`; when it fails, online and not cancelled, logs the
    // failure, runs `refetch` and `loadAux` once more, whose failure is
    // final. Offline the failure is logged and passed on; a cancellation is
    // passed on at once.
    static void loadAuxWithRefetch(const std::function<void()>& loadAux, const std::function<void()>& refetch,
                                   const AppLogger& logger);

    static std::string describe(const std::exception_ptr& error);
    // CancellationError once a stop is asked for.
    static void throwIfCancelled(const std::stop_token& stopToken);
};

} // namespace korvane
