/*
 * Supplies the tests with two ways to control what ModelHub gets from the hub. FakeHub swaps the
 * process-wide client for callbacks that record requests and act out a script, while
 * ModelHubOnlineTest keeps the real client and points it at a loopback server whose request log
 * can be read back. The helpers around them lay out a complete cache on disk and turn progress
 * reports into values that compare and print easily. Since the client and the offline switch are
 * shared state, a FakeHub must live for as long as the loads that use it.
 */
#pragma once

#include "HubRepositoryFixtures.h"
#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/ModelHubRemote.h"
#include "Korvane/ModelHub/ModelNames.h"
#include "TinyModelBundles.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// What the tests of ModelHub's recovery and of its model loading share.
namespace korvane::testing {

// A stand-in for the hub client: records what loading asks of it and does
// what the test scripts. Also sets the offline switch for the test.
class FakeHub {
public:
    // The installed callbacks capture this object, and scripts may be set after construction
    // because they are looked up when a request arrives.
    explicit FakeHub(bool offline = false) {
        korvane::ModelHub::setOfflineMode(offline);
        korvane::ModelHubRemote remote;
        remote.download = [this](const korvane::ModelHubRemote::RepositoryDownload& request) {
            // Recorded before the script runs, so a request still counts when onDownload throws.
            downloads.push_back(request);
            if (onDownload) onDownload(request);
        };
        remote.listTree = [this](const korvane::ModelHubRemote::TreeListing& request) {
            listings.push_back(request);
            // An unset listing acts as a hub that refuses to answer. An empty vector is different:
            // it is a successful answer with no files.
            if (!listing) throw std::runtime_error("listing refused");
            return *listing;
        };
        korvane::ModelHubRemote::setCurrent(remote);
    }
    // Resets to online and to a default-constructed client instead of the earlier values, so two
    // fakes must not overlap.
    ~FakeHub() {
        korvane::ModelHub::setOfflineMode(false);
        korvane::ModelHubRemote::setCurrent({});
    }
    // The callbacks would still point at the source of a copy, and whichever object died first
    // would uninstall the client for both.
    FakeHub(const FakeHub&) = delete;
    FakeHub& operator=(const FakeHub&) = delete;

    std::function<void(const korvane::ModelHubRemote::RepositoryDownload&)> onDownload;
    std::optional<std::vector<korvane::RemoteFile>> listing;
    std::vector<korvane::ModelHubRemote::RepositoryDownload> downloads;
    std::vector<korvane::ModelHubRemote::TreeListing> listings;
};

inline const std::string v2Folder = "parakeet-tdt-0.6b-v2";

// The v2 repository's cache folder with its four standard bundles.
inline std::filesystem::path writeV2Cache(const std::filesystem::path& directory) {
    const std::filesystem::path cache = directory / v2Folder;
    for (const std::string& name : korvane::ModelNames::ASR::requiredModels()) writeTinyBundle(cache, name);
    return cache;
}

// Flattens each report to its fraction and a short phase text, such as {0.5, "downloading 0/0"}.
// Fractions stay doubles and are compared exactly, which suits values like 0.5 and 0.75.
inline std::vector<std::pair<double, std::string>> describe(const std::vector<korvane::DownloadProgress>& reports) {
    std::vector<std::pair<double, std::string>> described;
    for (const korvane::DownloadProgress& progress : reports) {
        std::string phase;
        if (const auto* downloading = std::get_if<korvane::DownloadPhaseDownloading>(&progress.phase))
            phase = "downloading " + std::to_string(downloading->completedFiles) + "/" +
                    std::to_string(downloading->totalFiles);
        else if (const auto* compiling = std::get_if<korvane::DownloadPhaseCompiling>(&progress.phase))
            phase = "compiling " + compiling->modelName;
        else
            phase = "listing";
        described.emplace_back(progress.fractionCompleted, phase);
    }
    return described;
}

// Loading against the loopback hub through the real hub client.
class ModelHubOnlineTest : public ::testing::Test {
protected:
    std::filesystem::path models() const { return tmp / "Models"; }
    std::filesystem::path cache() const { return models() / "sortformer"; }
    // Picks the file downloads out of the server's request log and drops the common prefix, so a
    // request for ".../resolve/main/a.bin" yields "a.bin". Repeats are kept, which lets a test
    // count fetches; sorting removes any dependence on request order.
    std::vector<std::string> fetched() const {
        std::vector<std::string> paths;
        const std::string prefix = "/" + remote + "/resolve/main/";
        for (const auto& request : hub.requests())
            if (request.path.rfind(prefix, 0) == 0) paths.push_back(request.path.substr(prefix.size()));
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    // The hub must be declared before the settings, which are built from it and are destroyed
    // before it.
    platform::testing::LoopbackHub hub;
    HubSettings settings{hub};
    platform::testing::TemporaryDirectory tmp;
    const std::string remote{korvane::remotePath(korvane::Repo::sortformer)};
};

} // namespace korvane::testing
