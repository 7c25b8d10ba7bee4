/*
 * Feeds the hot key logic hand-written events and stored values, then compares whole results, with
 * no keyboard or real timer involved. The shortcut state answers each event with a list of
 * actions, and since lists compare in order, the order of the actions is checked too. The trigger
 * tests tie raw values, key codes and localized texts together, and the migration tests turn
 * stored preferences into one trigger and one flag per slot. The remaining tests cover which press
 * may start, stop or cancel a recording, and the counters that reject outdated drivers and start
 * tokens or space out retries.
 */
#include "Velmora/HotKeys/ActiveHotKeySlotPolicy.h"
#include "Velmora/HotKeys/DeferredHotKeyReconciliationState.h"
#include "Velmora/HotKeys/DualHotKeyMigrationPolicy.h"
#include "Velmora/HotKeys/GlobalHotKeyTrigger.h"
#include "Velmora/HotKeys/HotKeyDriverGenerations.h"
#include "Velmora/HotKeys/HotKeyEventPolicy.h"
#include "Velmora/HotKeys/ModifierShortcutState.h"
#include "Velmora/HotKeys/PreparedRecordingStartGate.h"
#include "Velmora/Localization/L10n.h"
#include "platform/foundation/JsonWriter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using ShortcutAction = ModifierShortcutAction;
using B = HotKeyBehavior;
using T = GlobalHotKeyTrigger;
using Actions = std::vector<ModifierShortcutAction>;
using platform::foundation::JsonValue;

// A toggle shortcut acts on key-up because only then is it known that the modifier was tapped
// alone. Key-down therefore answers with no action, and the delay that matters to push-to-talk has
// no effect here.
TEST(ModifierShortcutState, ToggleTapPressesOnKeyUpAndChordedToggleDoesNothing) {
    ModifierShortcutState state;
    EXPECT_EQ(state.triggerChanged(true, B::toggle), Actions{});
    EXPECT_EQ(state, (ModifierShortcutState{true, false, false, B::toggle}));
    EXPECT_EQ(state.activationDelayElapsed(), Actions{});
    // The cancel comes before the press even though a toggle key-down scheduled nothing. Key-up
    // sends it in both behaviours, so whoever carries out the actions must accept a cancel with
    // nothing pending.
    EXPECT_EQ(state.triggerChanged(false, B::toggle),
              (Actions{ShortcutAction::cancelScheduledActivation, ShortcutAction::pressed}));
    // The finished gesture leaves a state equal to a new one, so nothing of it can leak into the
    // next key-down.
    EXPECT_EQ(state, ModifierShortcutState{});

    EXPECT_EQ(state.triggerChanged(true, B::toggle), Actions{});
    // Other input turns the held modifier into part of a chord. The first such input cancels,
    // further ones are silent, and the key-up that follows still cancels but no longer presses.
    EXPECT_EQ(state.otherInputWhileHeld(), Actions{ShortcutAction::cancelScheduledActivation});
    EXPECT_EQ(state.otherInputWhileHeld(), Actions{});
    EXPECT_EQ(state.triggerChanged(false, B::toggle), Actions{ShortcutAction::cancelScheduledActivation});
    EXPECT_EQ(state, ModifierShortcutState{});
}

// Push-to-talk has to press while the key is still down, so it waits for a delay to tell a hold
// from a short tap or a chord. Four separate states cover a key-up before the delay, a full hold,
// a chord after the delay and a chord before it.
TEST(ModifierShortcutState, PushToTalkPressesAfterTheDelayAndReleasesOnKeyUp) {
    ModifierShortcutState early;
    EXPECT_EQ(early.triggerChanged(true, B::pushToTalk), Actions{ShortcutAction::scheduleActivation});
    // Key-up before the delay yields no press, and no release either, because a release is
    // reported only for a press that was reported.
    EXPECT_EQ(early.triggerChanged(false, B::pushToTalk), Actions{ShortcutAction::cancelScheduledActivation});

    ModifierShortcutState held;
    EXPECT_EQ(held.triggerChanged(true, B::pushToTalk), Actions{ShortcutAction::scheduleActivation});
    // Key repeat while held changes nothing.
    EXPECT_EQ(held.triggerChanged(true, B::pushToTalk), Actions{});
    EXPECT_EQ(held.activationDelayElapsed(), Actions{ShortcutAction::pressed});
    // A second timer event during the same hold must not press again.
    EXPECT_EQ(held.activationDelayElapsed(), Actions{});
    EXPECT_EQ(held.triggerChanged(false, B::pushToTalk),
              (Actions{ShortcutAction::cancelScheduledActivation, ShortcutAction::released}));
    // With the key already up, another key-up gives an empty list, not even a cancel.
    EXPECT_EQ(held.triggerChanged(false, B::pushToTalk), Actions{});

    ModifierShortcutState chordedLate;
    chordedLate.triggerChanged(true, B::pushToTalk);
    chordedLate.activationDelayElapsed();
    // Once the press has gone out, a chord ends it at once instead of waiting for key-up. The
    // later key-up then only cancels, so the one press is matched by exactly one release.
    EXPECT_EQ(chordedLate.otherInputWhileHeld(),
              (Actions{ShortcutAction::cancelScheduledActivation, ShortcutAction::released}));
    EXPECT_FALSE(chordedLate.isActive);
    EXPECT_EQ(chordedLate.activationDelayElapsed(), Actions{});
    EXPECT_EQ(chordedLate.triggerChanged(false, B::pushToTalk), Actions{ShortcutAction::cancelScheduledActivation});

    ModifierShortcutState chordedEarly;
    chordedEarly.triggerChanged(true, B::pushToTalk);
    EXPECT_EQ(chordedEarly.otherInputWhileHeld(), Actions{ShortcutAction::cancelScheduledActivation});
    // A timer event that arrives after the cancel, for instance because it was already queued,
    // must not press: the chord is remembered until the key goes up.
    EXPECT_EQ(chordedEarly.activationDelayElapsed(), Actions{});
}

TEST(ModifierShortcutState, GestureKeepsTheBehaviourItStartedWithAndResets) {
    ModifierShortcutState state;
    state.triggerChanged(true, B::pushToTalk);
    state.activationDelayElapsed();
    // The slot was reconfigured mid-gesture: the recorded behaviour rules.
    EXPECT_EQ(state.triggerChanged(false, B::toggle),
              (Actions{ShortcutAction::cancelScheduledActivation, ShortcutAction::released}));

    // A key-up without a recorded behaviour falls back to the given one.
    ModifierShortcutState withoutBehavior{true, false, false, std::nullopt};
    EXPECT_EQ(withoutBehavior.triggerChanged(false, B::toggle),
              (Actions{ShortcutAction::cancelScheduledActivation, ShortcutAction::pressed}));

    // Without a held trigger, other input and timer events answer with nothing, so ordinary typing
    // causes no actions.
    ModifierShortcutState stranger;
    EXPECT_EQ(stranger.otherInputWhileHeld(), Actions{});
    EXPECT_EQ(stranger.activationDelayElapsed(), Actions{});

    ModifierShortcutState active;
    active.triggerChanged(true, B::pushToTalk);
    active.activationDelayElapsed();
    // A reset during an active press also reports the release; otherwise the receiver of the press
    // would never learn that it ended. On an idle state, as in the second reset below, only the
    // cancel remains.
    EXPECT_EQ(active.reset(), (Actions{ShortcutAction::cancelScheduledActivation, ShortcutAction::released}));
    EXPECT_EQ(active, ModifierShortcutState{});
    EXPECT_EQ(active.reset(), Actions{ShortcutAction::cancelScheduledActivation});
}

TEST(GlobalHotKeyTrigger, RawValuesKeysAndTexts) {
    // The expected texts below are localized, so L10n is pointed at the built resources before the
    // first title is read.
    L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER);
    EXPECT_EQ(allGlobalHotKeyTriggers.front(), T::optionSpace);
    EXPECT_EQ(allGlobalHotKeyTriggers.back(), T::rightShift);
    // Each trigger must survive the way to its raw value and back, since the stored preferences
    // hold raw values.
    for (T trigger : allGlobalHotKeyTriggers) EXPECT_EQ(globalHotKeyTriggerFromRawValue(rawValue(trigger)), trigger);
    // The lookup is case-sensitive: the migration cases below store this trigger as "leftCommand",
    // and the capitalized form finds nothing.
    EXPECT_EQ(globalHotKeyTriggerFromRawValue("LeftCommand"), std::nullopt);

    // Keys come in two shapes. A chord with the space bar fills the modifier mask and leaves the
    // last two fields zero; a modifier used alone has a zero mask and fills those two instead.
    EXPECT_EQ(keys(T::commandOptionSpace), (GlobalHotKeyTriggerKeys{true, 49, 0x0900, 0, 0}));
    EXPECT_EQ(keys(T::controlOptionSpace).modifierMask, 0x1800u);
    EXPECT_EQ(keys(T::rightControl), (GlobalHotKeyTriggerKeys{false, 62, 0, 0x2000, 0x40000}));
    EXPECT_EQ(keys(T::leftShift), (GlobalHotKeyTriggerKeys{false, 56, 0, 0x2, 0x20000}));

    // The keys the X11 driver grabs, as the desktop names them: Command is
    // the Super key, Option the Alt key.
    struct Case {
        T trigger;
        std::string germanTitle, germanName, englishTitle, englishName;
    };
    // For chords the title and the name are the same text. For a single modifier the title adds
    // the word for "alone", as in "Left Super alone" against "Left Super".
    const std::vector<Case> cases = {
        {T::optionSpace, "Alt+Leertaste", "Alt+Leertaste", "Alt+Space", "Alt+Space"},
        {T::controlSpace, "Strg+Leertaste", "Strg+Leertaste", "Ctrl+Space", "Ctrl+Space"},
        {T::controlOptionSpace, "Strg+Alt+Leertaste", "Strg+Alt+Leertaste", "Ctrl+Alt+Space", "Ctrl+Alt+Space"},
        {T::commandOptionSpace, "Super+Alt+Leertaste", "Super+Alt+Leertaste", "Super+Alt+Space", "Super+Alt+Space"},
        {T::leftCommand, "Links Super allein", "Links Super", "Left Super alone", "Left Super"},
        {T::rightOption, "Rechts Alt allein", "Rechts Alt", "Right Alt alone", "Right Alt"},
        {T::leftControl, "Links Strg allein", "Links Strg", "Left Ctrl alone", "Left Ctrl"},
        {T::rightShift, "Rechts Umschalt allein", "Rechts Umschalt", "Right Shift alone", "Right Shift"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(title(c.trigger, InterfaceLanguage::german), c.germanTitle);
        EXPECT_EQ(displayName(c.trigger, InterfaceLanguage::german), c.germanName);
        EXPECT_EQ(title(c.trigger, InterfaceLanguage::english), c.englishTitle);
        EXPECT_EQ(displayName(c.trigger, InterfaceLanguage::english), c.englishName);
    }
    EXPECT_EQ(title(T::leftShift, InterfaceLanguage::french), "Gauche Maj seul");
    EXPECT_EQ(displayName(T::rightControl, InterfaceLanguage::russian), "Правая Ctrl");

    // A sentence that names a single key names it as its picker entry does,
    // less the word for "alone", in every language.
    for (InterfaceLanguage language : allInterfaceLanguages) {
        for (T trigger : allGlobalHotKeyTriggers) {
            const std::string name = displayName(trigger, language);
            // Searching backwards from position 0 can match only at position 0, so a result of 0
            // means that the title starts with the name.
            EXPECT_EQ(title(trigger, language).rfind(name, 0), 0u) << rawValue(language) << ": " << name;
        }
    }

    // No language names a key with another platform's symbols.
    for (InterfaceLanguage language : allInterfaceLanguages) {
        for (T trigger : allGlobalHotKeyTriggers) {
            for (const std::string& text : {title(trigger, language), displayName(trigger, language)}) {
                for (const char* symbol : {"\u2318", "\u2325", "\u2303", "\u21E7"})
                    EXPECT_EQ(text.find(symbol), std::string::npos) << rawValue(language) << ": " << text;
            }
        }
    }
}

TEST(DualHotKeyMigrationPolicy, DistinctDefaults) {
    using S = HotKeySlot;
    // The second argument is the trigger to avoid. Toggle prefers leftOption and push-to-talk
    // leftCommand; each moves to the right-hand key of the same kind only if its preference is the
    // one to avoid. An unrelated trigger such as rightShift changes nothing.
    EXPECT_EQ(DualHotKeyMigrationPolicy::distinctDefault(S::pushToTalk, T::leftCommand), T::rightCommand);
    EXPECT_EQ(DualHotKeyMigrationPolicy::distinctDefault(S::toggle, T::leftControl), T::leftOption);
    EXPECT_EQ(DualHotKeyMigrationPolicy::distinctDefault(S::toggle, T::leftOption), T::rightOption);
    EXPECT_EQ(DualHotKeyMigrationPolicy::distinctDefault(S::toggle, std::nullopt), T::leftOption);
    EXPECT_EQ(DualHotKeyMigrationPolicy::distinctDefault(S::pushToTalk, std::nullopt), T::leftCommand);
    EXPECT_EQ(DualHotKeyMigrationPolicy::distinctDefault(S::pushToTalk, T::rightShift), T::leftCommand);
}

TEST(DualHotKeyMigrationPolicy, MigratesTheStoredPreferences) {
    using P = DualHotKeyMigrationPolicy;
    using Stored = std::vector<std::pair<std::string_view, JsonValue>>;
    struct Case {
        std::string name;
        Stored stored;
        // Reads as toggle trigger, push-to-talk trigger, toggle enabled, push-to-talk enabled.
        DualHotKeyPreferences expected;
    };
    // A slot without a usable stored trigger gets a default that differs from the other slot's. An
    // older leftOption without a behaviour goes to push-to-talk, for example, which takes toggle's
    // preferred key, so toggle becomes rightOption. If both enabled slots store leftCommand,
    // toggle keeps it and push-to-talk moves to rightCommand; with push-to-talk disabled the
    // duplicate may stay. Values of the wrong type, such as 42 for a trigger or "false" for a
    // flag, count as not stored.
    const std::vector<Case> cases = {
        {"nothing stored", {}, {{T::leftOption, T::leftCommand}, true, true}},
        {"older toggle shortcut",
         {{P::legacyTriggerKey, JsonValue("rightOption")}, {P::legacyBehaviorKey, JsonValue("toggle")}},
         {{T::rightOption, T::leftCommand}, true, true}},
        {"older push-to-talk shortcut",
         {{P::legacyTriggerKey, JsonValue("rightOption")}, {P::legacyBehaviorKey, JsonValue("pushToTalk")}},
         {{T::leftOption, T::rightOption}, true, true}},
        {"older shortcut without behaviour counts as push-to-talk",
         {{P::legacyTriggerKey, JsonValue("leftOption")}},
         {{T::rightOption, T::leftOption}, true, true}},
        {"older shortcut ignored once a current key exists",
         {{P::legacyTriggerKey, JsonValue("rightOption")},
          {P::legacyBehaviorKey, JsonValue("toggle")},
          {P::pushToTalkTriggerKey, JsonValue("leftOption")}},
         {{T::rightOption, T::leftOption}, true, true}},
        {"older trigger that is no trigger",
         {{P::legacyTriggerKey, JsonValue("capsLock")}, {P::legacyBehaviorKey, JsonValue("toggle")}},
         {{T::leftOption, T::leftCommand}, true, true}},
        {"same trigger in both enabled slots",
         {{P::toggleTriggerKey, JsonValue("leftCommand")}, {P::pushToTalkTriggerKey, JsonValue("leftCommand")}},
         {{T::leftCommand, T::rightCommand}, true, true}},
        {"same trigger with push-to-talk disabled",
         {{P::toggleTriggerKey, JsonValue("leftCommand")},
          {P::pushToTalkTriggerKey, JsonValue("leftCommand")},
          {P::pushToTalkEnabledKey, JsonValue(false)}},
         {{T::leftCommand, T::leftCommand}, true, false}},
        {"flags that are no Booleans count as on",
         {{P::toggleTriggerKey, JsonValue("rightShift")},
          {P::toggleEnabledKey, JsonValue("false")},
          {P::pushToTalkEnabledKey, JsonValue(0)}},
         {{T::rightShift, T::leftCommand}, true, true}},
        {"only a toggle trigger",
         {{P::toggleTriggerKey, JsonValue("leftCommand")}},
         {{T::leftCommand, T::rightCommand}, true, true}},
        {"only a push-to-talk trigger",
         {{P::pushToTalkTriggerKey, JsonValue(42)}},
         {{T::leftOption, T::leftCommand}, true, true}},
    };
    for (const Case& c : cases) {
        // Every case gets its own folder, so keys stored by one case cannot reach the next. The
        // folder is declared before the defaults and is therefore destroyed after them.
        platform::testing::TemporaryDirectory folder;
        platform::foundation::UserDefaults defaults("org.velmora.test", folder.path());
        for (const auto& [key, value] : c.stored) defaults.set(value, key);
        EXPECT_EQ(DualHotKeyMigrationPolicy::migrated(defaults), c.expected) << c.name;
    }
}

TEST(HotKeyEventPolicy, PressDispositionInEveryPhase) {
    using D = HotKeyPressDisposition;
    using P = DictationPhase;
    struct Case {
        P phase;
        D toggle, pushToTalk;
    };
    // Both behaviours start from idle and from the phases where an earlier dictation has ended.
    // They differ while arming and recording: a second toggle press cancels or stops, whereas a
    // push-to-talk press is busy, because there the key-up ends the recording.
    const std::vector<Case> cases = {
        {P::idle, D::start, D::start},        {P::arming, D::cancelPreparedStart, D::busy},
        {P::recording, D::stop, D::busy},     {P::captured, D::busy, D::busy},
        {P::transcribing, D::busy, D::busy},  {P::transcribed, D::busy, D::busy},
        {P::inserting, D::busy, D::busy},     {P::delivered, D::start, D::start},
        {P::recoverable, D::start, D::start}, {P::cancelled, D::start, D::start},
    };
    // A phase added to the list without a row here fails the test at once, so its disposition has
    // to be chosen deliberately.
    ASSERT_EQ(cases.size(), allDictationPhases.size());
    for (const Case& c : cases) {
        EXPECT_EQ(HotKeyEventPolicy::pressDisposition(B::toggle, c.phase), c.toggle) << rawValue(c.phase);
        EXPECT_EQ(HotKeyEventPolicy::pressDisposition(B::pushToTalk, c.phase), c.pushToTalk) << rawValue(c.phase);
    }
}

TEST(HotKeyEventPolicy, WhichSlotControlsTheRecordingAndMayCancelAPreparedStart) {
    using S = HotKeySlot;
    // If no slot is recorded as active, toggle may control the recording and push-to-talk may not.
    // If one is recorded, a different slot is refused.
    EXPECT_TRUE(ActiveHotKeySlotPolicy::acceptsRecordingControl(S::toggle, std::nullopt));
    EXPECT_FALSE(ActiveHotKeySlotPolicy::acceptsRecordingControl(S::pushToTalk, std::nullopt));
    EXPECT_FALSE(ActiveHotKeySlotPolicy::acceptsRecordingControl(S::toggle, S::pushToTalk));
    EXPECT_TRUE(ActiveHotKeySlotPolicy::acceptsRecordingControl(S::pushToTalk, S::pushToTalk));

    // Cancelling a prepared start needs all three arguments to say toggle. Each refusal below
    // spoils exactly one of them, including the two that can be absent.
    EXPECT_TRUE(HotKeyEventPolicy::acceptsPreparedToggleCancellation(S::toggle, S::toggle, B::toggle));
    EXPECT_FALSE(HotKeyEventPolicy::acceptsPreparedToggleCancellation(S::toggle, std::nullopt, B::toggle));
    EXPECT_FALSE(HotKeyEventPolicy::acceptsPreparedToggleCancellation(S::toggle, S::toggle, std::nullopt));
    EXPECT_FALSE(HotKeyEventPolicy::acceptsPreparedToggleCancellation(S::toggle, S::toggle, B::pushToTalk));
    EXPECT_FALSE(HotKeyEventPolicy::acceptsPreparedToggleCancellation(S::toggle, S::pushToTalk, B::toggle));
    EXPECT_FALSE(HotKeyEventPolicy::acceptsPreparedToggleCancellation(S::pushToTalk, S::toggle, B::toggle));
}

TEST(HotKeyBookkeeping, GenerationsDropStaleOrUnknownDrivers) {
    HotKeyDriverGenerations generations;
    // Before the first advance even 0 is refused, so a slot that never had a driver accepts no
    // events.
    EXPECT_FALSE(generations.accepts(HotKeySlot::toggle, 0));
    EXPECT_FALSE(generations.accepts(HotKeySlot::toggle, 1));
    EXPECT_EQ(generations.advance(HotKeySlot::toggle), 1u);
    // One advance above and three here make generation 4. Only the current number passes, so
    // events from the driver of generation 3 are dropped.
    for (int i = 0; i < 3; ++i) generations.advance(HotKeySlot::toggle);
    EXPECT_EQ(generations.generation(HotKeySlot::toggle), 4u);
    EXPECT_TRUE(generations.accepts(HotKeySlot::toggle, 4));
    EXPECT_FALSE(generations.accepts(HotKeySlot::toggle, 3));
    // Slots count separately: push-to-talk was never advanced, so toggle's current number means
    // nothing to it.
    EXPECT_FALSE(generations.accepts(HotKeySlot::pushToTalk, 4));
}

TEST(HotKeyBookkeeping, PreparedStartGateTokens) {
    PreparedRecordingStartGate gate;
    const uint64_t first = gate.begin();
    EXPECT_EQ(first, 1u);
    EXPECT_TRUE(gate.allows(first));
    // A cancel that names another token leaves the pending start alone, so a late cancel for one
    // start cannot hit a different one.
    gate.cancel(first + 1);
    EXPECT_TRUE(gate.allows(first));
    gate.cancel(first);
    EXPECT_FALSE(gate.allows(first));

    const uint64_t second = gate.begin();
    EXPECT_EQ(second, 2u);
    EXPECT_FALSE(gate.allows(first));
    // Without a token, cancel drops whichever start is pending.
    gate.cancel();
    EXPECT_FALSE(gate.allows(second));
    const uint64_t third = gate.begin();
    gate.finish();
    // Finishing clears the pending token but keeps the last number issued, here 3. The next start
    // gets 4, so an old token can never match a newer start.
    EXPECT_EQ(gate, (PreparedRecordingStartGate{std::nullopt, third}));
    EXPECT_EQ(gate.begin(), 4u);
}

TEST(HotKeyBookkeeping, RetriesBackOffAndDeferralStartsOverAfterSuccess) {
    BoundedHotKeyRetryState retry;
    std::vector<int64_t> delays;
    for (int i = 0; i < 5; ++i) delays.push_back(retry.nextDelayMilliseconds());
    // The delay climbs through three steps and then stays at 30000. The attempt count stops at 3
    // although five delays were requested, so endless retries cannot make it grow.
    EXPECT_EQ(delays, (std::vector<int64_t>{200, 500, 1000, 30000, 30000}));
    EXPECT_EQ(retry.scheduledAttemptCount, 3);

    DeferredHotKeyReconciliationState deferred;
    EXPECT_EQ(deferred.beginAttempt(), std::nullopt);
    // Slots deferred one after another are merged into a single attempt. Beginning that attempt
    // hands over the set and empties the state, so slots deferred meanwhile are collected for the
    // next one.
    deferred.defer({HotKeySlot::toggle});
    deferred.defer({HotKeySlot::pushToTalk});
    auto slots = deferred.beginAttempt();
    ASSERT_TRUE(slots);
    EXPECT_EQ(*slots, (std::set<HotKeySlot>{HotKeySlot::toggle, HotKeySlot::pushToTalk}));
    EXPECT_FALSE(deferred.isPending);
    EXPECT_TRUE(deferred.forcedReinstallations.empty());
    // A failed attempt must give its slots back, or they would be forgotten, because beginning it
    // removed them from the state.
    EXPECT_EQ(deferred.attemptFailed(*slots, false), 200);
    EXPECT_TRUE(deferred.isPending);
    EXPECT_EQ(deferred.forcedReinstallations, *slots);
    // With true as the second argument, the failure yields no delay and uses up no step: the next
    // ordinary failure gets 500, the step after 200. The work stays pending, since beginAttempt on
    // the next line still returns a set.
    EXPECT_EQ(deferred.attemptFailed(*deferred.beginAttempt(), true), std::nullopt);
    EXPECT_EQ(deferred.attemptFailed(*deferred.beginAttempt(), false), 500);
    deferred.attemptSucceeded();
    EXPECT_EQ(deferred, DeferredHotKeyReconciliationState{});
    // Deferring without naming slots still makes an attempt pending. Its failure starts again at
    // 200, because the success above also reset the delays.
    deferred.defer();
    EXPECT_EQ(deferred.attemptFailed(*deferred.beginAttempt(), false), 200);
}

} // namespace
} // namespace velmora
