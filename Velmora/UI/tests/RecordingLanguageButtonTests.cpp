/*
 * Checks the language button and its menu without a HUD around them. A fixture fills in the
 * description of the button, has it make the coordinator and the button, and applies it with an
 * update. The tests then change that description, update again and look at the coordinator's menu,
 * or trigger entries and read the identifiers handed to the callback.
 */
#include "Velmora/UI/FirstMouseRecordingLanguageButton.h"
#include "Velmora/UI/RecordingLanguageButton.h"

#include "AppShellTestSupport.h"

#include <QAction>
#include <QMenu>

namespace velmora {
namespace {

using testing::testLanguages;

// Members are destroyed in reverse order, so the button goes before the coordinator that holds its
// menu. The callback captures this object's address, so a fixture must stay where it was built.
struct LanguageButtonFixture {
    RecordingLanguageButton representable;
    std::vector<std::string> selected;
    std::unique_ptr<RecordingLanguageButton::Coordinator> coordinator;
    std::unique_ptr<FirstMouseRecordingLanguageButton> button;

    LanguageButtonFixture() {
        const auto languages = testLanguages();
        // The fourth language is put in two sections but is expected in neither, which leaves the
        // last section with a heading alone.
        representable.sections = {{"automatic", "Automatic", {languages[0]}},
                                  {"all", "All Languages", {languages[1], languages[2], languages[3]}},
                                  {"none", "Nothing Served", {languages[3]}}};
        representable.selectedIdentifier = "pt-BR";
        representable.selectedDisplayName = "Portuguese (Brazil)";
        representable.badge = "PT";
        representable.onSelect = [this](const std::string& identifier) { selected.push_back(identifier); };
        representable.interfaceLanguage = InterfaceLanguage::english;
        // The coordinator comes first because making the button needs it, and the update needs
        // both.
        coordinator = representable.makeCoordinator();
        button.reset(representable.makeView(*coordinator));
        representable.updateView(*button, *coordinator);
    }

    std::vector<QString> menuTexts() const {
        std::vector<QString> texts;
        for (QAction* action : coordinator->menu->actions()) {
            // Trimmed so that an entry's indentation does not matter to the comparison.
            texts.push_back(action->isSeparator() ? QStringLiteral("---") : action->text().trimmed());
        }
        return texts;
    }
};

class RecordingLanguageButtonTest : public testing::AppShellTest {};

TEST_F(RecordingLanguageButtonTest, MenuListsServedLanguagesUnderTheirSectionsWithTheActiveOneChecked) {
    LanguageButtonFixture fixture;
    EXPECT_EQ(fixture.button->text(), QStringLiteral("PT \u2304"));
    EXPECT_EQ(fixture.button->objectName(), QStringLiteral("velmora.recording.language"));
    EXPECT_EQ(fixture.button->accessibleName(), QStringLiteral("Recording language"));
    EXPECT_EQ(fixture.button->property("accessibilityValue").toString(), QStringLiteral("Portuguese (Brazil)"));
    EXPECT_EQ(fixture.button->toolTip(), QStringLiteral("Choose the language of this recording"));

    // "Automatic" stands here twice: first the section's heading, then the language in it.
    const std::vector<QString> expected{
        "Recording Language",  "---", "Automatic",     "Automatic", "---", "All Languages", "English (United States)",
        "Portuguese (Brazil)", "---", "Nothing Served"};
    EXPECT_EQ(fixture.menuTexts(), expected);
    for (QAction* action : fixture.coordinator->menu->actions()) {
        // Language entries carry their identifier as a string, which tells them from headings.
        // Headings must be disabled so that they cannot be chosen.
        const bool isLanguage = action->data().typeId() == QMetaType::QString;
        EXPECT_EQ(action->isEnabled(), isLanguage || action->isSeparator()) << action->text().toStdString();
        if (!isLanguage) continue;
        EXPECT_EQ(action->isChecked(), action->data().toString() == "pt-BR");
        EXPECT_EQ(action->objectName(), "velmora.recording.language.option." + action->data().toString());
    }
}

TEST_F(RecordingLanguageButtonTest, EqualInputsKeepTheMenuAndAChangedSelectionOrLanguageRebuildsIt) {
    LanguageButtonFixture fixture;
    QMenu* first = fixture.coordinator->menu.get();

    // The badge shows on the button and not in the menu, so it may change without a rebuild.
    fixture.representable.badge = "BR";
    fixture.representable.updateView(*fixture.button, *fixture.coordinator);
    EXPECT_EQ(fixture.coordinator->menu.get(), first);
    EXPECT_EQ(fixture.button->text(), QStringLiteral("BR \u2304"));

    fixture.representable.selectedIdentifier = "en-US";
    fixture.representable.updateView(*fixture.button, *fixture.coordinator);
    QMenu* second = fixture.coordinator->menu.get();
    EXPECT_NE(second, first);

    fixture.representable.interfaceLanguage = InterfaceLanguage::german;
    fixture.representable.updateView(*fixture.button, *fixture.coordinator);
    EXPECT_NE(fixture.coordinator->menu.get(), second);
    EXPECT_NE(fixture.menuTexts().front(), QStringLiteral("Recording Language"));
}

TEST_F(RecordingLanguageButtonTest, ChoosingAnEntryHandsItsIdentifierOnEvenWhenAlreadyChecked) {
    LanguageButtonFixture fixture;
    // The menu's order decides the order of the results: English comes before Portuguese, which is
    // already checked and must still be reported.
    for (QAction* action : fixture.coordinator->menu->actions()) {
        if (action->data().toString() == "pt-BR" || action->data().toString() == "en-US") action->trigger();
    }
    QAction stray(QStringLiteral("stray"));
    // A QVariant holding 42 would convert to the string "42", so the coordinator has to look at
    // the stored type to ignore this action.
    stray.setData(42);
    fixture.coordinator->selectLanguage(stray);
    EXPECT_EQ(fixture.selected, (std::vector<std::string>{"en-US", "pt-BR"}));
}

} // namespace
} // namespace velmora
