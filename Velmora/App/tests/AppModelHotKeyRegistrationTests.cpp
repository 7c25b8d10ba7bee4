#include "AppModelRuntimeTestSupport.h"

#include "Velmora/Domain/DictationPhase.h"
#include "Velmora/HotKeys/GlobalHotKeyError.h"
#include "platform/log/testing/JournalCapture.h"

#include <syslog.h>

#include <cstdio>

namespace velmora::testing {
namespace {

using T = GlobalHotKeyTrigger;

class AppModelHotKeyRegistrationTest : public AppModelRuntimeTest {
protected:
    void SetUp() override {
        AppModelRuntimeTest::SetUp();
        environment.permissionSnapshot.accessibility = true;
    }
    // The driver installed last for `trigger`, if any.
    std::shared_ptr<FakeHotKeyDriver> liveDriver(T trigger) {
        std::shared_ptr<FakeHotKeyDriver> driver;
        for (const auto& live : environment.hotKeyDrivers->live()) {
            if (live->trigger() == trigger) driver = live;
        }
        return driver;
    }
};

TEST_F(AppModelHotKeyRegistrationTest, StartInstallsBothPreferredTriggers) {
    auto model = startedModel();
    EXPECT_EQ(model->activeHotKeyTriggers(),
              (std::map<HotKeySlot, T>{{HotKeySlot::toggle, model->toggleHotKeyTrigger()},
                                       {HotKeySlot::pushToTalk, model->pushToTalkHotKeyTrigger()}}));
    EXPECT_TRUE(model->toggleHotKeyIsAvailable());
    EXPECT_EQ(model->toggleHotKeyActiveDisplayName(), englishName(model->toggleHotKeyTrigger()));
    EXPECT_EQ(model->toggleHotKeyError(), std::nullopt);
    EXPECT_EQ(environment.defaults().string("toggleActiveHotKeyDisplayName"),
              englishName(model->toggleHotKeyTrigger()));
    EXPECT_EQ(model->statusDetail(), model->idleHotKeyInstruction());
}

// The names of the installed shortcuts are kept in the settings in the
// interface language, one an earlier build stored in German included, and
// follow a change of the interface language.
TEST_F(AppModelHotKeyRegistrationTest, StoredShortcutNamesAreInTheInterfaceLanguage) {
    environment.defaults().set(std::string("Alt rechts"), "toggleActiveHotKeyDisplayName");
    environment.defaults().set(std::string("Aus"), "pushToTalkActiveHotKeyDisplayName");
    auto model = startedModel();
    ASSERT_EQ(model->interfaceLanguage(), InterfaceLanguage::english);
    const T toggle = model->toggleHotKeyTrigger();
    const T hold = model->pushToTalkHotKeyTrigger();
    EXPECT_EQ(environment.defaults().string("toggleActiveHotKeyDisplayName"), englishName(toggle));
    EXPECT_EQ(environment.defaults().string("pushToTalkActiveHotKeyDisplayName"), englishName(hold));

    model->setInterfaceLanguage(InterfaceLanguage::german);
    EXPECT_EQ(model->toggleHotKeyActiveDisplayName(), displayName(toggle, InterfaceLanguage::german));
    EXPECT_EQ(environment.defaults().string("toggleActiveHotKeyDisplayName"),
              displayName(toggle, InterfaceLanguage::german));
    EXPECT_EQ(environment.defaults().string("pushToTalkActiveHotKeyDisplayName"),
              displayName(hold, InterfaceLanguage::german));
    model->setHotKeySelection(std::nullopt, HotKeySlot::pushToTalk);
    EXPECT_EQ(model->pushToTalkHotKeyActiveDisplayName(), L10n::string("common.off", InterfaceLanguage::german));
}

TEST_F(AppModelHotKeyRegistrationTest, TheOtherSlotsPreferenceIsRefusedAsADuplicate) {
    auto model = startedModel();
    const T toggleBefore = model->toggleHotKeyTrigger();
    const auto attempts = environment.hotKeyDrivers->attempts.size();
    model->setHotKeySelection(model->pushToTalkHotKeyTrigger(), HotKeySlot::toggle);
    EXPECT_EQ(model->toggleHotKeyError(), english("hotkey.error.duplicate"));
    EXPECT_EQ(model->statusDetail(), english("hotkey.error.duplicate"));
    EXPECT_EQ(model->toggleHotKeyTrigger(), toggleBefore);
    EXPECT_EQ(environment.hotKeyDrivers->attempts.size(), attempts);
}

TEST_F(AppModelHotKeyRegistrationTest, AChangeWhileBusyIsRefusedAndNotRemembered) {
    const std::vector<std::pair<std::string, std::function<void(AppModel&)>>> busyStates{
        {"recording", [](AppModel& model) { model.setPhase(DictationPhase::recording); }},
        {"inserting", [](AppModel& model) { model.setPhase(DictationPhase::inserting); }},
        {"recovery", [](AppModel& model) { model.setIsRecoveryProcessing(true); }},
        {"draining", [](AppModel& model) { model.setIsAudioDraining(true); }},
    };
    for (const auto& [name, makeBusy] : busyStates) {
        auto model = startedModel();
        makeBusy(*model);
        const auto attempts = environment.hotKeyDrivers->attempts.size();
        model->setHotKeySelection(T::rightShift, HotKeySlot::toggle);
        EXPECT_EQ(model->statusDetail(), english("status.trigger_change_after_current")) << name;
        EXPECT_EQ(model->toggleHotKeyTrigger(), T::leftOption) << name;

        model->setPhase(DictationPhase::idle);
        model->setIsRecoveryProcessing(false);
        model->setIsAudioDraining(false);
        model->runtimeBecameIdle();
        environment.executor().runPending();
        EXPECT_EQ(model->toggleHotKeyTrigger(), T::leftOption) << name;
        EXPECT_EQ(environment.hotKeyDrivers->attempts.size(), attempts) << name;
    }
}

TEST_F(AppModelHotKeyRegistrationTest, ASingleModifierWithoutPermissionFallsBackToTheFirstFreeChord) {
    environment.permissionSnapshot = {};
    auto model = startedModel();
    ASSERT_EQ(model->toggleHotKeyTrigger(), T::leftOption);
    ASSERT_EQ(model->pushToTalkHotKeyTrigger(), T::leftCommand);
    // The toggle slot takes the first chord of its order; push-to-talk then
    // must avoid it.
    EXPECT_EQ(model->activeHotKeyTriggers(), (std::map<HotKeySlot, T>{{HotKeySlot::toggle, T::optionSpace},
                                                                      {HotKeySlot::pushToTalk, T::controlSpace}}));
    EXPECT_EQ(model->toggleHotKeyError(),
              english("hotkey.error.fallback_permission", {titleOf(T::leftOption), titleOf(T::optionSpace)}));
    EXPECT_EQ(model->pushToTalkHotKeyError(),
              english("hotkey.error.fallback_permission", {titleOf(T::leftCommand), titleOf(T::controlSpace)}));
    EXPECT_TRUE(model->selectedHotKeyNeedsAccessibility());
    EXPECT_EQ(model->toggleHotKeyActiveDisplayName(), englishName(T::optionSpace));
    // Both texts, joined, are the status line.
    EXPECT_EQ(model->statusDetail(), *model->hotKeyError());
}

TEST_F(AppModelHotKeyRegistrationTest, AChordTakenElsewhereFallsBackPastTheOtherSlotsChord) {
    auto model = startedModel();
    model->setHotKeySelection(T::controlSpace, HotKeySlot::pushToTalk);
    ASSERT_EQ(model->activeHotKeyTriggers().at(HotKeySlot::pushToTalk), T::controlSpace);
    environment.hotKeyDrivers->refused = {T::optionSpace};

    model->setHotKeySelection(T::optionSpace, HotKeySlot::toggle);
    EXPECT_EQ(model->toggleHotKeyTrigger(), T::optionSpace);
    EXPECT_EQ(model->activeHotKeyTriggers(), (std::map<HotKeySlot, T>{{HotKeySlot::toggle, T::controlOptionSpace},
                                                                      {HotKeySlot::pushToTalk, T::controlSpace}}));
    EXPECT_EQ(model->toggleHotKeyError(),
              english("hotkey.error.fallback", {titleOf(T::optionSpace), titleOf(T::controlOptionSpace)}));
    EXPECT_EQ(environment.defaults().string("toggleGlobalHotKeyTrigger").value_or(""), "optionSpace");
}

TEST_F(AppModelHotKeyRegistrationTest, SwitchingBothSlotsOffLeavesNoDriver) {
    auto model = startedModel();
    const auto toggleGeneration = model->hotKeyGeneration(HotKeySlot::toggle);
    model->setHotKeySelection(std::nullopt, HotKeySlot::toggle);
    model->setHotKeySelection(std::nullopt, HotKeySlot::pushToTalk);
    EXPECT_EQ(model->toggleHotKeyActiveDisplayName(), english("common.off"));
    EXPECT_EQ(model->pushToTalkHotKeyActiveDisplayName(), english("common.off"));
    EXPECT_FALSE(model->toggleHotKeyIsAvailable());
    EXPECT_FALSE(model->pushToTalkHotKeyIsAvailable());
    EXPECT_TRUE(model->activeHotKeyTriggers().empty());
    EXPECT_TRUE(environment.hotKeyDrivers->live().empty());
    // A press the old driver had queued belongs to an older generation.
    EXPECT_GT(model->hotKeyGeneration(HotKeySlot::toggle), toggleGeneration);
    EXPECT_EQ(model->enabledHotKeySlots(), std::set<HotKeySlot>{});
    EXPECT_EQ(model->statusDetail(), english("hotkey.disabled"));
}

TEST_F(AppModelHotKeyRegistrationTest, AFailingRegistrationIsRetriedOnTheBoundedScheduleAndWaitsForTheDictation) {
    // Nothing can be installed: every chord is held elsewhere and single
    // modifiers need a permission the test does not grant.
    environment.permissionSnapshot = {};
    environment.hotKeyDrivers->refused = {T::optionSpace, T::controlSpace, T::controlOptionSpace,
                                          T::commandOptionSpace};
    const double start = environment.clock().uptime();
    auto model = startedModel();
    EXPECT_EQ(model->toggleHotKeyError(), english("hotkey.error.none"));
    EXPECT_TRUE(model->deferredHotKeyReconciliation().isPending);
    ASSERT_TRUE(model->hasHotKeyReconciliationRetry());

    auto& attempts = environment.hotKeyDrivers->attempts;
    double due = start;
    for (const double delay : {0.2, 0.5, 1.0, 30.0, 30.0}) {
        const auto before = attempts.size();
        SCOPED_TRACE(due);
        elapse(due, delay, [&] { return attempts.size() > before && model->hasHotKeyReconciliationRetry(); });
        due += delay;
        if (HasFatalFailure()) return;
    }

    // While a dictation runs a due retry only schedules the next one.
    model->setPhase(DictationPhase::recording);
    auto before = attempts.size();
    elapse(due, 30.0, [&] { return environment.clock().waitForWaiter(due + 60.0, std::chrono::milliseconds(0)); });
    due += 30.0;
    EXPECT_EQ(attempts.size(), before);

    model->setPhase(DictationPhase::idle);
    before = attempts.size();
    elapse(due, 30.0, [&] { return attempts.size() > before; });
}

TEST_F(AppModelHotKeyRegistrationTest, ARetryThatSucceedsEndsTheSchedule) {
    environment.hotKeyDrivers->refused = {T::leftOption, T::optionSpace, T::controlOptionSpace, T::commandOptionSpace,
                                          T::controlSpace};
    const double start = environment.clock().uptime();
    auto model = startedModel();
    ASSERT_TRUE(model->hasHotKeyReconciliationRetry());
    environment.hotKeyDrivers->refused.clear();
    elapse(start, 0.2, [&] { return model->toggleHotKeyIsAvailable(); });
    EXPECT_EQ(model->activeHotKeyTriggers().at(HotKeySlot::toggle), T::leftOption);
    EXPECT_FALSE(model->hasHotKeyReconciliationRetry());
    EXPECT_EQ(model->deferredHotKeyReconciliation(), DeferredHotKeyReconciliationState{});
}

// A Wayland session binds its shortcuts through the desktop: a single
// modifier has no form there and falls back to a chord, and what the desktop
// then bound (another key, or none) is what the slot's row and the status
// line tell.
TEST_F(AppModelHotKeyRegistrationTest, TheDesktopsBindingIsWhatTheShortcutsShow) {
    environment.hotKeyDrivers->desktop = [](T trigger) {
        if (!keys(trigger).isChord) throw GlobalHotKeyError::modifierShortcutUnsupported();
    };
    auto model = startedModel();
    ASSERT_EQ(model->activeHotKeyTriggers(), (std::map<HotKeySlot, T>{{HotKeySlot::toggle, T::optionSpace},
                                                                      {HotKeySlot::pushToTalk, T::controlSpace}}));
    const std::string fallback =
        english("hotkey.error.fallback_wayland", {titleOf(T::leftOption), titleOf(T::optionSpace)});
    EXPECT_EQ(model->toggleHotKeyError(), fallback);
    auto drivers = environment.hotKeyDrivers->live();
    ASSERT_EQ(drivers.size(), 2u);
    auto& toggle = drivers[0]->trigger() == T::optionSpace ? drivers[0] : drivers[1];
    auto& hold = drivers[0]->trigger() == T::optionSpace ? drivers[1] : drivers[0];

    // The key offered, however the desktop writes it, changes nothing.
    toggle->reportBinding({HotKeyDesktopBinding::State::bound, "Alt+Space"});
    hold->reportBinding({HotKeyDesktopBinding::State::bound, "Ctrl+Shift+D"});
    environment.executor().runPending();
    EXPECT_EQ(model->toggleHotKeyError(), fallback);
    EXPECT_EQ(model->toggleHotKeyDisplayName(), displayName(T::optionSpace, InterfaceLanguage::english));
    EXPECT_TRUE(model->pushToTalkHotKeyIsAvailable());
    EXPECT_EQ(model->pushToTalkHotKeyDisplayName(), "Ctrl+Shift+D");
    EXPECT_EQ(model->pushToTalkHotKeyError(), english("hotkey.desktop.other_key", {"Ctrl+Shift+D"}));
    EXPECT_EQ(model->statusDetail(), *model->hotKeyError());

    hold->reportBinding({HotKeyDesktopBinding::State::unbound, {}});
    environment.executor().runPending();
    EXPECT_FALSE(model->pushToTalkHotKeyIsAvailable());
    EXPECT_EQ(model->pushToTalkHotKeyError(), english("hotkey.desktop.unbound", {titleOf(T::controlSpace)}));
    EXPECT_EQ(model->statusDetail(), *model->hotKeyError());

    // An answer for a driver that has since gone is not heard.
    model->setHotKeySelection(T::controlOptionSpace, HotKeySlot::pushToTalk);
    ASSERT_TRUE(hold->invalidated);
    hold->reportBinding({HotKeyDesktopBinding::State::refused, {}});
    environment.executor().runPending();
    EXPECT_TRUE(model->pushToTalkHotKeyIsAvailable());
    EXPECT_EQ(model->pushToTalkHotKeyError(), std::nullopt);
}

// A Wayland session without the desktop's shortcut service: neither road
// reaches the keys, and the status line says so once, for both slots.
// A single modifier whose key also switches the keyboard layout works, but
// one press does both: the slot's row and the status line say so while it
// lasts, and a new shortcut starts without the old one's notice.
TEST_F(AppModelHotKeyRegistrationTest, AShortcutKeyThatSwitchesTheLayoutIsSaid) {
    for (const HotKeySlot slot : {HotKeySlot::toggle, HotKeySlot::pushToTalk}) {
        SCOPED_TRACE(std::string(rawValue(slot)));
        auto model = startedModel();
        const auto error = [&] {
            return slot == HotKeySlot::toggle ? model->toggleHotKeyError() : model->pushToTalkHotKeyError();
        };
        const T installed = model->activeHotKeyTriggers().at(slot);
        ASSERT_FALSE(keys(installed).isChord);
        const std::shared_ptr<FakeHotKeyDriver> driver = liveDriver(installed);
        ASSERT_TRUE(driver);
        const std::string notice = english("hotkey.layout_switch", {titleOf(installed)});

        driver->reportLayoutSwitchCollision(false);
        environment.executor().runPending();
        EXPECT_EQ(error(), std::nullopt);
        driver->reportLayoutSwitchCollision(true);
        environment.executor().runPending();
        EXPECT_EQ(error(), notice);
        EXPECT_EQ(model->statusDetail(), *model->hotKeyError());
        driver->reportLayoutSwitchCollision(false);
        environment.executor().runPending();
        EXPECT_EQ(error(), std::nullopt);
        EXPECT_EQ(model->statusDetail(), model->idleHotKeyInstruction());

        // Another shortcut for the slot: the former driver's word no longer
        // counts.
        driver->reportLayoutSwitchCollision(true);
        environment.executor().runPending();
        model->setHotKeySelection(slot == HotKeySlot::toggle ? T::rightShift : T::leftShift, slot);
        EXPECT_EQ(error(), std::nullopt);
        driver->reportLayoutSwitchCollision(true);
        environment.executor().runPending();
        EXPECT_EQ(error(), std::nullopt);
    }
}

// Another program that grabbed the key of a single-modifier shortcut takes
// every press of it: the slot is unavailable and its row and the status
// line say why, never "ready", until a press reaches the shortcut again.
TEST_F(AppModelHotKeyRegistrationTest, AKeyAnotherProgramGrabbedIsSaidUntilItIsFreeAgain) {
    auto model = startedModel();
    const T installed = model->activeHotKeyTriggers().at(HotKeySlot::toggle);
    ASSERT_FALSE(keys(installed).isChord);
    const std::shared_ptr<FakeHotKeyDriver> driver = liveDriver(installed);
    ASSERT_TRUE(driver);
    const std::string notice = english("hotkey.taken_elsewhere", {titleOf(installed)});
    ASSERT_EQ(model->statusDetail(), model->idleHotKeyInstruction());

    driver->reportKeyGrabbedElsewhere(true);
    environment.executor().runPending();
    EXPECT_FALSE(model->toggleHotKeyIsAvailable());
    EXPECT_FALSE(model->hotKeyIsAvailable());
    EXPECT_EQ(model->toggleHotKeyError(), notice);
    EXPECT_EQ(model->statusDetail(), notice);
    EXPECT_TRUE(model->pushToTalkHotKeyIsAvailable());

    driver->reportKeyGrabbedElsewhere(false);
    environment.executor().runPending();
    EXPECT_TRUE(model->toggleHotKeyIsAvailable());
    EXPECT_EQ(model->toggleHotKeyError(), std::nullopt);
    EXPECT_EQ(model->statusDetail(), model->idleHotKeyInstruction());

    // Another shortcut for the slot: the former driver's word no longer
    // counts.
    driver->reportKeyGrabbedElsewhere(true);
    environment.executor().runPending();
    model->setHotKeySelection(T::rightShift, HotKeySlot::toggle);
    EXPECT_TRUE(model->toggleHotKeyIsAvailable());
    EXPECT_EQ(model->toggleHotKeyError(), std::nullopt);
}

// A session in which no road reaches the keys (a Wayland desktop without a
// shortcut service) says so in the slots' rows and the status line, and
// tells the journal once, as a notice: the permission reads around every
// dictation and the registration's retries try again, but have nothing new
// to say, and no candidate's refusal is an error of the program.
TEST_F(AppModelHotKeyRegistrationTest, ASessionWithoutAnyRoadToTheKeysSaysSoOnce) {
    environment.hotKeyDrivers->desktop = [](T trigger) {
        if (!keys(trigger).isChord) throw GlobalHotKeyError::modifierShortcutUnsupported();
        throw GlobalHotKeyError::desktopShortcutsUnavailable();
    };
    const std::string noRoad = english("hotkey.error.no_desktop_shortcuts");
    // Captured before this process starts a model of its own: the capture
    // forks, and a child forked beside running threads may find the
    // allocator locked for good (as under AddressSanitizer).
    const auto journal = platform::log::testing::captureJournal([&] {
        const double start = environment.clock().uptime();
        auto inChild = startedModel();
        // Three dictations' permission reads, then the retries until the
        // first of every 30 s.
        for (int dictation = 0; dictation < 3; ++dictation) inChild->applyPermissions(environment.permissionSnapshot);
        auto& attempts = environment.hotKeyDrivers->attempts;
        double due = start;
        int retries = 0;
        for (const double delay : {0.2, 0.5, 1.0, 30.0}) {
            const auto before = attempts.size();
            elapse(due, delay, [&] { return attempts.size() > before && inChild->hasHotKeyReconciliationRetry(); });
            due += delay;
            if (attempts.size() > before) ++retries;
        }
        std::fprintf(stderr, "retries: %d\n", retries);
    });

    auto model = startedModel();
    EXPECT_TRUE(model->activeHotKeyTriggers().empty());
    EXPECT_FALSE(model->toggleHotKeyIsAvailable());
    EXPECT_TRUE(model->desktopOffersNoShortcuts());
    EXPECT_EQ(model->toggleHotKeyError(), noRoad);
    EXPECT_EQ(model->pushToTalkHotKeyError(), noRoad);
    EXPECT_EQ(model->statusDetail(), noRoad);

    if (!journal) GTEST_SKIP() << "no private journal socket can be made here";
    EXPECT_NE(journal->standardError.find("retries: 4\n"), std::string::npos) << journal->standardError;
    // The journal tells of it in the session's language, as the dashboard
    // does: the error's own text is German.
    std::vector<std::string> told;
    for (const auto& entry : journal->entries) {
        const auto message = entry.find("MESSAGE");
        const auto priority = entry.find("PRIORITY");
        const auto category = entry.find("LOG_CATEGORY");
        if (message == entry.end() || category == entry.end() || category->second != "global-hotkey") continue;
        EXPECT_NE(priority != entry.end() ? priority->second : "", std::to_string(LOG_ERR)) << message->second;
        EXPECT_EQ(message->second.find(L10n::string("hotkey.error.no_desktop_shortcuts", InterfaceLanguage::german)),
                  std::string::npos)
            << message->second;
        if (message->second.find(noRoad) != std::string::npos) told.push_back(message->second);
    }
    EXPECT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
}

} // namespace
} // namespace velmora::testing
