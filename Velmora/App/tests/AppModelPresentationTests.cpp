/*
 * Checks the texts, symbols and enabled states that AppModel derives for display, by setting its
 * inputs directly and reading the derived values straight back. The fixture makes one model per
 * test in English and with local speech ready, so a case only has to set what it departs in. No
 * test here starts the runtime or runs the main-thread executor. Most expected texts are looked up
 * by key, so the tests pin which text is chosen and not how it is worded.
 */
#include "AppModelTestSupport.h"

#include "Velmora/Domain/InsertionOutcome.h"

namespace velmora::testing {
namespace {

class AppModelPresentationTest : public AppModelTest {
protected:
    void SetUp() override {
        AppModelTest::SetUp();
        useEnglishInterface();
        model = makeModel();
        // Ready is the baseline because a setup still needing its download disables the primary
        // action, as the "model still missing" row shows.
        model->setLocalSpeechSetupPhase(LocalSpeechSetupPhase::ready);
    }

    // A member of the derived fixture, so it is destroyed before the environment in the base
    // fixture that it was made from.
    std::unique_ptr<AppModel> model;
};

// The rows spell out an order of precedence. Draining decides title and symbol even while
// recording, but disables the button only in the idle row. Recording then offers the stop action,
// whether or not the model is there or the former product has appeared. The other obstacles keep
// the start title and only disable it.
TEST_F(AppModelPresentationTest, PrimaryActionFollowsDrainRecordingFormerProductLanguageAndSetup) {
    struct Case {
        const char* name;
        DictationPhase phase;
        bool draining;
        bool formerProductRunning;
        bool formerProductInstalled;
        bool recoveryProcessing;
        const char* language; // "": keep the loaded selection
        LocalSpeechSetupPhase setup;
        const char* titleKey;
        const char* symbol;
        bool disabled;
    };
    using P = DictationPhase;
    using S = LocalSpeechSetupPhase;
    const std::vector<Case> cases = {
        {"ready and idle", P::idle, false, false, false, false, "", S::ready, "status.start_dictation", "mic.fill",
         false},
        {"draining while idle", P::idle, true, false, false, false, "", S::ready, "status.audio_saving",
         "externaldrive.badge.timemachine", true},
        {"draining while recording", P::recording, true, false, false, false, "", S::ready, "status.audio_saving",
         "externaldrive.badge.timemachine", false},
        {"recording without model, former product appeared", P::recording, false, true, false, false, "",
         S::needsDownload, "status.stop_dictation", "stop.fill", false},
        {"delivered", P::delivered, false, false, false, false, "", S::ready, "status.start_dictation", "mic.fill",
         false},
        {"recoverable", P::recoverable, false, false, false, false, "", S::ready, "status.start_dictation", "mic.fill",
         false},
        {"transcribing", P::transcribing, false, false, false, false, "", S::ready, "status.start_dictation",
         "mic.fill", true},
        {"arming", P::arming, false, false, false, false, "", S::ready, "status.start_dictation", "mic.fill", true},
        {"former product running", P::idle, false, true, false, false, "", S::ready, "status.start_dictation",
         "mic.fill", true},
        {"former product installed", P::idle, false, false, true, false, "", S::ready, "status.start_dictation",
         "mic.fill", true},
        {"re-transcribing", P::cancelled, false, false, false, true, "", S::ready, "status.start_dictation", "mic.fill",
         true},
        {"uncovered language", P::idle, false, false, false, false, "ja-JP", S::ready, "status.start_dictation",
         "mic.fill", true},
        {"unknown language", P::idle, false, false, false, false, "xx-YY", S::ready, "status.start_dictation",
         "mic.fill", true},
        {"automatic language", P::idle, false, false, false, false, "velmora-auto", S::ready, "status.start_dictation",
         "mic.fill", false},
        {"model still missing", P::idle, false, false, false, false, "", S::needsDownload, "status.start_dictation",
         "mic.fill", true},
        {"model setup failed", P::idle, false, false, false, false, "", S::failed, "status.start_dictation", "mic.fill",
         true},
    };
    // Copied before the loop because the rows overwrite both. A row with an empty language returns
    // to this identifier, and the list is rebuilt from this copy, so it does not grow by two
    // entries with each row.
    const std::string loadedLanguage = model->languageIdentifier();
    const AppLanguageList loadedLanguages = model->availableLanguages();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->setPhase(c.phase);
        model->setIsAudioDraining(c.draining);
        model->setIsRecoveryProcessing(c.recoveryProcessing);
        model->setLocalSpeechSetupPhase(c.setup);
        // The list is replaced and not appended to, so a row with false clears what an earlier row
        // left. Both environment values change after the model was made, so an answer remembered
        // from its construction would fail the rows.
        environment.runningApplicationIdentifiers =
            c.formerProductRunning ? std::vector<std::string>{"com.tessival.app"} : std::vector<std::string>{};
        environment.legacyApplicationIsInstalled = c.formerProductInstalled;
        AppLanguageList languages = loadedLanguages;
        languages.push_back(AppLanguage::automatic());
        // Japanese is put on offer so that "ja-JP" is a listed language that still blocks the
        // start, unlike "xx-YY", which this test never adds.
        AppLanguage japanese;
        japanese.id = "ja-JP";
        japanese.languageCode = "ja";
        japanese.displayName = "Japanese";
        languages.push_back(japanese);
        model->setAvailableLanguages(languages);
        // The condition tests the first character: an empty string stands for the loaded selection
        // and is never published itself.
        model->publishLanguageIdentifier(*c.language ? std::string(c.language) : loadedLanguage);

        EXPECT_EQ(model->primaryActionTitle(), englishText(c.titleKey));
        EXPECT_EQ(model->primaryActionSymbol(), c.symbol);
        EXPECT_EQ(model->primaryActionIsDisabled(), c.disabled);
    }
}

// One model moves through the states in sequence, so each step inherits what the steps before it
// set.
TEST_F(AppModelPresentationTest, StatusTitle) {
    model->setToggleHotKeyIsAvailable(true);
    model->setPushToTalkHotKeyIsAvailable(true);
    EXPECT_EQ(model->statusPresentationTitle(), englishText("phase.idle"));

    // One switched-on slot without its shortcut is enough to make the whole unavailable and to
    // replace the idle title.
    model->setPushToTalkHotKeyIsAvailable(false);
    EXPECT_FALSE(model->hotKeyIsAvailable());
    EXPECT_EQ(model->statusPresentationTitle(), englishText("phase.hotkey_missing"));

    // A failed cycle outranks a missing shortcut.
    model->setLastCycleFailed(true);
    EXPECT_EQ(model->statusPresentationTitle(), englishText("phase.error"));

    // The failure flag is still true here and while delivered, so both phases outrank it; it
    // showed while the phase was idle.
    model->setPhase(DictationPhase::transcribing);
    EXPECT_EQ(model->statusPresentationTitle(), englishText("phase.transcribing"));

    model->setPhase(DictationPhase::delivered);
    // The phase stays delivered for both checks, so the title changes with the detail text alone:
    // the clipboard-only sentence gives "copied", the other one the normal title.
    model->setStatusDetail(InsertionOutcome::clipboardOnly("").localizedDescription(InterfaceLanguage::english));
    EXPECT_EQ(model->statusPresentationTitle(), englishText("common.copied"));
    model->setStatusDetail(englishText("delivery.inserted_and_copied"));
    EXPECT_EQ(model->statusPresentationTitle(), englishText("phase.delivered"));

    // Two switched-off slots count as available.
    model->setPhase(DictationPhase::idle);
    // Without this the error title would still win over the idle one.
    model->setLastCycleFailed(false);
    model->setToggleHotKeyIsEnabled(false);
    // This slot was last reported unavailable above; once it is off, that no longer counts.
    model->setPushToTalkHotKeyIsEnabled(false);
    EXPECT_TRUE(model->hotKeyIsAvailable());
    EXPECT_EQ(model->statusPresentationTitle(), englishText("phase.idle"));
}

// Each reason is trimmed, blank ones drop out, and the rest are joined by one space with the
// toggle's first. "a\n" and " b" become "a" and "b", hence "a b"; " " and " x " leave only "x".
// When nothing is left the result is nullopt and not an empty string.
TEST_F(AppModelPresentationTest, HotKeyErrorJoinsTheNonBlankReasons) {
    struct Case {
        std::optional<std::string> toggle;
        std::optional<std::string> pushToTalk;
        std::optional<std::string> joined;
    };
    const std::vector<Case> cases = {
        {" ", " x ", "x"},           {std::nullopt, std::nullopt, std::nullopt},
        {" \n", "\t", std::nullopt}, {"a\n", " b", "a b"},
        {"a", std::nullopt, "a"},
    };
    for (const Case& c : cases) {
        model->setToggleHotKeyError(c.toggle);
        model->setPushToTalkHotKeyError(c.pushToTalk);
        EXPECT_EQ(model->hotKeyError(), c.joined);
    }
}

// The instruction has four forms, chosen by which slots are on: both, toggle only, push-to-talk
// only, or none. The test walks through them in that order.
TEST_F(AppModelPresentationTest, ShortcutNamesAndIdleInstruction) {
    using T = GlobalHotKeyTrigger;
    // No trigger is set before the names are read, so these two pin the triggers the model begins
    // with.
    const std::string toggleName = displayName(T::leftOption, InterfaceLanguage::english);
    const std::string pushToTalkName = displayName(T::leftCommand, InterfaceLanguage::english);
    EXPECT_EQ(model->toggleHotKeyDisplayName(), toggleName);
    EXPECT_EQ(model->pushToTalkHotKeyDisplayName(), pushToTalkName);
    EXPECT_EQ(model->idleHotKeyInstruction(),
              L10n::string("hotkey.toggle_template", InterfaceLanguage::english, {toggleName, pushToTalkName}));

    model->setPushToTalkHotKeyIsEnabled(false);
    EXPECT_EQ(model->pushToTalkHotKeyDisplayName(), englishText("common.off"));
    EXPECT_EQ(model->idleHotKeyInstruction(),
              L10n::string("hotkey.toggle_only_template", InterfaceLanguage::english, {toggleName}));

    model->setToggleHotKeyIsEnabled(false);
    model->setPushToTalkHotKeyIsEnabled(true);
    // A trigger other than the starting one shows that the instruction uses the current choice.
    model->setPushToTalkHotKeyTrigger(T::rightShift);
    EXPECT_EQ(model->idleHotKeyInstruction(), L10n::string("hotkey.hold_only_template", InterfaceLanguage::english,
                                                           {displayName(T::rightShift, InterfaceLanguage::english)}));

    model->setPushToTalkHotKeyIsEnabled(false);
    EXPECT_EQ(model->idleHotKeyInstruction(), englishText("hotkey.disabled"));
    EXPECT_EQ(model->toggleHotKeyDisplayName(), englishText("common.off"));

    // Names follow the interface language at the moment of reading.
    model->setToggleHotKeyIsEnabled(true);
    model->publishInterfaceLanguage(InterfaceLanguage::german);
    EXPECT_EQ(model->toggleHotKeyDisplayName(), displayName(T::leftOption, InterfaceLanguage::german));
}

} // namespace
} // namespace velmora::testing
