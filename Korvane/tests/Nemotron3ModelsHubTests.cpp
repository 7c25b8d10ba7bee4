#include "HubRepositoryFixtures.h"
#include "Korvane/Diarizer/Nemotron3/Nemotron3Models.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/tests/Nemotron3TestNetworks.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace korvane::testing;
using platform::coreml::MLComputeUnits;

// The repository on the loopback hub: the small monolithic network under
// "monolithic/v2" and the silence embedding at the root.
class Nemotron3ModelsHubTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path staging = tmp.path() / "staging";
        writeModelFolder(config, staging);
        RepositoryFiles files;
        for (const auto& [path, content] : filesBelow(staging)) {
            const bool atRoot = path.find('/') == std::string::npos;
            files[atRoot ? path : "monolithic/v2/" + path] = content;
        }
        hostFiles(hub, remote, "main", files);
    }

    fs::path models() const { return tmp.path() / "Models"; }
    fs::path repository() const { return models() / "nemotron-3-diarization"; }
    fs::path bundle() const { return repository() / "monolithic/v2" / config.modelFileName; }

    std::vector<std::string> fetched() const {
        std::vector<std::string> paths;
        const std::string prefix = "/" + remote + "/resolve/main/";
        for (const auto& request : hub.requests())
            if (request.path.rfind(prefix, 0) == 0) paths.push_back(request.path.substr(prefix.size()));
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    std::string load() {
        const Nemotron3Models loaded = Nemotron3Models::loadFromHuggingFace(config, models(), MLComputeUnits::cpuOnly);
        return loaded.silenceEmbedding.size() == 512 ? "loaded" : "wrong silence embedding";
    }

    const Nemotron3Config config = smallConfig(false);
    platform::testing::LoopbackHub hub;
    HubSettings settings{hub};
    platform::testing::TemporaryDirectory tmp;
    const std::string remote{remotePath(Repo::nemotron3Diarization)};
};

TEST_F(Nemotron3ModelsHubTest, FetchesWhatIsMissingThenMarksTheFolder) {
    std::vector<DownloadProgress> reports;
    Nemotron3Models::loadFromHuggingFace(config, models(), MLComputeUnits::cpuOnly,
                                         [&](const DownloadProgress& progress) { reports.push_back(progress); });
    EXPECT_TRUE(fs::exists(bundle() / "coremldata.bin"));
    EXPECT_TRUE(fs::exists(repository() / "learnable_sil_emb.bin"));
    EXPECT_EQ(platform::testing::readFile(repository() / ".korvane-nemotron3-weights"), "ga-2026-09-23\n");
    EXPECT_FALSE(reports.empty());

    const std::size_t requests = hub.requests().size();
    EXPECT_EQ(load(), "loaded");
    EXPECT_EQ(hub.requests().size(), requests);
}

TEST_F(Nemotron3ModelsHubTest, MarkerDecidesWhetherTheCacheIsKept) {
    struct Case {
        std::string name;
        std::optional<std::string> marker;
        bool markerIsFolder;
        std::optional<std::string> logged;
    };
    const std::string replacing = "; replacing with ga-2026-09-23.";
    const std::vector<Case> cases{
        {"current release with trailing white space", "ga-2026-09-23  \n\n", false, std::nullopt},
        {"no marker", std::nullopt, false, "Cached Nemotron 3 models are from an earlier release" + replacing},
        {"unreadable marker", std::nullopt, true, "Cached Nemotron 3 models are from an earlier release" + replacing},
        {"another release", "  ga-2026-03-01\n", false, "Cached Nemotron 3 models are from ga-2026-03-01" + replacing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(models());
        writeModelFolder(config, repository() / "monolithic/v2");
        fs::rename(repository() / "monolithic/v2/learnable_sil_emb.bin", repository() / "learnable_sil_emb.bin");
        writeBytes(repository() / "stray.txt", 3);
        if (c.marker) writeText(repository() / ".korvane-nemotron3-weights", *c.marker);
        if (c.markerIsFolder) fs::create_directories(repository() / ".korvane-nemotron3-weights");
        const std::size_t before = hub.requests().size();

        const LoggedRun run = runLogged(tmp.path(), [&] { return load(); });
        EXPECT_EQ(run.outcome, "loaded");
        EXPECT_EQ(fs::exists(repository() / "stray.txt"), !c.logged);
        EXPECT_EQ(hub.requests().size() > before, c.logged.has_value());
        if (run.messages && c.logged) {
            EXPECT_TRUE(run.logged("Nemotron3Models", *c.logged));
        }
    }
}

TEST_F(Nemotron3ModelsHubTest, FetchesOnlyTheMissingOrIncompletePiece) {
    EXPECT_EQ(load(), "loaded");

    fs::remove(repository() / "learnable_sil_emb.bin");
    hub.clearRequests();
    std::vector<DownloadProgress> reports;
    Nemotron3Models::loadFromHuggingFace(config, models(), MLComputeUnits::cpuOnly,
                                         [&](const DownloadProgress& progress) { reports.push_back(progress); });
    EXPECT_EQ(fetched(), std::vector<std::string>{"learnable_sil_emb.bin"});
    EXPECT_TRUE(reports.empty());

    // A bundle without its "coremldata.bin" is no bundle.
    fs::remove(bundle() / "coremldata.bin");
    hub.clearRequests();
    EXPECT_EQ(load(), "loaded");
    EXPECT_TRUE(fs::exists(bundle() / "coremldata.bin"));
    const auto paths = fetched();
    EXPECT_NE(std::find(paths.begin(), paths.end(), "monolithic/v2/" + config.modelFileName + "/coremldata.bin"),
              paths.end());
}

TEST_F(Nemotron3ModelsHubTest, CorruptCachedProgramIsFetchedOnceMoreUnlessOffline) {
    EXPECT_EQ(load(), "loaded");
    writeText(bundle() / "model.mil", "program(1.3) {");

    ModelHub::setOfflineMode(true);
    EXPECT_ANY_THROW(load());
    ModelHub::setOfflineMode(false);

    hub.clearRequests();
    EXPECT_EQ(load(), "loaded");
    const auto paths = fetched();
    EXPECT_NE(std::find(paths.begin(), paths.end(), "monolithic/v2/" + config.modelFileName + "/model.mil"),
              paths.end());
}

} // namespace
} // namespace korvane
