/*
 * Checks how a delivery status text is turned into a short title, and how a dictation phase gets
 * its localized title. The loops take their expected values from L10n::string in the same
 * language, and a few literal words after each loop tie those lookups to real table contents. Both
 * tests depend on the fixture, which selects the resource folder first.
 */
#include "Velmora/Domain/DictationStatusPresentation.h"

#include "Velmora/Domain/DictationPhase.h"
#include "Velmora/Domain/InsertionOutcome.h"
#include "Velmora/Localization/L10n.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using L = InterfaceLanguage;

class DictationStatusPresentationTest : public ::testing::Test {
protected:
    // Runs before each test body, because the lookups there read from the folder set here.
    void SetUp() override { L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER); }
};

TEST_F(DictationStatusPresentationTest, TitlesFollowTheDeliveryStatus) {
    struct Case {
        std::string statusDetail;
        InterfaceLanguage language;
        std::string titleKey;
    };
    // German status texts are matched by how they begin, in exact case: "Kopiert – 12 Wörter,
    // bitte selbst einfügen" still gives common.copied, while "kopiert" and " Kopiert" fall
    // through to phase.idle. The German openings count under English too, so "Kopiert…" is titled
    // as copied there. The English inserted sentence has to match to its end; one added space
    // sends it to phase.idle.
    const std::vector<Case> cases = {
        {InsertionOutcome::clipboardOnly("").localizedDescription(L::german), L::german, "common.copied"},
        {L10n::string("delivery.paste_unverified", L::german), L::german, "common.copied"},
        {"Kopiert", L::german, "common.copied"},
        {"Kopiert – 12 Wörter, bitte selbst einfügen", L::german, "common.copied"},
        {L10n::string("delivery.inserted_and_copied", L::german), L::german, "phase.delivered"},
        {"Eingefügt: 12 Wörter", L::german, "phase.delivered"},
        {"Fertig", L::german, "phase.idle"},
        {"kopiert", L::german, "phase.idle"},
        {" Kopiert", L::german, "phase.idle"},
        {"", L::german, "phase.idle"},
        {InsertionOutcome::clipboardOnly("").localizedDescription(L::english), L::english, "common.copied"},
        {InsertionOutcome::clipboardOnly("", PasteKey::controlShiftV).localizedDescription(L::english), L::english,
         "common.copied"},
        {InsertionOutcome::clipboardOnly("", PasteKey::shiftInsert).localizedDescription(L::english), L::english,
         "common.copied"},
        {L10n::string("delivery.paste_unverified", L::english), L::english, "common.copied"},
        {L10n::string("delivery.inserted_and_copied", L::english), L::english, "phase.delivered"},
        {"Kopiert…", L::english, "common.copied"},
        {"Eingefügt…", L::english, "phase.delivered"},
        {L10n::string("delivery.inserted_and_copied", L::english) + " ", L::english, "phase.idle"},
        {"Done", L::english, "phase.idle"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DictationStatusPresentation::deliveryTitle(c.statusDetail, c.language),
                  L10n::string(c.titleKey, c.language))
            << c.statusDetail;
    }
    EXPECT_EQ(DictationStatusPresentation::deliveryTitle("Kopiert", L::german), "Kopiert");
    EXPECT_EQ(DictationStatusPresentation::deliveryTitle("Eingefügt", L::english), "Inserted");
}

TEST_F(DictationStatusPresentationTest, EveryPhaseHasATitle) {
    for (InterfaceLanguage language : allInterfaceLanguages) {
        if (language == L::system) continue;
        for (DictationPhase phase : allDictationPhases) {
            // The table key is built from the phase's raw value, so changing a raw value calls for
            // a table entry under the new name.
            const std::string key = "phase." + std::string(rawValue(phase));
            EXPECT_EQ(title(phase, language), L10n::string(key, language));
            // Rules out a lookup that merely hands its key back, which the comparison above would
            // accept because both sides would be the same key.
            EXPECT_NE(title(phase, language), key);
        }
    }
    EXPECT_EQ(title(DictationPhase::recording, L::german), "Aufnahme läuft");
    EXPECT_EQ(title(DictationPhase::recording, L::english), "Recording");
    // Every interface language reads its own table, not English.
    EXPECT_EQ(title(DictationPhase::recording, L::polish), "Nagrywanie");
}

} // namespace
} // namespace velmora
