/*
 * Checks how an AppModel reacts to permission snapshots, to requests for access and to the
 * application being activated, with time and queued work under the test's control. A test first
 * sets the environment's snapshot, then builds the model, and later changes the snapshot or
 * answers the microphone to play the user's decision. Queued work shows its effect after the
 * executor has been run, so assertions on such work follow runPending, runOne or runUntil. The
 * refresh generation serves as a counter of permission reads, and the list of made drivers shows
 * which shortcuts were installed anew.
 */
#include "AppModelRuntimeTestSupport.h"

#include "Velmora/App/testing/DictationTestDoubles.h"
#include "Velmora/System/PermissionManager.h"
#include "platform/log/testing/JournalCapture.h"

#include <future>

namespace velmora::testing {
namespace {

using T = GlobalHotKeyTrigger;
using platform::system::AuthorizationStatus;

class AppModelPermissionsTest : public AppModelRuntimeTest {
protected:
    // Input monitoring is not set here and starts as false, which the journal line expected
    // further down relies on.
    void SetUp() override {
        AppModelRuntimeTest::SetUp();
        environment.permissionSnapshot.accessibility = true;
        environment.permissionSnapshot.microphone = AuthorizationStatus::authorized;
    }

    // A controller whose permission manager opens settings panels into
    // `openedPanels`.
    std::unique_ptr<AppModel> startedModelWithPanels() {
        // The factory has to be replaced before `made` is moved into the model. It reads
        // `microphone` through the fixture, so a test that wants another answer must assign that
        // member before calling this method. The panel name arrives as a view and is copied into
        // an owned string. Both callbacks hold the fixture's address, so the model must not
        // outlive it.
        AppModelEnvironment made = environment.make();
        made.makePermissions = [this] {
            return std::make_shared<PermissionManager>(
                microphone, nullptr, environment.sharedClock(),
                [this](std::string_view panel) { openedPanels.emplace_back(panel); });
        };
        auto model = std::make_unique<AppModel>(std::move(made));
        // Whatever the start has queued is run before the model is handed out, so a test's counts
        // and clock readings begin from a settled state.
        model->startRuntime();
        environment.executor().runPending();
        return model;
    }

    // This status and the microphone field of the environment's snapshot are separate values. A
    // test that starts from another state sets both, so that they agree.
    std::shared_ptr<AnswerableAuthorization> microphone =
        std::make_shared<AnswerableAuthorization>(AuthorizationStatus::authorized);
    std::vector<std::string> openedPanels;
};

// The journal connection is made on the first entry of a process, so this
// case runs in a process of its own.
using AppModelPermissionsJournalTest = AppModelPermissionsTest;

TEST_F(AppModelPermissionsJournalTest, AnEqualSnapshotAnnouncesNothingButLogsAndReconciles) {
    auto model = startedModel();
    int announcements = 0;
    QObject::connect(model.get(), &AppModel::isAccessibilityTrustedChanged, [&] { ++announcements; });
    QObject::connect(model.get(), &AppModel::isInputMonitoringGrantedChanged, [&] { ++announcements; });
    QObject::connect(model.get(), &AppModel::microphoneAuthorizationChanged, [&] { ++announcements; });
    // Reconciling an equal snapshot must not try to install a shortcut again. The foreign status
    // text is planted for the opposite proof: its replacement by the idle instruction shows that
    // reconciliation did run.
    const auto attempts = environment.hotKeyDrivers->attempts.size();
    model->setStatusDetail("something else");

    auto journal =
        platform::log::testing::captureJournal([&] { model->applyPermissions(environment.permissionSnapshot); });
    if (!journal) GTEST_SKIP() << "no private journal socket can be made here";
    std::vector<std::string> lines;
    for (const auto& entry : journal->entries) {
        // Other messages are filtered out, so the comparison with a one-element list also proves
        // that one call logs one permissions line.
        const auto message = entry.find("MESSAGE");
        if (message != entry.end() && message->second.starts_with("Permissions ")) lines.push_back(message->second);
    }
    EXPECT_EQ(lines,
              std::vector<std::string>{"Permissions microphone=authorized inputMonitoring=false accessibility=true"});
    // The child ran the reconciliation; this process checks its own copy.
    model->applyPermissions(environment.permissionSnapshot);
    EXPECT_EQ(announcements, 0);
    EXPECT_EQ(environment.hotKeyDrivers->attempts.size(), attempts);
    EXPECT_EQ(model->statusDetail(), model->idleHotKeyInstruction());
}

TEST_F(AppModelPermissionsTest, MonitoringWithoutAccessibilityReinstallsOnlyTheSingleModifierShortcut) {
    auto model = startedModel();
    // This leaves the toggle on leftOption, a single modifier, and gives push-to-talk a key
    // combination, so the two slots can react differently to the same snapshot.
    model->setHotKeySelection(T::controlSpace, HotKeySlot::pushToTalk);
    const auto drivers = environment.hotKeyDrivers->live();
    ASSERT_EQ(drivers.size(), 2u);
    // Counted after the new selection, so the driver made for controlSpace is not mistaken for a
    // reinstallation.
    const auto made = environment.hotKeyDrivers->made.size();

    // The fields are accessibility, input monitoring and microphone, in that order. Accessibility
    // goes from true to false here while monitoring goes from false to true.
    model->applyPermissions({false, true, AuthorizationStatus::authorized});
    ASSERT_EQ(environment.hotKeyDrivers->made.size(), made + 1);
    EXPECT_EQ(environment.hotKeyDrivers->made.back()->trigger(), T::leftOption);
    // The old leftOption driver has to be invalidated because a new one replaced it, while the
    // controlSpace driver must live on untouched.
    for (const auto& driver : drivers) {
        EXPECT_EQ(driver->invalidated, driver->trigger() == T::leftOption) << rawValue(driver->trigger());
    }

    // Neither before nor after: nothing is forced, and the back-off is
    // left as it is.
    model->applyPermissions({false, false, AuthorizationStatus::authorized});
    // Taken after the transition, so drivers made by the loss itself are not judged. The check is
    // that repeating the same snapshot makes none.
    const auto afterLoss = environment.hotKeyDrivers->made.size();
    model->applyPermissions({false, false, AuthorizationStatus::authorized});
    EXPECT_EQ(environment.hotKeyDrivers->made.size(), afterLoss);
}

TEST_F(AppModelPermissionsTest, DuringADictationASnapshotOnlyDefersTheReconciliation) {
    auto model = startedModel();
    model->setPhase(DictationPhase::recording);
    const auto made = environment.hotKeyDrivers->made.size();
    model->applyPermissions({false, true, AuthorizationStatus::authorized});
    EXPECT_EQ(environment.hotKeyDrivers->made.size(), made);
    EXPECT_TRUE(model->deferredHotKeyReconciliation().isPending);
    // Both slots keep their starting triggers in this test, so gaining input monitoring marks
    // both, unlike the case with controlSpace above.
    EXPECT_EQ(model->deferredHotKeyReconciliation().forcedReinstallations,
              (std::set<HotKeySlot>{HotKeySlot::toggle, HotKeySlot::pushToTalk}));

    // The phase has to leave recording before the model is told it is idle. The deferred work then
    // runs: two marked slots give two new drivers, and the pending mark is cleared.
    model->setPhase(DictationPhase::delivered);
    model->runtimeBecameIdle();
    EXPECT_EQ(environment.hotKeyDrivers->made.size(), made + 2);
    EXPECT_FALSE(model->deferredHotKeyReconciliation().isPending);
}

TEST_F(AppModelPermissionsTest, TheAccessibilityRequestPollsOpensTheSettingsAndGivesUpAfterHalfAMinute) {
    environment.permissionSnapshot.accessibility = false;
    auto model = startedModelWithPanels();
    const double start = environment.clock().uptime();
    model->requestAccessibility();
    EXPECT_EQ(model->statusDetail(), english("status.accessibility_waiting"));

    // The counter is noted before time moves on, so the wait ends on a new read and not on one
    // made earlier.
    auto reads = model->permissionRefreshGeneration();
    elapse(start, 0.5, [&] { return model->permissionRefreshGeneration() > reads; });
    EXPECT_EQ(openedPanels, std::vector<std::string>{"universal-access"});
    // `due` is the moment from which the next second is counted. The first read falls at start +
    // 0.5, the first poll of the loop at start + 1.5 and the thirtieth at start + 30.5, after
    // which the waiting text gives way to the instructions.
    double due = start + 0.5;
    for (int poll = 1; poll <= 30; ++poll) {
        reads = model->permissionRefreshGeneration();
        elapse(due, 1.0, [&] { return model->permissionRefreshGeneration() > reads; });
        due += 1.0;
        // A fatal failure inside a helper does not end the test body by itself. Without this check
        // the remaining polls would still be waited for.
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(model->statusDetail(), english("status.accessibility_instructions"));
    EXPECT_EQ(openedPanels.size(), 1u);
}

TEST_F(AppModelPermissionsTest, TheAccessibilityPollEndsOnceTrusted) {
    environment.permissionSnapshot.accessibility = false;
    auto model = startedModelWithPanels();
    const double start = environment.clock().uptime();
    // Set beforehand so that its clearing can be seen once access is granted.
    model->setLastCycleFailed(true);
    model->requestAccessibility();
    elapse(start, 0.5, [&] { return openedPanels.size() == 1; });
    environment.permissionSnapshot.accessibility = true;
    elapse(start + 0.5, 1.0, [&] { return model->isAccessibilityTrusted(); });
    EXPECT_FALSE(model->lastCycleFailed());
    EXPECT_EQ(model->statusDetail(), model->idleHotKeyInstruction());
    // The reads fell at start + 0.5 and start + 1.5, so a poll still running would now wait for
    // start + 2.5. None may register for that time.
    EXPECT_FALSE(environment.clock().waitForWaiter(start + 2.5, std::chrono::milliseconds(50)));
}

TEST_F(AppModelPermissionsTest, ADeniedMicrophoneOpensItsSettingsWithoutAskingAgain) {
    environment.permissionSnapshot.microphone = AuthorizationStatus::denied;
    microphone = std::make_shared<AnswerableAuthorization>(AuthorizationStatus::denied);
    auto model = startedModelWithPanels();
    model->requestMicrophone();
    EXPECT_EQ(openedPanels, std::vector<std::string>{"sound"});
    EXPECT_EQ(model->statusDetail(), english("status.microphone_blocked"));
    EXPECT_TRUE(model->lastCycleFailed());
    // A request could still be sitting in the queue. Running it first gives the check for no
    // pending request its meaning.
    environment.executor().runPending();
    EXPECT_FALSE(microphone->hasPendingRequest());
}

TEST_F(AppModelPermissionsTest, AnUndecidedMicrophoneIsAskedAndTheNewStateApplied) {
    environment.permissionSnapshot.microphone = AuthorizationStatus::notDetermined;
    microphone = std::make_shared<AnswerableAuthorization>(AuthorizationStatus::notDetermined);
    auto model = startedModelWithPanels();
    model->setLastCycleFailed(true);
    model->requestMicrophone();
    ASSERT_TRUE(environment.executor().runUntil([&] { return microphone->hasPendingRequest(); }));
    // Changed before the answer, so that a read set off by the answer already finds the new state.
    environment.permissionSnapshot.microphone = AuthorizationStatus::authorized;
    microphone->answer(true);
    ASSERT_TRUE(environment.executor().runUntil(
        [&] { return model->microphoneAuthorization() == AuthorizationStatus::authorized; }));
    EXPECT_FALSE(model->lastCycleFailed());
    EXPECT_EQ(model->statusDetail(), model->idleHotKeyInstruction());
    EXPECT_TRUE(openedPanels.empty());
}

TEST_F(AppModelPermissionsTest, ADashboardSnapshotOvertakenByAnotherReadIsDropped) {
    auto model = startedModel();
    // The first reader blocks on this promise, which works because readers run off the executor's
    // thread. The future is shared so that the callback holding it can be copied.
    std::promise<void> release;
    auto released = release.get_future().share();
    bool slowDone = false;
    bool quickDone = false;
    model->refreshPermissionsForDashboard(
        [released] {
            released.wait();
            return PermissionSnapshot{false, false, AuthorizationStatus::denied};
        },
        [&] { slowDone = true; });
    model->refreshPermissionsForDashboard(
        [] {
            return PermissionSnapshot{true, true, AuthorizationStatus::authorized};
        },
        [&] { quickDone = true; });
    ASSERT_TRUE(environment.executor().runUntil([&] { return quickDone; }));
    EXPECT_TRUE(model->isInputMonitoringGranted());
    // Released after the quick result was applied, so the older read reports last. Its completion
    // is still called, but its denied microphone and missing accessibility must not replace the
    // newer values.
    release.set_value();
    ASSERT_TRUE(environment.executor().runUntil([&] { return slowDone; }));
    EXPECT_TRUE(model->isAccessibilityTrusted());
    EXPECT_EQ(model->microphoneAuthorization(), AuthorizationStatus::authorized);
}

TEST_F(AppModelPermissionsTest, ActivationSchedulesOneRefreshAtATime) {
    auto model = startedModel();
    const auto reads = model->permissionRefreshGeneration();
    model->applicationDidBecomeActive();
    model->applicationDidBecomeActive();
    // Two activations give two pieces of work, yet the counter rises by one: the second finds a
    // refresh under way and starts no read.
    ASSERT_TRUE(environment.executor().runOne());
    ASSERT_TRUE(environment.executor().runOne());
    EXPECT_EQ(model->permissionRefreshGeneration(), reads + 1);
    EXPECT_TRUE(model->isDashboardPermissionRefreshRunning());

    // A deactivation cancels it; the next activation starts a new one.
    model->applicationDidResignActive();
    environment.executor().runPending();
    EXPECT_FALSE(model->isDashboardPermissionRefreshRunning());
    model->applicationDidBecomeActive();
    ASSERT_TRUE(environment.executor().runUntil([&] { return model->permissionRefreshGeneration() == reads + 2; }));
    // The refresh reads this fixture's snapshot on a thread of its own: the
    // test ends once it has reported back, not while it may still read.
    ASSERT_TRUE(environment.executor().runUntil([&] { return !model->isDashboardPermissionRefreshRunning(); }));
}

} // namespace
} // namespace velmora::testing
