// The custom-words model store downloading from a loopback model hub into a
// real folder.
#include "Velmora/CustomWords/CustomWordsBoostModelStore.h"
#include "Velmora/CustomWords/testing/LoopbackCustomWordsModel.h"
#include "Velmora/Domain/CancellationError.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/TemporaryDirectory.h"
#include "worker-protocol/ParakeetDownloadByteRange.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using platform::testing::HubFault;
using State = CustomWordsBoostModelState;
using FailureCase = CustomWordsBoostDownloadFailure::Case;
using Cause = ipc::ParakeetWorkerFailureCause;

// The model these tests serve has 5000 bytes and a chunk is 1024, so a full download takes four
// whole chunks and a last one of 904 bytes.
constexpr std::int64_t chunk = testing::LoopbackCustomWordsModel::chunkByteCount;
constexpr const char* modelPath = "/ggml-custom.bin";

// A file that is missing or can't be opened reads as an empty string, not as an error.
std::string readAll(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
}

// The stream is a temporary, so the file is flushed and closed before the function returns, and a
// store opened next sees all the bytes. The parent folder has to exist already.
void writeAll(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class CustomWordsModelStore : public ::testing::Test {
protected:
    void SetUp() override {
        // The model object goes at the end of SetUp, so its content and configuration are copied
        // out. The hub and the folder are members and last as long as the test.
        const testing::LoopbackCustomWordsModel model(hub, modelPath, scratch.path());
        content = model.content;
        configuration = model.configuration;
    }

    // Runs an installation; the failure case it ends with, if any, and
    // keeps its cause in `cause`.
    std::optional<FailureCase> install(CustomWordsBoostModelStore& store) {
        // Cleared on each run, so that a second installation in the same test is compared with its
        // own states and cause only.
        states.clear();
        cause.reset();
        try {
            // Only a download failure becomes a return value. Any other exception leaves the
            // helper, and in the tests that use std::async it comes out of the future's get().
            store.install([this](const State& state) { states.push_back(state); });
            return std::nullopt;
        } catch (const CustomWordsBoostDownloadFailure& failure) {
            cause = failure.cause();
            return failure.failureCase();
        }
    }

    // One entry for each request in the order the hub lists them, retries included. A request
    // without a Range header shows as an empty string rather than being dropped.
    std::vector<std::string> requestedRanges() const {
        std::vector<std::string> ranges;
        for (const auto& request : hub.requests(modelPath)) ranges.push_back(request.header("Range").value_or(""));
        return ranges;
    }

    // Writes a true prefix of the model, so a download resumed behind it can still match the
    // digest. Writing fewer bytes over an older partial file also shortens it.
    void writePartial(std::int64_t bytes) {
        fs::create_directories(configuration.directoryURL);
        writeAll(partial(), content.substr(0, static_cast<std::size_t>(bytes)));
    }
    fs::path partial() const { return configuration.directoryURL / ".ggml-custom.bin.partial"; }

    platform::testing::TemporaryDirectory scratch;
    platform::testing::LoopbackHub hub;
    std::string content;
    CustomWordsBoostModelStoreConfiguration configuration;
    // Filled by whichever thread runs the installation. Tests that install through std::async read
    // this and `cause` only after get(), which orders the accesses.
    std::vector<State> states;
    std::optional<Cause> cause;
};

TEST_F(CustomWordsModelStore, ResumesAfterTwoChunksInstallsAndNoticesATouchedFile) {
    writePartial(2 * chunk);
    CustomWordsBoostModelStore store(configuration);
    // The partial file alone makes the store report 2048 bytes, before any installation has run.
    EXPECT_EQ(store.currentState(), State::notInstalled(2 * chunk));

    EXPECT_EQ(install(store), std::nullopt);
    const auto ranges = requestedRanges();
    // 5000 - 2048 leaves 2952 bytes: 2048-3071, 3072-4095 and the short 4096-4999. Both ends of a
    // range are inclusive.
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges.front(), "bytes=2048-3071");
    EXPECT_EQ(ranges.back(), "bytes=4096-4999");
    // Range offsets have to count the bytes of the file itself, which a compressed answer would
    // not give.
    EXPECT_EQ(hub.requests(modelPath).front().header("Accept-Encoding"), "identity");
    // The first state carries the resumed count before anything new has arrived. Then one state
    // follows each finished chunk, and verifying comes only after the last.
    const std::vector<State> expected = {State::downloading(2048, 5000),
                                         State::downloading(3072, 5000),
                                         State::downloading(4096, 5000),
                                         State::downloading(5000, 5000),
                                         State::verifying(),
                                         State::installed()};
    EXPECT_EQ(states, expected);

    EXPECT_EQ(readAll(configuration.directoryURL / "ggml-custom.bin"), content);
    EXPECT_TRUE(fs::exists(configuration.directoryURL / ".ggml-custom.bin.verified.json"));
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_EQ(store.currentState(), State::installed());
    // Exactly the model's size, although the verification record lies in the same folder: the
    // record is not counted.
    EXPECT_EQ(store.storedByteCount(), 5000);
    struct stat status {};
    ASSERT_EQ(::stat(configuration.directoryURL.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    // Installed: nothing is fetched again.
    hub.clearRequests();
    EXPECT_EQ(install(store), std::nullopt);
    EXPECT_EQ(states, std::vector<State>{State::installed()});
    EXPECT_TRUE(hub.requests(modelPath).empty());

    // A new modification time breaks the proof.
    fs::last_write_time(store.modelFileURL(), fs::last_write_time(store.modelFileURL()) + std::chrono::seconds(5));
    // The bytes are the same and only the time moved by five seconds, yet the model no longer
    // counts as installed. The count is 0 because no partial file remains to resume from.
    EXPECT_EQ(store.currentState(), State::notInstalled(0));

    // The folder itself has to survive, since is_empty throws for a path that doesn't exist. The
    // second call below checks that deleting from an empty folder is harmless.
    store.deleteStoredData();
    EXPECT_TRUE(fs::is_empty(configuration.directoryURL));
    store.deleteStoredData();
    EXPECT_EQ(store.storedByteCount(), 0);
}

TEST_F(CustomWordsModelStore, UnavailableServerIsRetriedAfterTheConfiguredDelaysThenGivenUp) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    configuration.clock = clock;
    // Two delays allow three attempts, so all three scripted 503 answers are used up.
    configuration.retryDelays = {2.0, 5.0};
    hub.scriptFaults(modelPath, {HubFault::status(503), HubFault::status(503), HubFault::status(503)});
    CustomWordsBoostModelStore store(configuration);
    auto result = std::async(std::launch::async, [&] { return install(store); });

    ASSERT_TRUE(hub.waitForRequests(modelPath, 1));
    // The clock starts at 1000, so the first wait ends at 1002 and the second at 1002 + 5 = 1007.
    // Advancing before the store has begun to wait would put its deadline at 1004, and nothing
    // would ever reach it.
    ASSERT_TRUE(clock->waitForWaiter(1002.0));
    EXPECT_EQ(hub.requests(modelPath).size(), 1u);
    clock->advance(2.0);
    ASSERT_TRUE(hub.waitForRequests(modelPath, 2));
    ASSERT_TRUE(clock->waitForWaiter(1007.0));
    EXPECT_EQ(hub.requests(modelPath).size(), 2u);
    clock->advance(5.0);
    // No delay is left after the third answer, so the result comes without another advance of the
    // clock.
    EXPECT_EQ(result.get(), FailureCase::network);
    EXPECT_EQ(cause, (Cause{Cause::Kind::serverStatus, 503}));
    EXPECT_EQ(hub.requests(modelPath).size(), 3u);
    EXPECT_EQ(store.partialByteCount(), 0);
}

TEST_F(CustomWordsModelStore, TransientFailureIsRetriedAndTheDownloadGoesOn) {
    hub.scriptFaults(modelPath, {HubFault::status(429)});
    CustomWordsBoostModelStore store(configuration);
    EXPECT_EQ(install(store), std::nullopt);
    // Five chunks and one repeat of the request that got 429.
    EXPECT_EQ(requestedRanges().size(), 6u);
}

TEST_F(CustomWordsModelStore, AnswersThatDoNotFitTheRangeFailWithoutTouchingThePartialFile) {
    // The answer itself is at fault here, so the cause carries no status code.
    const Cause unusable{Cause::Kind::unusableAnswer, std::nullopt};
    struct FaultCase {
        const char* name;
        HubFault fault;
        Cause cause;
    } cases[] = {
        {"whole file with 200", HubFault::normal().ignoringRange(), unusable},
        {"other bytes named", HubFault::normal().withContentRange("bytes 0-1023/5000"), unusable},
        {"no Content-Range", HubFault::normal().withContentRange(std::nullopt), unusable},
        {"not found", HubFault::status(404), Cause{Cause::Kind::serverStatus, 404}},
    };
    for (const auto& faultCase : cases) {
        SCOPED_TRACE(faultCase.name);
        // Written anew for every case, so each one starts at 1024 and asks for 1024-2047. The
        // named range 0-1023 is therefore the wrong chunk.
        writePartial(chunk);
        hub.clearRequests();
        hub.scriptFaults(modelPath, {faultCase.fault});
        CustomWordsBoostModelStore store(configuration);
        EXPECT_EQ(install(store), FailureCase::network);
        EXPECT_EQ(cause, faultCase.cause);
        // A single request shows that these failures are not retried, unlike 503 and 429.
        EXPECT_EQ(requestedRanges(), std::vector<std::string>{"bytes=1024-2047"});
        EXPECT_EQ(readAll(partial()), content.substr(0, chunk));
    }
}

// A server that answers a range with the whole model is refused once more
// than a chunk has come, not after the whole body: nothing but one chunk
// is ever held, and the answer passes through a file that goes with it.
TEST_F(CustomWordsModelStore, AWholeModelAnsweredToARangeIsRefusedAfterOneChunk) {
    // The rest of the body would only come when the hub stops, a minute on.
    hub.scriptFaults(modelPath, {HubFault::normal().ignoringRange().holdingAfter(3 * chunk)});
    // Longer than the 30 seconds waited below, so the idle time-out can't be what ends the
    // installation.
    configuration.requestTimeout = 120;
    CustomWordsBoostModelStore store(configuration);
    // The future is declared after the store, so its destructor joins the thread before the store
    // goes, even when an ASSERT leaves the test early.
    auto installing = std::async(std::launch::async, [&] { return install(store); });
    ASSERT_EQ(installing.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the store waits for the whole body";
    EXPECT_EQ(installing.get(), FailureCase::network);
    EXPECT_EQ(requestedRanges(), std::vector<std::string>{"bytes=0-1023"});
    EXPECT_EQ(store.partialByteCount(), 0);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(configuration.directoryURL))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{".ggml-custom.bin.partial"}) << "no answer's body is left";
}

// All chunks of one installation share its overall limit: a transfer that
// stalls past it ends the installation, and no retry gets a new budget.
TEST_F(CustomWordsModelStore, TheInstallationsOverallLimitEndsAStalledDownload) {
    hub.scriptFaults(modelPath, {HubFault::normal().holdingAfter(100)});
    // Far below the idle time-out, so the overall limit is the one that runs out while the hub
    // holds the body after 100 bytes.
    configuration.resourceTimeout = 1;
    configuration.requestTimeout = 120;
    CustomWordsBoostModelStore store(configuration);
    auto installing = std::async(std::launch::async, [&] { return install(store); });
    ASSERT_EQ(installing.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(installing.get(), FailureCase::network);
    EXPECT_EQ(requestedRanges().size(), 1u) << "the retries find the time spent";
    // The 100 bytes that did arrive are not kept: the partial file grows by whole chunks only.
    EXPECT_EQ(store.partialByteCount(), 0);
}

// A chunk that comes at a trickle, or stops after a few bytes, never trips
// the request's idle time-out; the minimum rate ends each attempt after one
// window, the attempts are retried as time-outs, and the installation fails
// with its network case long before the installation's overall limit.
TEST_F(CustomWordsModelStore, AChunkSlowerThanTheMinimumRateFailsAfterItsRetries) {
    configuration.requestTimeout = 120;
    configuration.minimumTransferRate = testing::LoopbackCustomWordsModel::slowChunkTransferRate();
    for (const auto& c : testing::LoopbackCustomWordsModel::slowChunks()) {
        SCOPED_TRACE(c.what);
        writePartial(chunk);
        hub.clearRequests();
        // One slow answer for each attempt. If one were missing, a later attempt would get a
        // normal answer and the installation would go on.
        hub.scriptFaults(modelPath, {c.fault, c.fault, c.fault});
        CustomWordsBoostModelStore store(configuration);
        auto installing = std::async(std::launch::async, [&] { return install(store); });
        ASSERT_EQ(installing.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << "the slow chunk held the installation";
        EXPECT_EQ(installing.get(), FailureCase::network);
        // Said as the speech model's setup says a trickle.
        EXPECT_EQ(cause, (Cause{Cause::Kind::slowTransfer, std::nullopt}));
        // Every attempt asks for the same range again, because nothing of a slow chunk reaches the
        // partial file.
        EXPECT_EQ(requestedRanges(), std::vector<std::string>(3, "bytes=1024-2047"));
        EXPECT_EQ(readAll(partial()), content.substr(0, chunk));
    }
    // The main model's rule is every configuration's own.
    EXPECT_EQ(CustomWordsBoostModelStoreConfiguration().minimumTransferRate,
              (platform::net::MinimumTransferRate{1048576, 120}));
    EXPECT_EQ(CustomWordsBoostModelStoreConfiguration::live().minimumTransferRate,
              (platform::net::MinimumTransferRate{1048576, 120}));
}

TEST_F(CustomWordsModelStore, DigestMismatchThrowsTheDownloadAway) {
    // Well formed but not the digest of the content, so every chunk downloads normally and only
    // the final check fails.
    configuration.model.sha256 = std::string(64, 'a');
    CustomWordsBoostModelStore store(configuration);
    EXPECT_EQ(install(store), FailureCase::damaged);
    // The partial file has to go too. If it stayed, the next installation would resume from bytes
    // that can't pass the check.
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_FALSE(fs::exists(store.modelFileURL()));
    EXPECT_EQ(store.currentState(), State::notInstalled(0));
}

TEST_F(CustomWordsModelStore, UnusablePartialFilesAreReplaced) {
    // Longer than the model.
    fs::create_directories(configuration.directoryURL);
    writeAll(partial(), content + "extra");
    CustomWordsBoostModelStore store(configuration);
    EXPECT_EQ(install(store), std::nullopt);
    EXPECT_EQ(requestedRanges().front(), "bytes=0-1023");

    // A symbolic link in its place.
    store.deleteStoredData();
    hub.clearRequests();
    // The link's target holds a valid first chunk. Following the link would resume at 1024, so a
    // first range of 0-1023 shows that it was not followed.
    writeAll(scratch / "elsewhere", content.substr(0, chunk));
    fs::create_symlink(scratch / "elsewhere", partial());
    EXPECT_EQ(install(store), std::nullopt);
    EXPECT_EQ(requestedRanges().front(), "bytes=0-1023");
    // The target keeps its bytes: the store replaced the link and did not write through it.
    EXPECT_EQ(readAll(scratch / "elsewhere"), content.substr(0, chunk));

    // Only root may give a file to another user, so this part is left out for everyone else.
    if (::geteuid() == 0) {
        // Another user's file in its place.
        store.deleteStoredData();
        hub.clearRequests();
        writePartial(chunk);
        ASSERT_EQ(::chown(partial().c_str(), 65534, 65534), 0);
        EXPECT_EQ(install(store), std::nullopt);
        EXPECT_EQ(requestedRanges().front(), "bytes=0-1023");
    }
}

TEST_F(CustomWordsModelStore, FreeSpaceNeededDependsOnWhatIsAlreadyDownloaded) {
    // Only the configured size changes; the hub still has the 5000-byte content. That is enough,
    // as neither installation below gets as far as storing a chunk.
    configuration.model.byteCount = 574041195;
    configuration.availableBytes = [](const fs::path&) { return std::optional<std::int64_t>(1000000000); };
    CustomWordsBoostModelStore store(configuration);
    // 1000000000 free bytes exceed the model's 574041195 and are still refused, so the store asks
    // for more room than the missing bytes alone.
    EXPECT_EQ(install(store), FailureCase::insufficientSpace);
    EXPECT_TRUE(hub.requests(modelPath).empty());

    // Now 74041195 bytes are missing and the same free space is enough. resize_file needs an
    // existing file, so this also relies on the refused installation having created the partial
    // one.
    fs::resize_file(partial(), 500000000);
    // A 404 is not retried, so the installation ends after the one request whose range is checked.
    hub.scriptFaults(modelPath, {HubFault::status(404)});
    EXPECT_EQ(install(store), FailureCase::network);
    EXPECT_EQ(requestedRanges(), std::vector<std::string>{"bytes=500000000-500001023"});
}

TEST_F(CustomWordsModelStore, TheFullModelTakesSixtyNineRanges) {
    std::vector<ipc::ParakeetDownloadByteRange> ranges;
    std::int64_t done = 0;
    while (auto range = ipc::ParakeetDownloadByteRange::next(done, 574041195, 8388608)) {
        ranges.push_back(*range);
        // The upper bound is inclusive. Without the + 1 the last byte would be asked for again and
        // again, and the loop would never end.
        done = range->upperBound() + 1;
    }
    ASSERT_EQ(ranges.size(), 69u);
    // 68 full ranges of 8388608 bytes end at 570425344, and the 69th takes the remaining 3615851.
    EXPECT_EQ(ranges.back().lowerBound(), 570425344);
    EXPECT_EQ(ranges.back().upperBound(), 574041194);
}

TEST_F(CustomWordsModelStore, CancellationKeepsWhatWasDownloaded) {
    writePartial(chunk);
    CustomWordsBoostModelStore store(configuration);
    std::stop_source stop;
    // Called directly because the fixture's helper passes no stop token and doesn't catch
    // CancellationError.
    EXPECT_THROW(store.install(
                     [&](const State& state) {
                         // The stop is requested from inside the progress callback, after two new
                         // chunks: 1024 + 2048 = 3072. The chunk just reported is already in the
                         // partial file, and the next one is not added.
                         if (state == State::downloading(3072, 5000)) stop.request_stop();
                     },
                     stop.get_token()),
                 CancellationError);
    EXPECT_EQ(readAll(partial()), content.substr(0, 3 * chunk));
    EXPECT_EQ(store.currentState(), State::notInstalled(3 * chunk));
}

} // namespace
} // namespace velmora
