/*
 * Drives permission requests through a fake privacy resource and a clock that moves only when a
 * test advances it, so timeouts are tested without waiting for them. A request reads the standing,
 * prompts only if it is undetermined, and then waits for an answer, the deadline or a
 * cancellation. Tests that need it to wait run it on a second thread and hold back until the clock
 * reports a waiter. The gate that settles on a single decision and the error's texts are tested by
 * themselves at the end.
 */
#include "Velmora/Domain/CancellationError.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/System/PermissionDecisionGate.h"
#include "Velmora/System/PermissionManager.h"
#include "Velmora/System/PermissionRequestDeadline.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <vector>

namespace velmora {
namespace {

using platform::dispatch::ManualClock;
using platform::system::AuthorizationStatus;
using Decision = PermissionRequestDecision;

constexpr double start = 1000.0;
// A point on the manual clock, not a duration. Tests wait for a waiter at exactly this time, so it
// holds for requests that begin while the clock still reads `start`.
constexpr double deadline = start + PermissionConstants::requestDeadline;

// A privacy resource whose standing the test sets and whose prompt the test
// answers (or leaves open). A refusal settles the standing as a denial, as
// the user's refusal does, unless there was nothing to grant at all.
class FakeAuthorization final : public platform::system::PrivacyAuthorization {
public:
    explicit FakeAuthorization(AuthorizationStatus status) : status_(status) {}

    // Runs inside the request, before it returns.
    std::function<void(std::function<void(bool)>&)> onRequest;
    // A refusal leaves the question open: there was nothing to ask for.
    bool nothingToGrant = false;

    // Counts its calls, because the number of readings is itself under test.
    AuthorizationStatus authorizationStatus() override {
        std::lock_guard<std::mutex> guard(mutex_);
        ++statusReads_;
        return status_;
    }
    void requestAccess(std::function<void(bool granted)> completion) override {
        // Wraps the completion so that a refusal changes the standing before the requester hears
        // of it. A second reading after the refusal then already sees the denial, or the open
        // question if there was nothing to grant.
        std::function<void(bool)> settling = [this, completion](bool granted) {
            {
                std::lock_guard<std::mutex> guard(mutex_);
                if (!granted && !nothingToGrant) status_ = AuthorizationStatus::denied;
            }
            // Called after the lock is released: the receiver may read the standing, which takes
            // the same mutex, and that mutex cannot be locked twice by one thread.
            completion(granted);
        };
        {
            std::lock_guard<std::mutex> guard(mutex_);
            ++prompts_;
            // Stored before `onRequest` runs, so `answer` can still reach the prompt later. If
            // `onRequest` is not set, the prompt simply stays open.
            pending_ = settling;
        }
        if (onRequest) onRequest(settling);
    }

    int prompts() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return prompts_;
    }
    // Each reading of the real microphone's standing probes the sound server.
    int statusReads() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return statusReads_;
    }
    // The user answers the open prompt, however late.
    void answer(bool granted) {
        // Copied under the lock and called outside it, because the stored function locks the same
        // mutex and would otherwise block itself.
        std::function<void(bool)> completion;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            completion = pending_;
        }
        // Fails if no prompt was ever opened, in place of calling an empty function.
        ASSERT_TRUE(completion);
        completion(granted);
    }

private:
    AuthorizationStatus status_;
    mutable std::mutex mutex_;
    int prompts_ = 0;
    int statusReads_ = 0;
    std::function<void(bool)> pending_;
};

// What a request ended with: nothing, a permission error's case, or a
// cancellation.
std::string outcome(const std::function<void()>& call) {
    try {
        call();
        return "returned";
    } catch (const PermissionError& error) {
        // The error's localization key names its case, so a test can compare every ending as one
        // string. Exceptions of other types pass through and fail the test.
        return std::string(PermissionError::localizationKey(error.kind()));
    } catch (const CancellationError&) {
        return "cancelled";
    }
}

class PermissionManagerTest : public ::testing::Test {
protected:
    // Shared with the manager, so that advancing it here moves the time the request waits on.
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(start);
    std::vector<std::string> openedPanels_;

    PermissionManager manager(std::shared_ptr<FakeAuthorization> microphone,
                              std::shared_ptr<FakeAuthorization> speech = nullptr) {
        // The callback records the panels in this fixture instead of opening them. It holds
        // `this`, so a manager must not outlive its test.
        return PermissionManager(microphone, speech, clock_,
                                 [this](std::string_view panel) { openedPanels_.emplace_back(panel); });
    }
};

TEST_F(PermissionManagerTest, SettledStatusesDecideWithoutPrompting) {
    struct Case {
        AuthorizationStatus status;
        std::string expected;
    };
    // A restricted microphone ends in the same error as a denied one.
    const Case cases[] = {
        {AuthorizationStatus::authorized, "returned"},
        {AuthorizationStatus::denied, "permission.error.microphone_denied"},
        {AuthorizationStatus::restricted, "permission.error.microphone_denied"},
    };
    for (const Case& testCase : cases) {
        auto microphone = std::make_shared<FakeAuthorization>(testCase.status);
        PermissionManager permissions = manager(microphone);
        EXPECT_EQ(outcome([&] { permissions.requestRecordingPermissions(); }), testCase.expected);
        EXPECT_EQ(microphone->prompts(), 0);
    }
}

TEST_F(PermissionManagerTest, PromptAnswersBeforeTheDeadlineDecide) {
    for (const bool granted : {true, false}) {
        auto microphone = std::make_shared<FakeAuthorization>(AuthorizationStatus::notDetermined);
        // Answers inside `requestAccess`, before the manager gets to wait, so no second thread is
        // needed.
        microphone->onRequest = [granted](std::function<void(bool)>& completion) { completion(granted); };
        PermissionManager permissions = manager(microphone);
        EXPECT_EQ(outcome([&] { permissions.requestRecordingPermissions(); }),
                  granted ? "returned" : "permission.error.microphone_denied");
        EXPECT_EQ(microphone->prompts(), 1);
    }
}

// A request that finds no microphone (no sound server, no input) refuses
// without anyone having refused: that is no denial.
TEST_F(PermissionManagerTest, ARefusalThatLeavesTheQuestionOpenFoundNoMicrophone) {
    auto microphone = std::make_shared<FakeAuthorization>(AuthorizationStatus::notDetermined);
    // The refusal leaves the standing undetermined. The manager can thereby tell a missing
    // microphone from a user's denial, although both arrive as `false`.
    microphone->nothingToGrant = true;
    microphone->onRequest = [](std::function<void(bool)>& completion) { completion(false); };
    PermissionManager permissions = manager(microphone);
    EXPECT_EQ(outcome([&] { permissions.requestRecordingPermissions(); }), "permission.error.microphone_unavailable");
    EXPECT_EQ(microphone->prompts(), 1);
}

// Only a prompt's refusal can leave the standing open, so only it reads the
// standing a second time; a settled standing or an approval reads it once.
TEST_F(PermissionManagerTest, TheStandingIsReadAgainOnlyAfterAPromptsRefusal) {
    struct Case {
        AuthorizationStatus status;
        bool granted;
        bool nothingToGrant;
        std::string expected;
        int statusReads;
    };
    // In the first three rows no prompt opens, so `granted` has no effect there.
    const Case cases[] = {
        {AuthorizationStatus::authorized, false, false, "returned", 1},
        {AuthorizationStatus::denied, false, false, "permission.error.microphone_denied", 1},
        {AuthorizationStatus::restricted, false, false, "permission.error.microphone_denied", 1},
        {AuthorizationStatus::notDetermined, true, false, "returned", 1},
        {AuthorizationStatus::notDetermined, false, false, "permission.error.microphone_denied", 2},
        {AuthorizationStatus::notDetermined, false, true, "permission.error.microphone_unavailable", 2},
    };
    for (const Case& testCase : cases) {
        auto microphone = std::make_shared<FakeAuthorization>(testCase.status);
        microphone->nothingToGrant = testCase.nothingToGrant;
        microphone->onRequest = [&testCase](std::function<void(bool)>& completion) { completion(testCase.granted); };
        PermissionManager permissions = manager(microphone);
        EXPECT_EQ(outcome([&] { permissions.requestRecordingPermissions(); }), testCase.expected);
        EXPECT_EQ(microphone->statusReads(), testCase.statusReads) << testCase.expected;
    }
}

TEST_F(PermissionManagerTest, UnansweredPromptTimesOutAndALateApprovalChangesNothing) {
    auto microphone = std::make_shared<FakeAuthorization>(AuthorizationStatus::notDetermined);
    PermissionManager permissions = manager(microphone);
    // Nobody answers and the clock stands still, so the request blocks and needs a thread of its
    // own.
    auto request =
        std::async(std::launch::async, [&] { return outcome([&] { permissions.requestRecordingPermissions(); }); });

    // Returns once the request is waiting for the deadline. Without this, the clock could be
    // advanced before the request had taken its starting time.
    ASSERT_TRUE(clock_->waitForWaiter(deadline));
    // Stops a millisecond short of the deadline. The request must still be pending after 50 ms of
    // real time, and the last 0.001 then ends it.
    clock_->advance(PermissionConstants::requestDeadline - 0.001);
    EXPECT_EQ(request.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    clock_->advance(0.001);
    EXPECT_EQ(request.get(), "permission.error.microphone_timeout");
    // The user approves after all; the request is over and stays timed out.
    microphone->answer(true);
}

TEST_F(PermissionManagerTest, AnswerExactlyAtTheDeadlineCountsAsTimedOut) {
    auto microphone = std::make_shared<FakeAuthorization>(AuthorizationStatus::notDetermined);
    microphone->onRequest = [this](std::function<void(bool)>& completion) {
        // Moves the clock before answering, so the approval arrives at the deadline itself. To
        // count, an answer has to come before that moment.
        clock_->advance(PermissionConstants::requestDeadline);
        completion(true);
    };
    PermissionManager permissions = manager(microphone);
    EXPECT_EQ(outcome([&] { permissions.requestRecordingPermissions(); }), "permission.error.microphone_timeout");
}

TEST_F(PermissionManagerTest, CancellationEndsTheRequestEarlyAndStopsTheTimer) {
    auto microphone = std::make_shared<FakeAuthorization>(AuthorizationStatus::notDetermined);
    PermissionManager permissions = manager(microphone);
    std::stop_source stop;
    auto request = std::async(std::launch::async, [&] {
        return outcome([&] { permissions.requestRecordingPermissions(stop.get_token()); });
    });
    // Makes sure the stop reaches a request that is already waiting; one stopped before its start
    // is the separate case below.
    ASSERT_TRUE(clock_->waitForWaiter(deadline));
    stop.request_stop();
    // No time passes on the clock: only the cancellation can end it.
    EXPECT_EQ(request.get(), "cancelled");
    // A wait of zero only asks whether anyone still waits for the deadline. It must be false, or a
    // cancelled request would leave its timer behind.
    EXPECT_FALSE(clock_->waitForWaiter(deadline, std::chrono::milliseconds(0)));
    microphone->answer(true);

    // Cancelled before it starts: no prompt at all.
    std::stop_source already;
    already.request_stop();
    EXPECT_EQ(outcome([&] { permissions.requestRecordingPermissions(already.get_token()); }), "cancelled");
    // The single prompt is the first request's; the one cancelled beforehand added none.
    EXPECT_EQ(microphone->prompts(), 1);
}

TEST_F(PermissionManagerTest, SpeechRecognitionIsAskedOnlyWhenTheRecognizerNeedsIt) {
    auto microphone = std::make_shared<FakeAuthorization>(AuthorizationStatus::authorized);
    // Without a speech resource there is nothing to ask for, and the request returns at once.
    EXPECT_EQ(outcome([&] { manager(microphone).requestLegacySpeechRecognitionPermission(); }), "returned");

    auto speech = std::make_shared<FakeAuthorization>(AuthorizationStatus::denied);
    EXPECT_EQ(outcome([&] { manager(microphone, speech).requestLegacySpeechRecognitionPermission(); }),
              "permission.error.speech_denied");
    // The speech requests did not touch the microphone's prompt, though both resources belong to
    // the same manager.
    EXPECT_EQ(microphone->prompts(), 0);

    auto unanswered = std::make_shared<FakeAuthorization>(AuthorizationStatus::notDetermined);
    PermissionManager permissions = manager(microphone, unanswered);
    auto request = std::async(std::launch::async,
                              [&] { return outcome([&] { permissions.requestLegacySpeechRecognitionPermission(); }); });
    // An unanswered speech prompt has the same deadline as the microphone's, but ends in an error
    // of its own.
    ASSERT_TRUE(clock_->waitForWaiter(deadline));
    clock_->advance(PermissionConstants::requestDeadline);
    EXPECT_EQ(request.get(), "permission.error.speech_timeout");
}

TEST_F(PermissionManagerTest, SettingsActionsOpenTheirPanels) {
    PermissionManager permissions = manager(std::make_shared<FakeAuthorization>(AuthorizationStatus::authorized));
    permissions.openAccessibilitySettings();
    permissions.openMicrophoneSettings();
    // No panel guards speech recognition here, so nothing opens.
    permissions.openSpeechRecognitionSettings();
    // Compares the whole list, so a third entry from the speech call would fail as well.
    EXPECT_EQ(openedPanels_, (std::vector<std::string>{"universal-access", "sound"}));
}

TEST(PermissionDecisionGate, FirstDecisionWinsAndLateAnswersBecomeTimedOut) {
    auto clock = std::make_shared<ManualClock>(start);
    PermissionDecisionGate early(clock, deadline);
    // `resolve` returns the decision that stands, which need not be the one offered. After the
    // first denial, an approval and a cancellation both get the denial back.
    EXPECT_EQ(early.resolve(Decision::denied), Decision::denied);
    EXPECT_EQ(early.resolve(Decision::granted), Decision::denied);
    EXPECT_EQ(early.resolve(Decision::cancelled), Decision::denied);
    EXPECT_EQ(early.wait(), Decision::denied);

    for (const Decision answer : {Decision::granted, Decision::denied}) {
        // A clock of its own for each round, as the shared one must stay at `start` for the gate
        // below.
        auto lateClock = std::make_shared<ManualClock>(start);
        PermissionDecisionGate gate(lateClock, deadline);
        lateClock->advance(PermissionConstants::requestDeadline);
        // A refusal is treated like an approval here: once the deadline is reached, either one
        // becomes a timeout.
        EXPECT_EQ(gate.resolve(answer), Decision::timedOut);
        EXPECT_EQ(gate.wait(), Decision::timedOut);
    }

    // A cancellation is no answer of the user's and keeps its meaning late.
    PermissionDecisionGate cancelled(clock, start);
    EXPECT_EQ(cancelled.resolve(Decision::cancelled), Decision::cancelled);
}

TEST(PermissionDecisionGate, ResolvingFromAnotherThreadWakesTheWaiter) {
    auto clock = std::make_shared<ManualClock>(start);
    PermissionDecisionGate gate(clock, deadline);
    // Either thread may come first. If the decision falls before `wait` is called, `wait` finds it
    // already made.
    std::thread answer([&] { gate.resolve(Decision::granted); });
    EXPECT_EQ(gate.wait(), Decision::granted);
    // A thread that is still joinable when destroyed ends the program, and this one also uses
    // `gate`, which must outlive it.
    answer.join();
}

TEST(PermissionError, DescribesItselfInTheInterfaceLanguageAndGenericallyInGerman) {
    // Writes two tables with a single entry each, so the expected texts depend on this test alone
    // and not on the shipped wording.
    platform::testing::TemporaryDirectory tables;
    for (const auto& [code, text] : {std::pair{"de", "Mikrofon verweigert"}, std::pair{"en", "Microphone denied"}}) {
        std::filesystem::create_directories(tables / (std::string(code) + ".lproj"));
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before `L10n` reads it.
        std::ofstream(tables / (std::string(code) + ".lproj") / "Localizable.strings")
            << "\"permission.error.microphone_denied\" = \"" << text << "\";\n";
    }
    L10n::useResourceFolder(tables.path());
    const PermissionError error = PermissionError::microphoneDenied();
    // `what()` and the description without an argument give the German text; another language has
    // to be asked for by name.
    EXPECT_STREQ(error.what(), "Mikrofon verweigert");
    EXPECT_EQ(error.localizedDescription(), "Mikrofon verweigert");
    EXPECT_EQ(error.localizedDescription(InterfaceLanguage::english), "Microphone denied");
    // Two errors made separately are equal when their case is the same.
    EXPECT_EQ(error, PermissionError::microphoneDenied());
    EXPECT_FALSE(error == PermissionError::microphoneRequestTimedOut());
}

} // namespace
} // namespace velmora
