/*
 * Tests the dashboard's rows and small controls one at a time, without a dashboard around them. A
 * test hands a row its state, either as an inputs struct or by changing the scripted login service
 * and refreshing the settings the row watches, and then reads back labels, colours, pickers and
 * switches. User actions are played by clicking a control or emitting a picker's signal, and the
 * result is read from a callback or from the service's call log. Visibility is asked relative to
 * the row with isVisibleTo, which gives an answer even when the row itself is not on screen.
 */
#include "DashboardTestSupport.h"

#include "Velmora/Localization/L10n.h"
#include "Velmora/UI/HotKeyBindingRow.h"
#include "Velmora/UI/LaunchAtLoginSettingsRow.h"
#include "Velmora/UI/SettingsSwitchHeader.h"
#include "Velmora/UI/SymbolLabel.h"
#include "Velmora/UI/VelmoraBrand.h"
#include "Velmora/UI/VelmoraRecordButton.h"
#include "Velmora/UI/VelmoraSettingsBezelButton.h"
#include "Velmora/UI/VelmoraSwitchControl.h"
#include "Velmora/UI/VelmoraTextStyle.h"
#include "platform/ui/SystemSymbol.h"

#include <QComboBox>
#include <QLayout>
#include <QPushButton>
#include <QStandardItemModel>

namespace velmora::testing {
namespace {

using Note = HotKeyBindingRow::Note;

class DashboardRowTest : public DashboardTest {};

// The starting point for the shortcut row tests: a slot that is on, installed and named as chosen,
// so there is nothing to note. The error, the accessibility need and the other slot's trigger keep
// the struct's defaults, and a test changes just the fields it is about.
HotKeyBindingRow::Inputs rowInputs() {
    HotKeyBindingRow::Inputs inputs;
    inputs.title = "Toggle";
    inputs.instruction = "Press to start, press again to stop.";
    inputs.selection = GlobalHotKeyTrigger::rightCommand;
    inputs.preferredDisplayName = "⌘ right";
    // The same text as the preferred name means that the shortcut was installed as chosen. A
    // different active name is what marks a fallback.
    inputs.activeDisplayName = "⌘ right";
    inputs.isEnabled = true;
    inputs.isAvailable = true;
    inputs.interfaceLanguage = InterfaceLanguage::english;
    return inputs;
}

// The cases pin an order of precedence. A slot that is off has no note, whatever else is wrong. A
// fallback that waits for permission beats an error text; otherwise a non-blank error replaces the
// general sentence. The symbol follows the state and not the error: "Taken" comes with the warning
// sign when the chosen shortcut is active or unavailable, and with the arrows when a fallback is
// active.
TEST_F(DashboardRowTest, HotKeyNoteFollowsTheSlotTheNamesAndThePermission) {
    // Looks the expected text up in English, the language that rowInputs asks for; the two have to
    // stay the same for the comparison to hold.
    const auto en = [](std::string_view key, std::vector<FormatArgument> arguments = {}) {
        return L10n::string(key, InterfaceLanguage::english, arguments);
    };
    struct Case {
        const char* name;
        bool isEnabled;
        bool namesDiffer;
        bool isAvailable;
        bool needsAccessibility;
        std::optional<std::string> error;
        std::optional<Note> expected;
    };
    const std::string warning = "exclamationmark.triangle.fill";
    const std::string fallback = "arrow.triangle.2.circlepath";
    const std::vector<Case> cases{
        {"slot off hides even an error", false, true, false, true, "Taken by another program", std::nullopt},
        {"installed as chosen, no error", true, false, true, false, std::nullopt, std::nullopt},
        {"installed as chosen, blank error", true, false, true, false, "  \n ", std::nullopt},
        {"installed as chosen, with error", true, false, true, false, "Taken", Note{"Taken", warning}},
        {"unavailable without error", true, false, false, false, std::nullopt,
         Note{en("hotkey.current_unavailable"), warning}},
        {"unavailable with error", true, false, false, false, "Taken", Note{"Taken", warning}},
        {"fallback waiting for permission wins over an error", true, true, true, true, "Taken",
         Note{en("hotkey.active_pending_permission", {"⌥ Space"}), fallback}},
        {"fallback with error", true, true, true, false, "Taken", Note{"Taken", fallback}},
        {"fallback without error", true, true, true, false, std::nullopt,
         Note{en("hotkey.active_fallback", {"⌥ Space"}), fallback}},
    };
    // One row goes through all the cases, so every set has to replace the text and symbol that the
    // case before it left behind.
    HotKeyBindingRow row;
    for (const Case& testCase : cases) {
        HotKeyBindingRow::Inputs inputs = rowInputs();
        inputs.isEnabled = testCase.isEnabled;
        if (testCase.namesDiffer) inputs.activeDisplayName = "⌥ Space";
        inputs.isAvailable = testCase.isAvailable;
        inputs.needsAccessibility = testCase.needsAccessibility;
        inputs.error = testCase.error;
        // The rule is checked by itself before the label is, so a failure shows whether the choice
        // of the note or its display went wrong.
        EXPECT_EQ(HotKeyBindingRow::note(inputs), testCase.expected) << testCase.name;
        row.set(inputs);
        // Without a note the label has to be hidden, not just empty.
        EXPECT_EQ(row.noteLabel().isVisibleTo(&row), testCase.expected.has_value()) << testCase.name;
        if (testCase.expected) {
            EXPECT_EQ(row.noteLabel().text(), testCase.expected->text) << testCase.name;
            EXPECT_EQ(row.noteLabel().symbolName(), testCase.expected->symbol) << testCase.name;
        }
    }
}

// Pins the picker's layout, which other tests count on: Off at 0, a separator at 1, then the
// triggers from 2 in the order of allGlobalHotKeyTriggers. Adding 2 to an enumerator's value gives
// its entry, which holds as long as the enumerators are numbered in the order of that array.
TEST_F(DashboardRowTest, HotKeyPickerOffersOffAndTheTwelveTriggersWithoutTheOtherSlots) {
    HotKeyBindingRow row;
    std::vector<std::optional<GlobalHotKeyTrigger>> picked;
    row.setOnSelection([&](std::optional<GlobalHotKeyTrigger> selection) { picked.push_back(selection); });
    HotKeyBindingRow::Inputs inputs = rowInputs();
    // The first trigger in the list, so the entry to be greyed out is number 2.
    inputs.unavailableTrigger = GlobalHotKeyTrigger::optionSpace;
    row.set(inputs);

    QComboBox& picker = row.picker();
    // One for Off, one for the separator and twelve triggers. The test stops here on a mismatch,
    // because the lines below read entries by number.
    ASSERT_EQ(picker.count(), 14);
    EXPECT_EQ(picker.itemText(0).toStdString(), text("common.off"));
    // QComboBox marks a separator it inserted with this word in the accessible description role.
    EXPECT_TRUE(picker.itemData(1, Qt::AccessibleDescriptionRole).toString() == QLatin1String("separator"));
    for (std::size_t i = 0; i < allGlobalHotKeyTriggers.size(); ++i) {
        EXPECT_EQ(picker.itemText(2 + static_cast<int>(i)).toStdString(),
                  title(allGlobalHotKeyTriggers[i], InterfaceLanguage::english));
    }
    // The cast needs the picker to keep QComboBox's standard item model. The pointer is used again
    // after the second set, so the row must change its items in place and not swap the model.
    const auto* items = static_cast<QStandardItemModel*>(picker.model());
    EXPECT_FALSE(items->item(2)->isEnabled()) << "the other slot's trigger";
    EXPECT_TRUE(items->item(3)->isEnabled());
    EXPECT_EQ(picker.currentIndex(), 2 + static_cast<int>(GlobalHotKeyTrigger::rightCommand));

    // Showing the model's value writes nothing back.
    EXPECT_TRUE(picked.empty());
    // Qt emits activated for a user's choice and not for a change made by code, so emitting it
    // plays a pick without opening the list.
    picker.activated(0);
    picker.activated(2 + static_cast<int>(GlobalHotKeyTrigger::leftShift));
    EXPECT_EQ(picked, (std::vector<std::optional<GlobalHotKeyTrigger>>{std::nullopt, GlobalHotKeyTrigger::leftShift}));

    // With no selection the picker goes to Off, and the entry that was greyed out has to be usable
    // again: set must turn entries on as well as off.
    inputs.selection = std::nullopt;
    inputs.unavailableTrigger = std::nullopt;
    row.set(inputs);
    EXPECT_EQ(picker.currentIndex(), 0);
    EXPECT_TRUE(items->item(2)->isEnabled());
}

// Walks the login row through the four states of the service. A login item that waits for approval
// counts as on, with a warning and the button to the system settings; an item that was not found
// also warns, but its switch is off and cannot be used.
TEST_F(DashboardRowTest, LaunchAtLoginRowShowsTheStatusOfTheLoginItem) {
    struct Case {
        LaunchAtLoginServiceStatus status;
        const char* key;
        const char* symbol;
        bool orange;
        bool switchEnabled;
        bool switchOn;
        bool openSettingsShown;
    };
    const Case cases[] = {
        {LaunchAtLoginServiceStatus::notFound, "launch_at_login.unavailable", "exclamationmark.triangle.fill", true,
         false, false, false},
        {LaunchAtLoginServiceStatus::requiresApproval, "launch_at_login.approval", "exclamationmark.triangle.fill",
         true, true, true, true},
        {LaunchAtLoginServiceStatus::enabled, "launch_at_login.enabled", "checkmark.circle.fill", false, true, true,
         false},
        {LaunchAtLoginServiceStatus::notRegistered, "launch_at_login.disabled", "circle", false, true, false, false},
    };
    LaunchAtLoginSettingsRow row(*launchAtLogin, InterfaceLanguage::english);
    for (const Case& testCase : cases) {
        // Writing the field tells nobody. The refresh reads the service again, and the row has to
        // follow the settings object without being touched here.
        loginService->status_ = testCase.status;
        launchAtLogin->refresh();
        EXPECT_EQ(row.statusLine().text(), text(testCase.key)) << testCase.key;
        EXPECT_EQ(row.statusLine().symbolName(), testCase.symbol) << testCase.key;
        // Checks just whether the colour is the warning orange, so the colour of the quiet states
        // is left open.
        EXPECT_EQ(row.statusLine().color() == VelmoraTextStyle::orange(), testCase.orange) << testCase.key;
        EXPECT_EQ(row.header().control().isEnabled(), testCase.switchEnabled) << testCase.key;
        EXPECT_EQ(row.header().isOn(), testCase.switchOn) << testCase.key;
        EXPECT_EQ(row.openSettingsButton().isVisibleTo(&row), testCase.openSettingsShown) << testCase.key;
        EXPECT_FALSE(row.errorLine().isVisibleTo(&row)) << testCase.key;
    }
    EXPECT_EQ(row.header().control().objectName(), QStringLiteral("dashboard.launch_at_login"));
}

// The switch shows what the service reports after a click. A refused registration leaves it off
// with an error line, and the next successful one turns it on and takes the error away.
TEST_F(DashboardRowTest, LaunchAtLoginSwitchShowsTheResultNotTheRequest) {
    LaunchAtLoginSettingsRow row(*launchAtLogin, InterfaceLanguage::english);
    launchAtLogin->refresh();
    loginService->failsToRegister = true;
    row.header().control().click();
    // The scripted service logs the attempt before it throws, so a refused registration is in the
    // list too.
    EXPECT_EQ(loginService->calls, std::vector<std::string>{"register"});
    EXPECT_FALSE(row.header().isOn()) << "a refused change springs back";
    ASSERT_TRUE(row.errorLine().isVisibleTo(&row));
    EXPECT_EQ(row.errorLine().text(), text("launch_at_login.error"));

    loginService->failsToRegister = false;
    row.header().control().click();
    EXPECT_TRUE(row.header().isOn());
    EXPECT_EQ(row.statusLine().text(), text("launch_at_login.enabled"));
    EXPECT_FALSE(row.errorLine().isVisibleTo(&row));
}

// Runs all four combinations of the two flags. The colour depends on recording alone, so a
// disabled button keeps the fill of its state, and being enabled depends on the disabled flag
// alone.
TEST_F(DashboardRowTest, RecordButtonFillFollowsRecordingAloneAndDisablingFollowsItsFlag) {
    VelmoraRecordButton button;
    button.resize(400, 50);
    const struct {
        bool isRecording;
        bool isDisabled;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& testCase : cases) {
        button.set("Start dictation", "mic.fill", testCase.isRecording, testCase.isDisabled);
        const VelmoraSettingsBezelModifier& look = button.button().look();
        EXPECT_EQ(look.fill, testCase.isRecording ? VelmoraBrand::stop() : VelmoraBrand::start());
        // The brand colour is resolved for this widget and compared as numbers, so a changed brand
        // colour fails here even though the line above still passes.
        EXPECT_EQ(look.fill.resolved(button), testCase.isRecording ? QColor(198, 47, 58) : QColor(23, 122, 79));
        EXPECT_TRUE(look.prominent);
        EXPECT_FALSE(look.usesDarkTextInDarkMode);
        EXPECT_EQ(look.verticalPadding, 11);
        EXPECT_FALSE(look.reservesFocusRing);
        EXPECT_EQ(button.button().isEnabled(), !testCase.isDisabled);
    }
    EXPECT_EQ(button.button().objectName(), QStringLiteral("dashboard.primary_action"));

    // The bezel is drawn in the fill across the full width.
    button.set("Stop dictation", "stop.fill", true, false);
    // Lays the button out at once instead of waiting for the event loop, so the width and the
    // picture below are taken from the final geometry.
    button.layout()->activate();
    const QImage image = renderAlone(button);
    // The button was made 400 wide, which leaves 10 pixels for margins and rounding.
    EXPECT_GE(button.button().width(), 390);
    // For 400 by 50 the sampled point is 100 across and 25 down. A bezel shrunk to a narrow strip
    // in the middle would miss it.
    EXPECT_TRUE(near(image.pixelColor(button.width() / 4, button.height() / 2), QColor(198, 47, 58), 6));
}

// Besides the identifier, this pins the switch's contract: a click reports the wanted value and
// changes nothing by itself, and setIsOn changes what is shown without reporting a request.
TEST_F(DashboardRowTest, SwitchHeaderSetsAnIdentifierOnlyWhenGivenOne) {
    SettingsSwitchHeader plain("Voice commands", "Use voice commands", std::nullopt);
    EXPECT_TRUE(plain.control().objectName().isEmpty());
    SettingsSwitchHeader named("Voice commands", "Use voice commands", std::string("dashboard.voice_commands"));
    EXPECT_EQ(named.control().objectName(), QStringLiteral("dashboard.voice_commands"));
    // The label is given to screen readers but not drawn beside the switch.
    EXPECT_EQ(named.control().style().voiceOverLabel, std::optional<std::string>("Use voice commands"));
    EXPECT_FALSE(named.control().style().showsLabel);

    std::vector<bool> requested;
    named.setOnChange([&](bool on) { requested.push_back(on); });
    named.setIsOn(false);
    // The switch shows off, so the click asks for on. It stays off until the owner answers with
    // setIsOn.
    named.control().click();
    EXPECT_EQ(requested, std::vector<bool>{true});
    EXPECT_FALSE(named.isOn()) << "the owner decides what the switch shows";
    named.setIsOn(true);
    EXPECT_TRUE(named.isOn());
    EXPECT_EQ(requested.size(), 1u) << "showing a value is no request";
    named.setIsEnabled(false);
    EXPECT_FALSE(named.control().isEnabled());
}

// The loop knows just the names written here, so a symbol newly used on the dashboard has to be
// added by hand.
TEST_F(DashboardRowTest, EverySymbolOfTheDashboardHasAnIcon) {
    for (const char* symbol : {"arrow.down.circle",
                               "arrow.down.circle.fill",
                               "arrow.triangle.2.circlepath",
                               "checkmark",
                               "checkmark.circle.fill",
                               "circle",
                               "doc.on.doc",
                               "exclamationmark.triangle",
                               "exclamationmark.triangle.fill",
                               "folder",
                               "gear",
                               "hand.raised.fill",
                               "mic.fill",
                               "mic.slash.fill",
                               "power",
                               "stop.fill",
                               "text.bubble",
                               "trash",
                               "waveform",
                               "xmark",
                               "xmark.circle"}) {
        EXPECT_FALSE(platform::ui::SystemSymbol::icon(symbol).pixmap(16, 16).isNull()) << symbol;
    }
    // An unknown name gives a null icon, which shows that the check above is able to fail.
    EXPECT_TRUE(platform::ui::SystemSymbol::icon("no.such.symbol").isNull());
}

} // namespace
} // namespace velmora::testing
