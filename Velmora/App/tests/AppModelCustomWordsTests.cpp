// The custom-words controls over a real model store that downloads a small
// pinned file from a loopback model hub.
#include "AppModelRuntimeTestSupport.h"

#include "Velmora/CustomWords/CustomWordsBoostModelStore.h"
#include "Velmora/CustomWords/testing/LoopbackCustomWordsModel.h"
#include "platform/testing/LoopbackHub.h"

#include <fstream>

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using platform::testing::HubFault;
using State = CustomWordsBoostModelState;

constexpr const char* modelPath = "/custom-words.bin";

// Gives each test a hub on the loopback interface and a store configuration that points at it. The
// base class is set up first, then the model file is published on the hub and its content kept for
// comparison.
class AppModelCustomWordsTest : public AppModelRuntimeTest {
protected:
    void SetUp() override {
        AppModelRuntimeTest::SetUp();
        const LoopbackCustomWordsModel model(hub, modelPath, folder.path());
        content = model.content;
        storeConfiguration = model.configuration;
    }

    std::unique_ptr<AppModel> makeCustomWordsModel() {
        AppModelEnvironment made = environment.make();
        // The callback reads the fixture's fields when it is called, not when it is installed. A
        // test that needs another transfer rate therefore sets it before it makes the controller.
        made.customWordsModelStoreConfiguration = [this] {
            CustomWordsBoostModelStoreConfiguration configuration = storeConfiguration;
            // The bytes travel over real sockets, so the time limits of a transfer are measured on
            // the system clock.
            configuration.clock = platform::dispatch::Clock::system();
            configuration.minimumTransferRate = minimumTransferRate;
            return configuration;
        };
        return std::make_unique<AppModel>(std::move(made));
    }

    // Pumps the executor until the controller reports no running download. The result is false
    // when that did not happen in the time the executor allows, so callers assert on it before
    // they look at the state.
    bool runUntilSettled(AppModel& model) {
        return environment.executor().runUntil([&] { return !model.isCustomWordsBoostDownloadRunning(); });
    }

    std::string content;
    platform::testing::LoopbackHub hub;
    CustomWordsBoostModelStoreConfiguration storeConfiguration;
    platform::net::MinimumTransferRate minimumTransferRate{1048576, 120};
};

// A server that sends a chunk at a trickle or stops sending never leaves
// the switch showing "downloading" for hours: each attempt ends after one
// window, and once the retries are spent the settings show the failure,
// with the bytes already there kept for the next try and the trickle named.
TEST_F(AppModelCustomWordsTest, ASlowOrStalledServerEndsInAShownFailure) {
    constexpr std::int64_t chunk = LoopbackCustomWordsModel::chunkByteCount;
    minimumTransferRate = LoopbackCustomWordsModel::slowChunkTransferRate();
    for (const auto& c : LoopbackCustomWordsModel::slowChunks()) {
        SCOPED_TRACE(c.what);
        auto model = makeCustomWordsModel();
        const auto store = model->customWordsBoostStore();
        // The passes share one folder, and a failed download keeps its bytes; without this the
        // second pass would start from the leftovers of the first.
        store->deleteStoredData();
        // The first chunk is there already: fetched under the slow rule, its
        // first window also covers connecting, which a busy machine may miss,
        // and the retry would spend one of the slow answers.
        fs::create_directories(store->partialFileURL().parent_path());
        std::ofstream(store->partialFileURL(), std::ios::binary) << content.substr(0, chunk);
        // The second is slow on every attempt.
        hub.clearRequests();
        // Three faults cover the first attempt and both retries, so no attempt gets a normal
        // answer.
        hub.scriptFaults(modelPath, {c.fault, c.fault, c.fault});
        model->setCustomWordsBoostEnabled(true);
        EXPECT_EQ(model->customWordsBoostState().kind, State::Kind::downloading);
        ASSERT_TRUE(environment.executor().runUntil([&] { return !model->isCustomWordsBoostDownloadRunning(); },
                                                    std::chrono::seconds(30)));
        // Named as the speech model's setup names a trickle.
        using Cause = ipc::ParakeetWorkerFailureCause;
        EXPECT_EQ(model->customWordsBoostState(),
                  State::failed(CustomWordsBoostDownloadFailure::Case::network, chunk,
                                Cause{Cause::Kind::slowTransfer, std::nullopt}));
        std::vector<std::string> ranges;
        for (const auto& request : hub.requests(modelPath)) ranges.push_back(request.header("Range").value_or(""));
        // Each attempt asks for the second chunk from its start, 1024 to 2047. The first 1024
        // bytes are on disk and are not fetched again, and what a slow attempt received does not
        // move the range forward.
        EXPECT_EQ(ranges, std::vector<std::string>(3, "bytes=1024-2047"));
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
    // The first change announced is the download itself, so the switch shows activity before any
    // result.
    EXPECT_EQ(seen.front(), State::Kind::downloading);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), State::Kind::installed), 1);
    EXPECT_TRUE(model->customWordsBoostRefiner().isEnabled);

    model->setCustomWordsBoostEnabled(false);
    EXPECT_FALSE(model->customWordsBoostRefiner().isEnabled);
    // Forgets the requests of the first download, so that the empty list below speaks for the
    // second switching on alone.
    hub.clearRequests();
    model->setCustomWordsBoostEnabled(true);
    // The executor is not pumped in between: the state is already installed when the call returns.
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
    // Four extra bytes leave the model in place but give it a size that no longer matches the
    // pinned one, so switching on must not accept it.
    std::ofstream(file, std::ios::binary | std::ios::app) << "more";
    hub.clearRequests();

    model->setCustomWordsBoostEnabled(true);
    EXPECT_TRUE(model->isCustomWordsBoostDownloadRunning());
    ASSERT_TRUE(runUntilSettled(*model));
    EXPECT_EQ(model->customWordsBoostState(), State::installed());
    EXPECT_FALSE(hub.requests(modelPath).empty());
    // The new download replaces the altered file; had it been added to the old bytes, the size
    // would exceed the content's.
    EXPECT_EQ(fs::file_size(file), content.size());
}

TEST_F(AppModelCustomWordsTest, ACancelledDownloadKeepsItsPartialFileAndIgnoresItsLateReports) {
    // The second chunk never finishes.
    hub.scriptFaults(modelPath, {HubFault::normal(), HubFault::normal().holdingAfter(100)});
    auto model = makeCustomWordsModel();
    model->setCustomWordsBoostEnabled(true);
    // The second request proves that the first chunk is through, so there are bytes to keep when
    // the download is stopped.
    ASSERT_TRUE(hub.waitForRequests(modelPath, 2));
    // Taken while the download runs, because the reports sent by hand further down must carry the
    // number of the download that was stopped.
    const auto generation = *model->customWordsBoostDownloadGeneration();
    environment.executor().runPending();

    model->stopCustomWordsBoostDownload();
    model->publishCustomWordsBoostEnabled(false);
    const fs::path partial = model->customWordsBoostStore()->partialFileURL();
    ASSERT_TRUE(fs::exists(partial));
    // The expected count is read from the disk, since how much of the held chunk was written
    // before the stop depends on timing.
    const State stopped = State::notInstalled(static_cast<std::int64_t>(fs::file_size(partial)));
    EXPECT_EQ(model->customWordsBoostState(), stopped);
    EXPECT_GT(stopped.bytes, 0);

    // Plays a worker thread whose progress and result arrive after the stop. Both carry the old
    // generation, so neither 4000 of 5000 bytes nor the installed state may replace what is shown.
    model->receiveCustomWordsBoostProgress(State::downloading(4000, 5000), generation);
    model->finishCustomWordsBoostDownload(State::installed(), generation);
    environment.executor().runPending();
    EXPECT_EQ(model->customWordsBoostState(), stopped);
}

TEST_F(AppModelCustomWordsTest, TwoStartsMakeOneDownload) {
    auto model = makeCustomWordsModel();
    model->publishCustomWordsBoostEnabled(true);
    model->startCustomWordsBoostDownload();
    // The second start must leave this generation unchanged. A new one would mean a second
    // download, and the reports of the first would then be dropped as late.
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
    // Checked without pumping the executor: with nothing stored, the completion runs before the
    // call returns.
    EXPECT_TRUE(done);

    model->setCustomWordsBoostEnabled(true);
    ASSERT_TRUE(runUntilSettled(*model));
    // Switched on.
    model->deleteCustomWordsBoostData();
    // Pumping gives a deletion that was wrongly queued the chance to run, so the check that
    // follows would notice it.
    environment.executor().runPending();
    EXPECT_TRUE(store->isInstalled());

    // A download under way.
    model->publishCustomWordsBoostEnabled(false);
    // The second answer stops after 10 bytes and is held there, which keeps the download under way
    // while deletion is tried.
    hub.scriptFaults(modelPath, {HubFault::normal(), HubFault::normal().holdingAfter(10)});
    // With the installed file gone, the start has something to fetch instead of finding the model
    // complete.
    fs::remove(store->modelFileURL());
    hub.clearRequests();
    model->startCustomWordsBoostDownload();
    ASSERT_TRUE(hub.waitForRequests(modelPath, 2));
    model->deleteCustomWordsBoostData();
    environment.executor().runPending();
    EXPECT_GT(store->storedByteCount(), 0);
    model->stopCustomWordsBoostDownload();

    // Now the switch is off, no download runs and partial bytes are stored, so deletion goes
    // ahead. It completes through the executor, which is why the test waits for the callback
    // before it counts bytes.
    done = false;
    model->deleteCustomWordsBoostData([&] { done = true; });
    ASSERT_TRUE(environment.executor().runUntil([&] { return done; }));
    EXPECT_EQ(store->storedByteCount(), 0);
    EXPECT_EQ(model->customWordsBoostState(), State::notInstalled(0));
}

} // namespace
} // namespace velmora::testing
