/*
 * Exercises the onboarding guide's state object without any real prompt, download or timer. Each
 * test sets plain fields on a fake permission client, calls the state, and then reads its getters
 * along with what the fixture recorded. The state's callbacks append to vectors and counters, and
 * its scheduler only fills a queue. Time therefore passes only when a test takes a task from that
 * queue and runs it, which makes polling, settling delays and answers after destruction
 * repeatable.
 */
#include "Velmora/Shell/OnboardingState.h"
#include "Velmora/Shell/testing/FakeOnboardingPermissionClient.h"

#include "Velmora/Domain/CancellationError.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/System/PermissionError.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <utility>
#include <vector>

namespace velmora {
namespace {

using platform::system::AuthorizationStatus;
using T = GlobalHotKeyTrigger;
using FakePermissionClient = testing::FakeOnboardingPermissionClient;

// The phase moves to preparing and stays there unless a test sets it, so a rise in the count can
// only come from another call to prepare.
class CountingSpeechSetupClient final : public OnboardingSpeechSetupClient {
public:
    int preparations = 0;
    LocalSpeechSetupPhase phase = LocalSpeechSetupPhase::needsDownload;

    LocalSpeechSetupPhase localSpeechSetupPhase() const override { return phase; }
    std::optional<ipc::ParakeetModelSetupProgress> localSpeechSetupProgress() const override { return std::nullopt; }
    void prepareLocalSpeechRecognition() override {
        ++preparations;
        phase = LocalSpeechSetupPhase::preparing;
    }
};

class OnboardingStateTest : public ::testing::Test {
protected:
    // The observer is added once the state is built, so notifications counts only what is
    // published after construction.
    OnboardingStateTest() {
        L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER);
        state.addObserver([this] { ++notifications; });
    }

    // Runs the delayed tasks due so far, in order; answers how many ran.
    int runScheduled() {
        // Delays are ignored, and tasks added by a running task run in the same call. Each task
        // leaves the queue before it runs because it may append to it. A loop that keeps
        // rescheduling itself would never let this return, so monitoring has to be off, or the
        // guide on the welcome page, before calling it.
        int ran = 0;
        while (!scheduled.empty()) {
            auto task = std::move(scheduled.front().second);
            scheduled.pop_front();
            task();
            ++ran;
        }
        return ran;
    }

    void grantRequired() { permissions->microphone = AuthorizationStatus::authorized; }

    std::shared_ptr<FakePermissionClient> permissions = std::make_shared<FakePermissionClient>();
    std::shared_ptr<CountingSpeechSetupClient> speechSetup = std::make_shared<CountingSpeechSetupClient>();
    std::deque<std::pair<std::chrono::milliseconds, std::function<void()>>> scheduled;
    std::vector<InterfaceLanguage> languageChanges;
    std::vector<bool> launchChoices;
    int finishes = 0;
    int notifications = 0;
    // Has to stay the last member: its initialiser uses the two clients, and its callbacks write
    // to the containers and counters above. Declared here, it is built after them and destroyed
    // before them.
    OnboardingState state{InterfaceLanguage::english,
                          permissions,
                          speechSetup,
                          [this](InterfaceLanguage language) { languageChanges.push_back(language); },
                          [this](bool choice) { launchChoices.push_back(choice); },
                          [this] { ++finishes; },
                          [] {},
                          [this](std::chrono::milliseconds delay, std::function<void()> task) {
                              // The delay is kept beside the task so that a test can check the
                              // requested interval without waiting for it.
                              scheduled.emplace_back(delay, std::move(task));
                          }};
};

TEST_F(OnboardingStateTest, StepsStopAtBothEndsAndFinishNeedsPermissions) {
    state.goBack();
    EXPECT_EQ(state.step(), OnboardingStep::welcome);
    for (int i = 0; i < 4; ++i) state.goForward();
    // An assertion rather than an expectation, since everything below depends on standing on the
    // last step.
    ASSERT_EQ(state.step(), OnboardingStep::tryIt);

    // On the last step going forward means finishing. With the microphone not granted, the step
    // stays, and neither the finish callback nor the launch choice is reported.
    state.goForward();
    EXPECT_EQ(state.step(), OnboardingStep::tryIt);
    EXPECT_EQ(finishes, 0);
    EXPECT_TRUE(launchChoices.empty());

    // A speech permission that exists must be granted as well.
    grantRequired();
    permissions->speech = AuthorizationStatus::denied;
    state.finish();
    EXPECT_EQ(finishes, 0);

    // An empty speech status means that the system asks for no such permission, unlike denied,
    // which blocked the finish just above. The microphone alone now decides.
    permissions->speech.reset();
    // The choice reaches its callback with the finish. Reporting it here as well would leave two
    // entries in launchChoices instead of the single false expected below.
    state.setLaunchAtLoginIsSelected(false);
    state.goForward();
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(launchChoices, std::vector<bool>{false});
    EXPECT_EQ(state.speechRecognitionStatus(), OnboardingSpeechRecognitionStatus::notRequired);
    EXPECT_FALSE(state.isAccessibilityTrusted()) << "accessibility is not required";
}

TEST_F(OnboardingStateTest, LocalSetupStartsOncePerPresentation) {
    state.goForward();
    state.goBack();
    state.goForward();
    EXPECT_EQ(speechSetup->preparations, 1);
    EXPECT_EQ(state.localSpeechSetupPhase(), LocalSpeechSetupPhase::preparing);

    // The fake still answers preparing here, so the second preparation shows that the guard
    // belongs to the presentation and does not rest on the phase.
    state.resetForPresentation(InterfaceLanguage::english);
    EXPECT_EQ(state.step(), OnboardingStep::welcome);
    state.goForward();
    EXPECT_EQ(speechSetup->preparations, 2);

    // The practice page's own button asks again whatever happened before.
    state.startLocalSpeechSetup();
    EXPECT_EQ(speechSetup->preparations, 3);
}

TEST_F(OnboardingStateTest, ShortcutPreviewFollowsPermissions) {
    // The first four fields after the name, and the last one, are inputs; toggle, pushToTalk and
    // fallback are the expected results. A selection lists the toggle trigger first and
    // push-to-talk second. An empty expected trigger means that the page shows none for that slot.
    struct Case {
        const char* name;
        DualHotKeySelection preferred;
        std::set<HotKeySlot> enabled;
        std::map<HotKeySlot, GlobalHotKeyTrigger> installed;
        bool monitoring;
        std::optional<GlobalHotKeyTrigger> toggle;
        std::optional<GlobalHotKeyTrigger> pushToTalk;
        bool fallback;
        bool desktopOffersNoShortcuts = false;
    };
    const std::set<HotKeySlot> both{HotKeySlot::toggle, HotKeySlot::pushToTalk};
    // Single modifiers need input monitoring, chords do not. In the first case leftOption and
    // leftCommand are unusable, so optionSpace and controlSpace stand in and fallback is true. In
    // the second, push-to-talk already holds optionSpace, so the toggle moves on to
    // controlOptionSpace. An installed trigger comes before the preferred one if it is usable.
    // Replacing a duplicate does not count as a fallback: with controlSpace in both slots,
    // push-to-talk becomes controlOptionSpace and the flag stays false.
    const std::vector<Case> cases{
        {"modifiers without permission",
         {T::leftOption, T::leftCommand},
         both,
         {},
         false,
         T::optionSpace,
         T::controlSpace,
         true},
        {"chord push-to-talk takes option-space",
         {T::leftOption, T::optionSpace},
         both,
         {},
         false,
         T::controlOptionSpace,
         T::optionSpace,
         true},
        {"modifiers with permission",
         {T::leftOption, T::leftCommand},
         both,
         {},
         true,
         T::leftOption,
         T::leftCommand,
         false},
        {"installed modifier unusable without monitoring",
         {T::leftOption, T::leftCommand},
         both,
         {{HotKeySlot::toggle, T::rightOption}},
         false,
         T::optionSpace,
         T::controlSpace,
         true},
        {"installed chord is kept",
         {T::leftOption, T::leftCommand},
         both,
         {{HotKeySlot::toggle, T::commandOptionSpace}},
         false,
         T::commandOptionSpace,
         T::controlSpace,
         true},
        {"push-to-talk equal to toggle is replaced",
         {T::controlSpace, T::controlSpace},
         both,
         {{HotKeySlot::toggle, T::controlSpace}, {HotKeySlot::pushToTalk, T::controlSpace}},
         false,
         T::controlSpace,
         T::controlOptionSpace,
         false},
        {"only push-to-talk",
         {T::leftOption, T::leftCommand},
         {HotKeySlot::pushToTalk},
         {},
         false,
         std::nullopt,
         T::controlSpace,
         true},
        {"nothing enabled", {T::leftOption, T::leftCommand}, {}, {}, false, std::nullopt, std::nullopt, false},
        // No candidate would ever work, with or without a permission.
        {"a desktop without a shortcut service",
         {T::leftOption, T::leftCommand},
         both,
         {},
         true,
         std::nullopt,
         std::nullopt,
         false,
         true},
        {"a desktop without a shortcut service and no permission",
         {T::leftOption, T::optionSpace},
         both,
         {},
         false,
         std::nullopt,
         std::nullopt,
         false,
         true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // One state serves all the cases, so the flag is set and refreshed each time; otherwise a
        // case could be judged by the permission of the one before it.
        permissions->inputMonitoring = item.monitoring;
        state.refreshPermissions();
        state.updateHotKeyConfiguration(item.preferred, item.enabled, item.installed, item.desktopOffersNoShortcuts);
        EXPECT_EQ(state.activeToggleHotKeyTrigger(), item.toggle);
        EXPECT_EQ(state.activePushToTalkHotKeyTrigger(), item.pushToTalk);
        EXPECT_EQ(state.usesFallbackHotKeyForAccessibility(), item.fallback);
    }
}

TEST_F(OnboardingStateTest, PracticeDictationAndItsField) {
    // A dictation of nothing but whitespace is dropped whole: it neither fills the field nor
    // counts as received.
    state.receivePracticeDictation("  \n ");
    EXPECT_FALSE(state.hasReceivedPracticeDictation());
    EXPECT_EQ(state.practiceText(), "");

    // Only the ends are trimmed; the space between the words stays.
    state.receivePracticeDictation("  Hello there \n");
    EXPECT_TRUE(state.hasPracticeDictation());
    EXPECT_EQ(state.practiceText(), "Hello there");

    // Clearing the field by hand forgets the dictation.
    state.setPracticeText(" ");
    EXPECT_FALSE(state.hasReceivedPracticeDictation());
    // Typing alone is no dictation.
    state.setPracticeText("typed");
    EXPECT_FALSE(state.hasPracticeDictation());
}

// The practice page's own button starts a dictation only where no shortcut
// can, and only while the controller's action allows a start.
TEST_F(OnboardingStateTest, ThePagesButtonStartsADictationOnlyWhereNoShortcutCan) {
    int starts = 0;
    state.setOnStartDictation([&] { ++starts; });
    const OnboardingDictationAction start{"Start Dictation", "mic.fill", true};
    struct Case {
        const char* name;
        bool desktopOffersNoShortcuts;
        OnboardingDictationAction action;
        int starts;
    };
    const Case cases[] = {
        {"no shortcut service, a start allowed", true, start, 1},
        {"no shortcut service, a start not allowed now", true, {"Start Dictation", "mic.fill", false}, 0},
        {"shortcuts", false, start, 0},
    };
    // The start callback is replaced by a counter, and startDictation is called in every case,
    // even where the action is disabled. The refusal therefore has to come from the state and not
    // from a button that cannot be pressed.
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        starts = 0;
        state.updateHotKeyConfiguration({T::leftOption, T::leftCommand}, {HotKeySlot::toggle}, {},
                                        item.desktopOffersNoShortcuts);
        // Read after the shortcut update, which may publish by itself. The first of the two equal
        // actions may be a change and the second never is, so one notification is the most
        // allowed.
        const int before = notifications;
        state.updateDictationAction(item.action);
        state.updateDictationAction(item.action);
        EXPECT_LE(notifications - before, 1) << "an unchanged action published again";
        EXPECT_EQ(state.dictationAction(), item.action);
        state.startDictation();
        EXPECT_EQ(starts, item.starts);
    }
}

// Four calls give two entries. English is already set, German is new, the reset to German changes
// nothing, and the reset to French is reported like a direct choice.
TEST_F(OnboardingStateTest, LanguageChangesReachTheCallbackOnlyWhenDifferent) {
    state.setInterfaceLanguage(InterfaceLanguage::english);
    state.setInterfaceLanguage(InterfaceLanguage::german);
    state.resetForPresentation(InterfaceLanguage::german);
    state.resetForPresentation(InterfaceLanguage::french);
    EXPECT_EQ(languageChanges, (std::vector{InterfaceLanguage::german, InterfaceLanguage::french}));
}

// The observer must hear about differences only, because monitoring repeats this refresh at every
// tick.
TEST_F(OnboardingStateTest, UnchangedRefreshPublishesNothing) {
    state.refreshPermissions();
    EXPECT_EQ(notifications, 0);
    permissions->accessibility = true;
    state.refreshPermissions();
    EXPECT_EQ(notifications, 1);
}

TEST_F(OnboardingStateTest, MicrophoneRequestOutcomes) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        std::optional<std::string> message;
    };
    // A null error means granted. A cancellation ends the request silently, a permission error
    // shows its own text, and any other exception shows the general text, so "boom" never reaches
    // the user. The last case has to leave a message behind, since the check after the loop needs
    // one to clear.
    const std::vector<Case> cases{
        {"granted", nullptr, std::nullopt},
        {"cancelled", std::make_exception_ptr(CancellationError()), std::nullopt},
        {"denied", std::make_exception_ptr(PermissionError::microphoneDenied()),
         L10n::string("permission.error.microphone_denied", InterfaceLanguage::english)},
        {"anything else", std::make_exception_ptr(std::runtime_error("boom")),
         L10n::string("error.unexpected", InterfaceLanguage::english)},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // Requests and status are put back because the state and the fake carry over from case to
        // case; an authorized microphone from the first case would leave nothing to ask.
        permissions->microphoneRequests.clear();
        permissions->microphone = AuthorizationStatus::notDetermined;
        state.requestMicrophone();
        state.requestMicrophone();
        ASSERT_EQ(permissions->microphoneRequests.size(), 1u) << "a second tap asks nothing";
        EXPECT_TRUE(state.isRequestingMicrophone());

        // The system's status has to change before the completion runs, as it would after a real
        // grant. No refresh follows, so canFinish depends on what the client answers by then.
        if (!item.error) permissions->microphone = AuthorizationStatus::authorized;
        permissions->microphoneRequests.front()(item.error);
        EXPECT_FALSE(state.isRequestingMicrophone());
        EXPECT_EQ(state.permissionMessage(), item.message);
        EXPECT_EQ(state.canFinish(), !item.error);
    }
    // Leaving the page clears the message.
    state.goForward();
    EXPECT_FALSE(state.permissionMessage());
}

// Once a permission is denied or restricted, a request opens the matching settings panel instead
// of prompting again.
TEST_F(OnboardingStateTest, DecidedPermissionsSendTheUserToSettings) {
    permissions->microphone = AuthorizationStatus::denied;
    permissions->speech = AuthorizationStatus::restricted;
    state.requestMicrophone();
    state.requestSpeechRecognition();
    EXPECT_TRUE(permissions->microphoneRequests.empty());
    EXPECT_TRUE(permissions->speechRequests.empty());
    EXPECT_EQ(permissions->opened, (std::vector<std::string>{"microphone", "speech"}));

    // Nothing to ask where speech recognition needs no permission.
    permissions->speech.reset();
    state.requestSpeechRecognition();
    EXPECT_TRUE(permissions->speechRequests.empty());
    EXPECT_EQ(permissions->opened.size(), 2u);
}

TEST_F(OnboardingStateTest, AccessibilityPromptThenSettingsWhenStillUntrusted) {
    state.requestAccessibility();
    // The prompt gives no answer of its own, so the state schedules a second look at the trust
    // after a settling delay. Settings open only if that look still finds the process untrusted.
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_EQ(scheduled.front().first, OnboardingConstants::accessibilityPromptSettleDelay);
    EXPECT_TRUE(permissions->opened.empty());
    runScheduled();
    EXPECT_EQ(permissions->opened, std::vector<std::string>{"accessibility"});

    permissions->opened.clear();
    // Now the prompt itself grants the trust, so the delayed look finds nothing left to do and
    // opens no panel.
    permissions->promptGrantsAccessibility = true;
    state.requestAccessibility();
    runScheduled();
    EXPECT_TRUE(permissions->opened.empty());
    EXPECT_TRUE(state.isAccessibilityTrusted());
    state.requestAccessibility();
    EXPECT_EQ(permissions->prompts, 2) << "a trusted process is not prompted";
}

TEST_F(OnboardingStateTest, MonitoringRunsWhileEnabledAndOnlyOnce) {
    // On a step that shows the permissions.
    state.goForward();
    state.monitorPermissions();
    EXPECT_TRUE(scheduled.empty()) << "off: nothing runs";

    state.setIsPermissionMonitoringEnabled(true);
    // Two starts leave two ticks in the queue, but only the newer loop may live on; otherwise
    // every start would add another round of polling.
    state.monitorPermissions();
    state.monitorPermissions();
    permissions->microphone = AuthorizationStatus::authorized;
    // The replaced loop's tick ends; the newer one refreshes and goes on.
    auto first = std::move(scheduled.front());
    scheduled.pop_front();
    EXPECT_EQ(first.first, OnboardingConstants::permissionMonitoringInterval);
    // Two ticks were queued and one was taken out. A size of 1 afterwards shows that the replaced
    // tick did not schedule a successor.
    first.second();
    EXPECT_EQ(scheduled.size(), 1u);
    // The task runs while still at the front and appends its successor. Appending to a deque
    // leaves references to its elements valid, so the running task is not disturbed, and the pop
    // then removes the finished one.
    scheduled.front().second();
    scheduled.pop_front();
    EXPECT_EQ(state.microphoneStatus(), OnboardingMicrophoneStatus::authorized);
    ASSERT_EQ(scheduled.size(), 1u);

    // Switching off does not withdraw the tick already queued. It still runs once, sees the flag
    // and schedules nothing, which is why exactly one task runs.
    state.setIsPermissionMonitoringEnabled(false);
    EXPECT_EQ(runScheduled(), 1);
    EXPECT_TRUE(scheduled.empty());
}

// The welcome page shows no permission: the loop waits there, without a
// tick, until the guide moves on, and stops again on the way back.
TEST_F(OnboardingStateTest, MonitoringWaitsOnTheWelcomePage) {
    state.setIsPermissionMonitoringEnabled(true);
    state.monitorPermissions();
    EXPECT_TRUE(scheduled.empty()) << "a tick on the welcome page";

    permissions->microphone = AuthorizationStatus::authorized;
    // No tick has run yet, so the new status must come from the step change itself. The user does
    // not have to wait one interval for the page to be right.
    state.goForward();
    EXPECT_EQ(state.microphoneStatus(), OnboardingMicrophoneStatus::authorized);
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_EQ(scheduled.front().first, OnboardingConstants::permissionMonitoringInterval);

    permissions->microphone = AuthorizationStatus::denied;
    scheduled.front().second();
    scheduled.pop_front();
    EXPECT_EQ(state.microphoneStatus(), OnboardingMicrophoneStatus::denied);
    ASSERT_EQ(scheduled.size(), 1u);

    // The queued tick outlives the step back and ends the loop when it runs. Going forward again
    // resumes polling without another call to monitorPermissions.
    state.goBack();
    scheduled.front().second();
    scheduled.pop_front();
    EXPECT_TRUE(scheduled.empty()) << "a tick on the welcome page";
    state.goForward();
    EXPECT_EQ(scheduled.size(), 1u);
}

TEST_F(OnboardingStateTest, LateAnswersAfterTheStateHasGoneDoNothing) {
    std::vector<OnboardingPermissionClient::RequestCompletion> requests;
    {
        // This state dies with a microphone request unanswered and an accessibility check still
        // queued. Both tasks outlive it, in the fake client and in the fixture's queue, so neither
        // may touch it.
        OnboardingState gone(InterfaceLanguage::english, permissions, speechSetup, {}, {}, {}, {},
                             [this](std::chrono::milliseconds delay, std::function<void()> task) {
                                 scheduled.emplace_back(delay, std::move(task));
                             });
        gone.requestMicrophone();
        gone.requestAccessibility();
    }
    permissions->microphoneRequests.front()(nullptr);
    // The check still runs, but opens no settings panel, although the process is untrusted and a
    // living state would open one.
    EXPECT_EQ(runScheduled(), 1);
    EXPECT_TRUE(permissions->opened.empty());
}

} // namespace
} // namespace velmora
