// The upgrade bookkeeping with its record file in a temporary folder: the
// sorting of failures, the back-off and the give-up, loading only a record
// of this version, and the gate between v3 sessions and the v3 clean-up.
#include "Velmora/Domain/TranscriptionError.h"
#include "Velmora/Parakeet/ParakeetTranscriptionError.h"
#include "Velmora/Parakeet/ParakeetUpgradeState.h"
#include "platform/testing/FileSyncControl.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"
#include "platform/testing/Waiting.h"
#include "worker-protocol/ParakeetIPCJSON.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <optional>
#include <stdexcept>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using platform::foundation::Date;
using Kind = ipc::ParakeetWorkerFailureKind;

// A fixed time passed into the calls that need one, so deadlines come out exact: with the 900
// second back-off used here, a failure at this time may be retried at 800000900.
const Date now{800000000};

// One temporary folder with the path of the record in it. The folder member has to stay ahead of
// the path, which is built from it. Calling state() again on the same setup opens the same file,
// which is how the tests imitate a restart.
struct UpgradeSetup {
    platform::testing::TemporaryDirectory folder;
    fs::path url = folder / "Velmora" / "Models" / ParakeetUpgradeState::fileName;

    // The version has to match the one in the JSON texts below, or those records would be turned
    // down for their version alone. The last argument is the back-off in seconds.
    ParakeetUpgradeState state() const { return ParakeetUpgradeState(url, "1.2-34", 900); }
    // Creates the folders first, because an output stream doesn't. The stream is a temporary, so
    // it is closed and its text handed over before this returns.
    void store(const std::string& json) const {
        fs::create_directories(url.parent_path());
        std::ofstream(url) << json;
    }
};

// Wraps a failure reported by the worker the way the state receives it. Only the kind varies, the
// message being filler.
std::exception_ptr failureOf(Kind kind) {
    return std::make_exception_ptr(ParakeetTranscriptionError::workerFailure({kind, "m"}));
}

TEST(ParakeetUpgradeState, EveryFailureIsCountedBackedOffOrIgnored) {
    // A counted failure raises the attempt count and sets a retry time, backOff sets only the
    // retry time, and ignored changes nothing and creates no file.
    enum Outcome { counted, backOff, ignored };
    const struct {
        const char* what;
        std::exception_ptr error;
        Outcome outcome;
    } cases[] = {
        {"no error", nullptr, backOff},
        {"worker exited", std::make_exception_ptr(ParakeetTranscriptionError::workerExited(9, std::nullopt)), counted},
        {"invalid response", std::make_exception_ptr(ParakeetTranscriptionError::invalidResponse("x")), counted},
        {"worker not found", std::make_exception_ptr(ParakeetTranscriptionError::workerNotFound()), counted},
        {"unsupported language", std::make_exception_ptr(ParakeetTranscriptionError::unsupportedLanguage("ja-JP")),
         backOff},
        {"invalid audio", std::make_exception_ptr(ParakeetTranscriptionError::invalidAudio("x")), backOff},
        {"scratch", std::make_exception_ptr(ParakeetTranscriptionError::insufficientScratchStorage(1, 0)), backOff},
        {"startup time-out", std::make_exception_ptr(ParakeetTranscriptionError::workerStartupTimedOut(5)), backOff},
        {"time-out", std::make_exception_ptr(ParakeetTranscriptionError::timedOut(126, false)), backOff},
        {"ipc setup", std::make_exception_ptr(ParakeetTranscriptionError::ipcSetup("x")), backOff},
        {"cancelled", std::make_exception_ptr(ParakeetTranscriptionError::cancelled()), backOff},
        {"invalid request", failureOf(Kind::invalidRequest), counted},
        {"model load", failureOf(Kind::modelLoad), counted},
        {"transcription", failureOf(Kind::transcription), counted},
        {"internal failure", failureOf(Kind::internalFailure), counted},
        {"audio unavailable", failureOf(Kind::audioUnavailable), backOff},
        {"audio changed", failureOf(Kind::audioChanged), backOff},
        {"insufficient storage", failureOf(Kind::insufficientStorage), backOff},
        {"model download", failureOf(Kind::modelDownload), backOff},
        {"empty result of the worker", failureOf(Kind::emptyResult), ignored},
        {"empty result", std::make_exception_ptr(TranscriptionError::emptyResult()), ignored},
        {"another transcription error", std::make_exception_ptr(TranscriptionError::unavailable()), backOff},
        {"another error", std::make_exception_ptr(std::runtime_error("x")), backOff},
    };
    for (const auto& c : cases) {
        // A fresh folder and state for each case, so every count starts at zero and a file can
        // only come from the failure under test.
        UpgradeSetup setup;
        auto state = setup.state();
        state.noteUltraTranscriptionFailure(c.error, now);
        // The file is written behind the call, so looking for it without this wait could come too
        // early.
        state.waitUntilWritten();
        const auto record = state.record();
        EXPECT_EQ(fs::exists(setup.url), c.outcome != ignored) << c.what;
        EXPECT_EQ(record.failedAttempts, c.outcome == counted ? 1 : 0) << c.what;
        // A first counted failure also gets a retry time, because one attempt is still below the
        // three at which Ultra is given up.
        EXPECT_EQ(record.retryAfter.has_value(), c.outcome != ignored) << c.what;
        if (c.outcome != ignored) {
            EXPECT_EQ(ipc::ParakeetIPCJSON::read<ParakeetUpgradeState::Record>(setup.url), record) << c.what;
        }
    }
}

TEST(ParakeetUpgradeState, OnlyARecordOfThisVersionInRangeIsLoaded) {
    // In order: a count above three, another schema, another app version, missing fields, and text
    // that doesn't parse. The first three claim a success, so loading one by mistake would show in
    // the comparison below.
    const char* const stale[] = {
        R"({"appVersion":"1.2-34","failedAttempts":4,"schemaVersion":1,"ultraTranscriptionSucceeded":true})",
        R"({"appVersion":"1.2-34","failedAttempts":1,"schemaVersion":2,"ultraTranscriptionSucceeded":true})",
        R"({"appVersion":"1.2-33","failedAttempts":1,"schemaVersion":1,"ultraTranscriptionSucceeded":true})",
        R"({"appVersion":"1.2-34","failedAttempts":1})",
        "not json",
    };
    for (const char* json : stale) {
        UpgradeSetup setup;
        setup.store(json);
        const auto before = fs::last_write_time(setup.url);
        auto state = setup.state();
        // The fields are schema, app version, failed attempts, retry time and Ultra success. A
        // rejected file counts as no record at all: nothing from it is carried over, not even its
        // attempt count.
        EXPECT_EQ(state.record(), (ParakeetUpgradeState::Record{1, "1.2-34", 0, std::nullopt, false})) << json;
        EXPECT_TRUE(state.shouldUseUltra(true, true, now)) << json;
        // The time would reveal a rewrite with the same bytes, which the comparison of the text
        // below can't.
        EXPECT_EQ(fs::last_write_time(setup.url), before) << json;
        EXPECT_EQ(platform::testing::readFile(setup.url), json) << "not rewritten before a change";
    }

    UpgradeSetup setup;
    setup.store(R"({"appVersion":"1.2-34","failedAttempts":2,"schemaVersion":1,"ultraTranscriptionSucceeded":true})");
    // The counterpart to the rejected records: 2 is within range, and a missing retry time is read
    // as none instead of spoiling the record.
    EXPECT_EQ(setup.state().record(), (ParakeetUpgradeState::Record{1, "1.2-34", 2, std::nullopt, true}));
}

TEST(ParakeetUpgradeState, CountedFailuresBackOffAndTheThirdGivesUp) {
    UpgradeSetup setup;
    auto state = setup.state();
    const auto exited = std::make_exception_ptr(ParakeetTranscriptionError::workerExited(9, std::nullopt));
    state.noteUltraTranscriptionFailure(exited, now);
    // The deadline is the time of the failure plus 900, and it is inclusive: the checks below
    // refuse at 899 seconds and allow at 900.
    EXPECT_EQ(state.record().retryAfter, Date{now.timeIntervalSinceReferenceDate + 900});
    EXPECT_FALSE(state.shouldUseUltra(true, true, Date{now.timeIntervalSinceReferenceDate + 899}));
    EXPECT_TRUE(state.shouldUseUltra(true, true, Date{now.timeIntervalSinceReferenceDate + 900}));
    EXPECT_TRUE(state.shouldUseUltra(false, false, now)) << "without v3 Ultra is the only model";
    // The arguments say whether v3 and Ultra are installed. A passed deadline doesn't help while
    // Ultra itself is absent.
    EXPECT_FALSE(state.shouldUseUltra(true, false, Date{now.timeIntervalSinceReferenceDate + 900}));

    // Noted at the same time as the first, so still inside its back-off, and counted all the same:
    // the retry time limits attempts, not the counting.
    state.noteUltraTranscriptionFailure(exited, now);
    EXPECT_EQ(state.record().failedAttempts, 2);
    state.noteUltraTranscriptionFailure(exited, now);
    EXPECT_EQ(state.record().failedAttempts, 3);
    // After the third failure the retry time is cleared, so giving up rests on the count alone. A
    // missing retry time must therefore not be read as leave to try again without looking at the
    // count.
    EXPECT_FALSE(state.record().retryAfter);
    const Date later{now.timeIntervalSinceReferenceDate + 100000};
    EXPECT_FALSE(state.shouldUseUltra(true, true, later));
    EXPECT_FALSE(state.beginBackgroundAttempt(true, false, later));
    // The count stops at 3. A stored 4 would be out of range on the next load, and the record
    // would start again from zero, undoing the decision to give up.
    state.noteUltraTranscriptionFailure(exited, now);
    EXPECT_EQ(state.record().failedAttempts, 3);
    state.waitUntilWritten();
    EXPECT_EQ(setup.state().record().failedAttempts, 3) << "kept across a restart";
}

TEST(ParakeetUpgradeState, BackgroundAttemptsRunOneAtATime) {
    UpgradeSetup setup;
    auto state = setup.state();
    EXPECT_FALSE(state.beginBackgroundAttempt(false, false, now)) << "nothing to upgrade from";
    EXPECT_FALSE(state.beginBackgroundAttempt(true, true, now)) << "already installed";
    ASSERT_TRUE(state.beginBackgroundAttempt(true, false, now));
    // Refused because the attempt begun above hasn't finished. Each successful begin needs its
    // finish before another can start.
    EXPECT_FALSE(state.beginBackgroundAttempt(true, false, now));
    state.finishBackgroundAttempt(true, nullptr, now);
    state.waitUntilWritten();
    EXPECT_FALSE(fs::exists(setup.url)) << "a success writes nothing";
    // Succeeds only because the finish above freed the slot and a success set no retry time.
    ASSERT_TRUE(state.beginBackgroundAttempt(true, false, now));
    // A failure without an exception goes the same way as the "no error" case of the first test:
    // no count, but a back-off.
    state.finishBackgroundAttempt(false, nullptr, now);
    EXPECT_EQ(state.record().failedAttempts, 0);
    EXPECT_TRUE(state.record().retryAfter);
    EXPECT_FALSE(state.beginBackgroundAttempt(true, false, now)) << "backing off";
}

TEST(ParakeetUpgradeState, TheV3FolderGoesOnlyAfterUltrasLatestSuccessWithNoV3SessionOpen) {
    UpgradeSetup setup;
    auto state = setup.state();
    EXPECT_FALSE(state.mayRemoveV3());
    // Gives the success that follows a retry time to clear, and puts a first record on the drive.
    state.noteUltraTranscriptionFailure(failureOf(Kind::audioChanged), now);
    state.noteUltraTranscriptionSuccess();
    state.waitUntilWritten();
    // Taken after the wait, so that the write of the first success can't be mistaken for one
    // caused by the second.
    const auto written = fs::last_write_time(setup.url);
    const auto afterFirst = state.record();
    EXPECT_TRUE(afterFirst.ultraTranscriptionSucceeded);
    EXPECT_FALSE(afterFirst.retryAfter);
    state.noteUltraTranscriptionSuccess();
    state.waitUntilWritten();
    EXPECT_EQ(fs::last_write_time(setup.url), written) << "the second success writes nothing";
    EXPECT_TRUE(state.mayRemoveV3());

    // An Ultra failure keeps the v3 folder until Ultra works again.
    state.noteUltraTranscriptionFailure(failureOf(Kind::transcription), now);
    EXPECT_FALSE(state.mayRemoveV3());
    state.waitUntilWritten();
    // A state newly loaded from the file gives the same answer, so the withdrawal of the success
    // outlasts a restart.
    EXPECT_FALSE(setup.state().mayRemoveV3());
    state.noteUltraTranscriptionFailure(failureOf(Kind::emptyResult), now);
    state.noteUltraTranscriptionSuccess();
    EXPECT_TRUE(state.mayRemoveV3());

    // Ending a session that was never begun must leave the count at zero. Were it to drop to -1,
    // the begin below would bring it back to 0 and the clean-up would start under an open session.
    state.endV3Session();
    ASSERT_TRUE(state.beginV3Session());
    EXPECT_FALSE(state.beginV3Cleanup()) << "a v3 session is open";
    state.endV3Session();
    state.endV3Session();
    ASSERT_TRUE(state.beginV3Cleanup()) << "the count never went below zero";
    EXPECT_FALSE(state.beginV3Cleanup());
    EXPECT_FALSE(state.beginV3Session()) << "during the clean-up";
    // An unsuccessful clean-up leaves v3 usable, so sessions may open again and the clean-up may
    // be tried later.
    state.finishV3Cleanup(false);
    ASSERT_TRUE(state.beginV3Session());
    state.endV3Session();
    ASSERT_TRUE(state.beginV3Cleanup());
    // A successful clean-up is final for this state: neither a session nor another clean-up can
    // begin afterwards.
    state.finishV3Cleanup(true);
    EXPECT_FALSE(state.beginV3Session()) << "the folder is gone";
    EXPECT_FALSE(state.beginV3Cleanup());
}

// The clean-up decides on Ultra's latest transcription in the same step as
// it marks itself running: a failure noted after the success, whose
// dictation is about to fall back to v3, keeps v3 where it is.
TEST(ParakeetUpgradeState, TheCleanUpBeginsOnlyWhileUltrasLatestTranscriptionSucceeded) {
    UpgradeSetup setup;
    auto state = setup.state();
    EXPECT_FALSE(state.beginV3Cleanup()) << "no Ultra success yet";
    state.noteUltraTranscriptionSuccess();
    state.noteUltraTranscriptionFailure(failureOf(Kind::transcription), now);
    EXPECT_FALSE(state.beginV3Cleanup()) << "Ultra has failed since";
    ASSERT_TRUE(state.beginV3Session()) << "the fallback's lease";
    state.endV3Session();
    // A new success is enough to allow the clean-up again; the earlier failure leaves no lasting
    // bar.
    state.noteUltraTranscriptionSuccess();
    EXPECT_TRUE(state.beginV3Cleanup());
}

// The record is written behind the operations: while the drive holds one
// write, later changes wait as one, and the latest of them is what the drive
// ends up with; the state's end waits for what is still unwritten.
TEST(ParakeetUpgradeState, TheLatestRecordReachesTheDriveAndTheEndWaitsForIt) {
    using platform::testing::FileSyncControl;
    platform::testing::ScopedFileSyncControl control;
    UpgradeSetup setup;
    const auto exited = std::make_exception_ptr(ParakeetTranscriptionError::workerExited(9, std::nullopt));
    {
        // The inner scope ends the state before the file is read below, so the check relies on the
        // destructor's wait and not on waitUntilWritten.
        auto state = setup.state();
        // The path held is the "Velmora" folder, two levels above the record file.
        FileSyncControl::hold(std::chrono::seconds(60), setup.url.parent_path().parent_path());
        state.noteUltraTranscriptionFailure(exited, now);
        // The first write has to be stuck before the next changes are made, otherwise they might
        // not have to wait behind it.
        ASSERT_TRUE(
            platform::testing::eventually([] { return FileSyncControl::heldNow() > 0; }, std::chrono::seconds(30)));
        state.noteUltraTranscriptionSuccess();
        state.noteUltraTranscriptionFailure(exited, now);
        // A success leaves the count alone: it goes 1 with the first failure, stays 1 with the
        // success and becomes 2 with the second failure.
        EXPECT_EQ(state.record().failedAttempts, 2) << "in force before any of it is written";
        FileSyncControl::release();
    }
    const auto stored = ipc::ParakeetIPCJSON::read<ParakeetUpgradeState::Record>(setup.url);
    EXPECT_EQ(stored.failedAttempts, 2);
    EXPECT_FALSE(stored.ultraTranscriptionSucceeded);
}

TEST(ParakeetUpgradeState, AFailedWriteOfASuccessLeavesTheRecordAsItWas) {
    UpgradeSetup setup;
    // A file where the record's folder should be: nothing can be written.
    std::ofstream(setup.folder / "Velmora") << "x";
    auto state = setup.state();
    state.noteUltraTranscriptionSuccess();
    state.waitUntilWritten();
    // A success whose write failed is taken back in memory too, since it would otherwise permit
    // removing v3 without a record to back it.
    EXPECT_FALSE(state.record().ultraTranscriptionSucceeded);
    EXPECT_FALSE(state.mayRemoveV3()) << "the v3 folder stays while no success is on the drive";
    state.noteUltraTranscriptionFailure(std::make_exception_ptr(ParakeetTranscriptionError::workerNotFound()), now);
    state.waitUntilWritten();
    // The opposite of a success: the failure can't be stored either, but dropping it would also
    // drop its back-off.
    EXPECT_EQ(state.record().failedAttempts, 1) << "a failure stays in force for this run";
}

// At the quit the record only notes a state: its last change is in place
// without waiting for the drive to flush it, and the state's end waits for
// a write the drive does not take only within its bound, the writer then
// finishing it by itself.
TEST(ParakeetUpgradeState, TheQuitWaitsForNoFlushAndTheEndForNoHeldWrite) {
    using namespace std::chrono_literals;
    using platform::testing::FileSyncControl;
    platform::testing::ScopedFileSyncControl control;
    UpgradeSetup setup;
    const fs::path models = setup.url.parent_path().parent_path();
    const auto exited = std::make_exception_ptr(ParakeetTranscriptionError::workerExited(9, std::nullopt));
    const auto stored = [&] { return ipc::ParakeetIPCJSON::read<ParakeetUpgradeState::Record>(setup.url); };
    // Held in an optional so that the test can choose when the state ends, and on which thread.
    std::optional<ParakeetUpgradeState> state(std::in_place, setup.url, "1.2-34", 900);

    FileSyncControl::hold(60s, models);
    state->noteUltraTranscriptionFailure(exited, now);
    ASSERT_TRUE(platform::testing::eventually([] { return FileSyncControl::heldNow() > 0; }, 30s));
    // Called while a flush is already held, so it has to take effect for the write in progress and
    // not just for later ones.
    state->stopWaitingForFlushes();
    EXPECT_TRUE(state->waitUntilWritten(std::chrono::steady_clock::now() + platform::testing::waitLimit(20s)))
        << "the quit waited for the flush";
    EXPECT_EQ(stored().failedAttempts, 1);

    // From here the write itself is held, not just the flush, so the second change can't reach the
    // file.
    FileSyncControl::holdWrites(60s, models);
    state->noteUltraTranscriptionFailure(exited, now);
    ASSERT_TRUE(platform::testing::eventually([] { return FileSyncControl::heldWritesNow() > 0; }, 30s));
    // The destructor runs on another thread so that its duration can be bounded. The future has to
    // be kept: one from std::async waits in its own destructor, and an unnamed one would block
    // right here.
    auto ending = std::async(std::launch::async, [&] { state.reset(); });
    ASSERT_EQ(ending.wait_for(platform::testing::waitLimit(20s)), std::future_status::ready)
        << "the end waited for the drive";
    // The write is still held, so the state ended by reaching its bound and not because the write
    // got through. The file accordingly still shows the first change.
    EXPECT_GT(FileSyncControl::heldWritesNow(), 0u);
    EXPECT_EQ(stored().failedAttempts, 1);

    FileSyncControl::release();
    // The state is gone by now, so the writer must reach the path and the record without it. The
    // temporary folder lives until the test ends, which leaves the write a place to go.
    EXPECT_TRUE(platform::testing::eventually([&] { return stored().failedAttempts == 2; }, 30s))
        << "the held write was never finished";
}

} // namespace
} // namespace velmora
