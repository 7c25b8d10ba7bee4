/*
 * Keeps auxiliary model files on disk and recovers when they turn out unreadable. Presence is the
 * one test for a file: firstMissing reports by it and ensureAuxAssets skips by it. A damaged file
 * is therefore replaced only after deleteAuxAssets has removed it, which a refetch callback given
 * to loadAuxWithRefetch has to arrange before fetching again.
 */
#include "Korvane/TTS/Chatterbox/ChatterboxAssets.h"

#include "Korvane/ModelHub/AssetDownloader.h"
#include "Korvane/ModelHub/HFClient.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/ModelRegistry.h"
#include "Korvane/ModelHub/RetryPolicy.h"
#include "Korvane/Shared/CancellationError.h"
#include "Korvane/TTS/Shared/TtsCacheDirectory.h"
#include "platform/coreml/MLModel.h"
#include "platform/foundation/FileContents.h"
#include "platform/net/URL.h"
#include "platform/net/URLRequest.h"

namespace korvane {

namespace fs = std::filesystem;
using platform::foundation::itemExists;

fs::path ChatterboxAssets::defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    if (!itemExists(root)) fs::create_directories(root);
    return root;
}

std::optional<std::string> ChatterboxAssets::firstMissing(const fs::path& repoDir, const std::vector<std::string>& paths) {
    // The order of the list decides which name is reported when several are absent.
    for (const auto& path : paths)
        if (!itemExists(repoDir / path)) return path;
    return std::nullopt;
}

void ChatterboxAssets::ensureAuxAssets(Repo repo, const fs::path& repoDir, const std::vector<std::string>& paths,
                                       std::string_view label, const AppLogger& logger, std::stop_token stopToken) {
    for (const auto& path : paths) {
        const fs::path destination = repoDir / path;
        // Makes a repeated call cheap and lets it resume: files fetched before an earlier failure
        // stay and are not requested again.
        if (itemExists(destination)) continue;
        // Listed paths may contain subfolders, which have to exist before the write.
        fs::create_directories(destination.parent_path());
        const std::string address = ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(remotePath(repo)) +
                                    "/resolve/" + "main" + "/" + path;
        auto url = platform::net::URL::parse(address);
        if (!url) throw ModelRegistry::Error::invalidURL(address);
        const std::string description = std::string(label) + " " + path;
        logger.debug("Fetching " + description + " from " + url->absoluteString());
        auto answer = HFClient::session().data(platform::net::URLRequest(*url), stopToken);
        // Checked before writing, because an error page stored under this name would count as
        // present on the next call.
        if (answer.response.statusCode < 200 || answer.response.statusCode > 299)
            throw AssetDownloader::Error::invalidResponse(description, answer.response.statusCode);
        AssetDownloader::defaultDataWriter(answer.data, destination);
    }
}

void ChatterboxAssets::deleteAuxAssets(const fs::path& repoDir, const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
        std::error_code ignored;
        // The error_code overload reports filesystem errors without throwing, so one failed
        // removal does not stop the rest; it also removes whole directories, such as a bundle.
        fs::remove_all(repoDir / path, ignored);
    }
}

std::shared_ptr<const platform::coreml::MLModel> ChatterboxAssets::loadModel(const fs::path& bundle) {
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::coreml::MLComputeUnits::cpuAndGPU;
    return std::make_shared<const platform::coreml::MLModel>(bundle, configuration);
}

void ChatterboxAssets::loadAuxWithRefetch(const std::function<void()>& loadAux, const std::function<void()>& refetch,
                                          const AppLogger& logger) {
    try {
        loadAux();
        return;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (ModelHub::offlineMode()) {
            logger.warning("Offline mode: aux assets failed to load and re-fetch blocked. " + describe(error));
            throw;
        }
        // A cancelled load says nothing about the files, so it must not trigger a download.
        if (RetryPolicy::isCancellation(error)) throw;
        logger.warning("Aux assets failed to load (" + describe(error) + "); re-fetching");
    }
    // Runs outside the try block, so a failure in either call goes straight to the caller and
    // there is at most one re-fetch.
    refetch();
    loadAux();
}

void ChatterboxAssets::throwIfCancelled(const std::stop_token& stopToken) {
    if (stopToken.stop_requested()) throw CancellationError();
}

std::string ChatterboxAssets::describe(const std::exception_ptr& error) {
    // An exception_ptr can be inspected only by rethrowing it. It must not be null, which
    // rethrow_exception does not allow.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace korvane
