// The custom-words controls over a real model store that downloads a small
// pinned file from a loopback model hub.
#include "AppModelRuntimeTestSupport.h"

#include "Velmora/CustomWords/CustomWordsBoostModelStore.h"
#include "platform/testing/LoopbackHub.h"
#include "worker-protocol/AutomaticLanguageIDArtifactDigest.h"

#include <fstream>
#include <random>

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using platform::testing::HostedFile;
using platform::testing::HubFault;
using State = CustomWordsBoostModelState;

constexpr const char* modelPath = "/custom-words.bin";

class AppModelCustomWordsTest : public AppModelRuntimeTest {
protected:
    void SetUp() override {
        AppModelRuntimeTest::SetUp();
        std::mt19937 random(11);
        content.resize(5000);
        for (auto& byte : content) byte = static_cast<char>(random());
        std::ofstream(folder.path() / "source", std::ios::binary) << content;
        hub.putResource(modelPath, HostedFile{content});
    }

    std::unique_ptr<AppModel> makeCustomWordsModel() {
        AppModelEnvironment made = environment.make();
        made.customWordsModelStoreConfiguration = [this] {
            CustomWordsBoostModelStoreConfiguration configuration;
            configuration.directoryURL = folder.path() / "Models" / "custom-words";
            configuration.model = {"custom", "custom-words.bin", static_cast<std::int64_t>(content.size()),
                                   ipc::AutomaticLanguageIDArtifactDigest::sha256Hex(folder.path() / "source")};
            configuration.sourceURL = hub.url(modelPath);
            configuration.chunkByteCount = 1024;
            configuration.requestTimeout = 10;
            configuration.retryDelays = {0.01, 0.02};
            configuration.makeSession = [] { return platform::net::URLSession(); };
            configuration.availableBytes = [](const fs::path&) { return std::optional<std::int64_t>(); };
            configuration.clock = platform::dispatch::Clock::system();
            configuration.minimumTransferRate = minimumTransferRate;
            return configuration;
        };
        return std::make_unique<AppModel>(std::move(made));
    }

    bool runUntilSettled(AppModel& model) {
        return environment.executor().runUntil([&] { return !model.isCustomWordsBoostDownloadRunning(); });
    }

    std::string content;
    platform::testing::LoopbackHub hub;
    platform::net::MinimumTransferRate minimumTransferRate{1048576, 120};
};

// A server that sends a chunk at a trickle or stops sending never leaves
// the switch showing "downloading" for hours: each attempt ends after one
// window, and once the retries are spent the settings show the failure,
// with the bytes already there kept for the next try.
TEST_F(AppModelCustomWordsTest, ASlowOrStalledServerEndsInAShownFailure) {
    struct Case {
        const char* what;
        HubFault fault;
    };
    const Case cases[] = {
        {"a byte every 100 ms", HubFault::normal().throttled(1, std::chrono::milliseconds(100))},
        {"100 bytes, then nothing", HubFault::normal().holdingAfter(100)},
    };
    minimumTransferRate = {200, 0.5};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto model = makeCustomWordsModel();
        model->customWordsBoostStore()->deleteStoredData();
        // The first chunk comes; the second is slow on every attempt.
        hub.scriptFaults(modelPath, {HubFault::normal(), c.fault, c.fault, c.fault});
        model->setCustomWordsBoostEnabled(true);
        EXPECT_EQ(model->customWordsBoostState().kind, State::Kind::downloading);
        ASSERT_TRUE(environment.executor().runUntil([&] { return !model->isCustomWordsBoostDownloadRunning(); },
                                                    std::chrono::seconds(30)));
        EXPECT_EQ(model->customWordsBoostState(), State::failed(CustomWordsBoostDownloadFailure::Case::network, 1024));
        model->setCustomWordsBoostEnabled(false);
    }
}

TEST_F(AppModelCustomWordsTest, SwitchingOnDownloadsUntilInstalledAndAVerifiedModelNeedsNoRequest) {
    auto model = makeCustomWordsModel();
    std::vector<State::Kind> seen;
    QObject::connect(model.get(), &AppModel::customWordsBoostStateChanged,
                     [&] { seen.push_back(model->customWordsBoostState().kind); });
    model->setCustomWordsBoostEnabled(true);
    ASSERT_TRUE(runUntilSettled(*model));
    EXPECT_EQ(model->customWordsBoostState(), State::installed());
    EXPECT_EQ(seen.front(), State::Kind::downloading);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), State::Kind::installed), 1);
    EXPECT_TRUE(model->customWordsBoostRefiner().isEnabled);

    model->setCustomWordsBoostEnabled(false);
    EXPECT_FALSE(model->customWordsBoostRefiner().isEnabled);
    hub.clearRequests();
    model->setCustomWordsBoostEnabled(true);
    EXPECT_EQ(model->customWordsBoostState(), State::installed());
    EXPECT_FALSE(model->isCustomWordsBoostDownloadRunning());
    EXPECT_TRUE(hub.requests(modelPath).empty());
}

TEST_F(AppModelCustomWordsTest, AModelOfTheWrongSizeIsDownloadedAgain) {
    auto model = makeCustomWordsModel();
    model->setCustomWordsBoostEnabled(true);
    ASSERT_TRUE(runUntilSettled(*model));
    model->setCustomWordsBoostEnabled(false);
    const fs::path file = model->customWordsBoostStore()->modelFileURL();
    std::ofstream(file, std::ios::binary | std::ios::app) << "more";
    hub.clearRequests();

    model->setCustomWordsBoostEnabled(true);
    EXPECT_TRUE(model->isCustomWordsBoostDownloadRunning());
    ASSERT_TRUE(runUntilSettled(*model));
    EXPECT_EQ(model->customWordsBoostState(), State::installed());
    EXPECT_FALSE(hub.requests(modelPath).empty());
    EXPECT_EQ(fs::file_size(file), content.size());
}

TEST_F(AppModelCustomWordsTest, ACancelledDownloadKeepsItsPartialFileAndIgnoresItsLateReports) {
    // The second chunk never finishes.
    hub.scriptFaults(modelPath, {HubFault::normal(), HubFault::normal().holdingAfter(100)});
    auto model = makeCustomWordsModel();
    model->setCustomWordsBoostEnabled(true);
    ASSERT_TRUE(hub.waitForRequests(modelPath, 2));
    const auto generation = *model->customWordsBoostDownloadGeneration();
    environment.executor().runPending();

    model->stopCustomWordsBoostDownload();
    model->publishCustomWordsBoostEnabled(false);
    const fs::path partial = model->customWordsBoostStore()->partialFileURL();
    ASSERT_TRUE(fs::exists(partial));
    const State stopped = State::notInstalled(static_cast<std::int64_t>(fs::file_size(partial)));
    EXPECT_EQ(model->customWordsBoostState(), stopped);
    EXPECT_GT(stopped.bytes, 0);

    model->receiveCustomWordsBoostProgress(State::downloading(4000, 5000), generation);
    model->finishCustomWordsBoostDownload(State::installed(), generation);
    environment.executor().runPending();
    EXPECT_EQ(model->customWordsBoostState(), stopped);
}

TEST_F(AppModelCustomWordsTest, TwoStartsMakeOneDownload) {
    auto model = makeCustomWordsModel();
    model->publishCustomWordsBoostEnabled(true);
    model->startCustomWordsBoostDownload();
    const auto generation = model->customWordsBoostDownloadGeneration();
    model->startCustomWordsBoostDownload();
    EXPECT_EQ(model->customWordsBoostDownloadGeneration(), generation);
    // A final state reported as progress is not shown.
    model->receiveCustomWordsBoostProgress(State::installed(), *generation);
    EXPECT_EQ(model->customWordsBoostState().kind, State::Kind::downloading);
    ASSERT_TRUE(runUntilSettled(*model));
    EXPECT_EQ(model->customWordsBoostState(), State::installed());
}

TEST_F(AppModelCustomWordsTest, DeletingActsOnlyWhenOffIdleAndSomethingIsStored) {
    auto model = makeCustomWordsModel();
    const auto store = model->customWordsBoostStore();
    bool done = false;
    // Nothing stored yet.
    model->deleteCustomWordsBoostData([&] { done = true; });
    EXPECT_TRUE(done);

    model->setCustomWordsBoostEnabled(true);
    ASSERT_TRUE(runUntilSettled(*model));
    // Switched on.
    model->deleteCustomWordsBoostData();
    environment.executor().runPending();
    EXPECT_TRUE(store->isInstalled());

    // A download under way.
    model->publishCustomWordsBoostEnabled(false);
    hub.scriptFaults(modelPath, {HubFault::normal(), HubFault::normal().holdingAfter(10)});
    fs::remove(store->modelFileURL());
    hub.clearRequests();
    model->startCustomWordsBoostDownload();
    ASSERT_TRUE(hub.waitForRequests(modelPath, 2));
    model->deleteCustomWordsBoostData();
    environment.executor().runPending();
    EXPECT_GT(store->storedByteCount(), 0);
    model->stopCustomWordsBoostDownload();

    done = false;
    model->deleteCustomWordsBoostData([&] { done = true; });
    ASSERT_TRUE(environment.executor().runUntil([&] { return done; }));
    EXPECT_EQ(store->storedByteCount(), 0);
    EXPECT_EQ(model->customWordsBoostState(), State::notInstalled(0));
}

} // namespace
} // namespace velmora::testing
