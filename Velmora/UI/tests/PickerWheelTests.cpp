#include "DashboardTestSupport.h"

#include "Velmora/Shell/OnboardingSpeechSetupClient.h"
#include "Velmora/Shell/OnboardingState.h"
#include "Velmora/Shell/testing/FakeOnboardingPermissionClient.h"
#include "Velmora/UI/DashboardDictationSettings.h"
#include "Velmora/UI/HotKeyBindingRow.h"
#include "Velmora/UI/OnboardingView.h"
#include "Velmora/UI/WheelGestureLatch.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace velmora::testing {
namespace {

// Counts the wheel events that reach a page's scroll area.
class WheelCounter final : public QObject {
public:
    int wheels = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Wheel) ++wheels;
        return false;
    }
};

// The pickers of the dashboard and of the guide's first page in windows of
// their own on the test's X server, turned and clicked through XTest as a
// user's mouse does.
class PickerWheelTest : public DashboardTest {
protected:
    PickerWheelTest() {
        makeQuiet();
        german = AppLanguage{"de-DE", "de", "German", "Deutsch", true, false};
        operations.languages = {model->automaticLanguage(), german};
        model->setAvailableLanguages(operations.languages);
        guideState = std::make_unique<OnboardingState>(
            InterfaceLanguage::english, std::make_shared<FakeOnboardingPermissionClient>(),
            std::make_shared<NoOpOnboardingSpeechSetupClient>(),
            [this](InterfaceLanguage language) { guideLanguages.push_back(language); }, [](bool) {}, [] {}, [] {},
            [](std::chrono::milliseconds, std::function<void()>) {});
    }

    ~PickerWheelTest() override {
        guide.reset();
        QApplication::processEvents();
    }

    const platform::testing::XvfbTestServer& display() { return UiTestSession::shared().xvfb; }

    QPoint centreOf(const QWidget& widget) { return widget.mapToGlobal(widget.rect().center()); }

    // One notch of the wheel over `widget`, towards the end the page can
    // still go to.
    void turnWheelOver(const QWidget& widget, const QScrollBar& bar) {
        const QPoint at = centreOf(widget);
        display().movePointer(at.x(), at.y());
        processEventsFor(50);
        display().click(bar.value() < bar.maximum() ? 5 : 4);
    }

    // Opens the picker with a click and clicks its entry `index` in the list
    // that drops down.
    bool clickAndChoose(QComboBox& picker, int index) {
        const QPoint at = centreOf(picker);
        display().movePointer(at.x(), at.y());
        processEventsFor(50);
        display().click(1);
        // A choice that relabels the page may take the picker with it.
        QPointer<QAbstractItemView> list = picker.view();
        if (!waitUntil([&] { return list->isVisible() && list->window()->isVisible(); })) return false;
        // The list settles where it drops down before it takes a click.
        processEventsFor(200);
        list->scrollTo(list->model()->index(index, 0));
        processEventsFor(50);
        const QRect entry = list->visualRect(list->model()->index(index, 0));
        const QPoint target = list->viewport()->mapToGlobal(entry.center());
        display().movePointer(target.x(), target.y());
        processEventsFor(50);
        display().click(1);
        return waitUntil([&] { return !list || !list->isVisible(); });
    }

    AppLanguage german;
    std::unique_ptr<OnboardingState> guideState;
    std::unique_ptr<OnboardingView> guide;
    std::vector<InterfaceLanguage> guideLanguages;
};

// Every picker a user meets on the dashboard and the guide: a notch of the
// wheel over it before the user focused it goes to the page, which scrolls
// where it can, and leaves what is stored; a click and a choice in its list
// still store the choice.
TEST_F(PickerWheelTest, AWheelOverAnUnfocusedPickerScrollsThePageAndAClickStillChooses) {
    DashboardView& view = dashboard();
    view.resize(720, 420);
    ASSERT_TRUE(showActive(view));
    auto* page = view.findChild<QScrollArea*>();
    ASSERT_NE(page, nullptr);
    DashboardDictationSettings& card = view.dictationSettings();
    const int germanIndex = static_cast<int>(
        std::find(allInterfaceLanguages.begin(), allInterfaceLanguages.end(), InterfaceLanguage::german) -
        allInterfaceLanguages.begin());
    const int leftShiftEntry = 2 + static_cast<int>(GlobalHotKeyTrigger::leftShift);

    struct Picker {
        const char* name;
        std::function<QComboBox&()> picker;
        std::function<std::string()> stored;
        int choice;
        std::string chosen;
    };
    const auto selection = [this](HotKeySlot slot) {
        std::string found = "none";
        for (const auto& [trigger, chosenSlot] : operations.selections) {
            if (chosenSlot == slot) found = trigger ? std::string(rawValue(*trigger)) : "off";
        }
        return found;
    };
    const Picker dashboardPickers[] = {
        {"dictation language", [&]() -> QComboBox& { return card.languagePicker(); },
         [&] { return model->languageIdentifier(); }, 1, "de-DE"},
        {"toggle shortcut", [&]() -> QComboBox& { return card.toggleRow().picker(); },
         [&] { return selection(HotKeySlot::toggle); }, leftShiftEntry, "leftShift"},
        {"hold shortcut", [&]() -> QComboBox& { return card.holdRow().picker(); },
         [&] { return selection(HotKeySlot::pushToTalk); }, 0, "off"},
        // Last: the choice relabels the whole card.
        {"interface language", [&]() -> QComboBox& { return card.interfaceLanguagePicker(); },
         [&] { return std::string(rawValue(model->interfaceLanguage())); }, germanIndex, "de"},
    };
    for (const Picker& item : dashboardPickers) {
        SCOPED_TRACE(item.name);
        QComboBox& picker = item.picker();
        ASSERT_FALSE(picker.hasFocus());
        page->ensureWidgetVisible(&picker, 0, 60);
        processEventsFor(50);
        QScrollBar& bar = *page->verticalScrollBar();
        ASSERT_GT(bar.maximum(), 0) << "the page has nothing to scroll";
        const int scrolled = bar.value();
        const int index = picker.currentIndex();
        const std::string before = item.stored();
        turnWheelOver(picker, bar);
        EXPECT_TRUE(waitUntil([&] { return bar.value() != scrolled; })) << "the page did not scroll";
        processEventsFor(100);
        EXPECT_EQ(item.stored(), before);
        EXPECT_EQ(picker.currentIndex(), index);
        EXPECT_FALSE(picker.hasFocus()) << "the wheel gave the picker the focus";

        page->ensureWidgetVisible(&picker, 0, 60);
        processEventsFor(50);
        ASSERT_TRUE(clickAndChoose(picker, item.choice));
        EXPECT_TRUE(waitUntil([&] { return item.stored() == item.chosen; })) << item.stored();
    }
    view.hide();

    // The guide's first page.
    guide = std::make_unique<OnboardingView>(*guideState);
    ASSERT_TRUE(showActive(*guide));
    auto* guidePage = guide->findChild<QScrollArea*>(QStringLiteral("onboarding.scroll"));
    auto* languagePicker = guide->findChild<QComboBox*>(QStringLiteral("onboarding.interface_language"));
    ASSERT_NE(guidePage, nullptr);
    ASSERT_NE(languagePicker, nullptr);
    WheelCounter reached;
    guidePage->viewport()->installEventFilter(&reached);
    const int index = languagePicker->currentIndex();
    turnWheelOver(*languagePicker, *guidePage->verticalScrollBar());
    EXPECT_TRUE(waitUntil([&] { return reached.wheels > 0; })) << "the wheel never reached the page";
    processEventsFor(100);
    EXPECT_EQ(guideState->interfaceLanguage(), InterfaceLanguage::english);
    EXPECT_EQ(languagePicker->currentIndex(), index);
    EXPECT_TRUE(guideLanguages.empty());
    ASSERT_TRUE(clickAndChoose(*languagePicker, germanIndex));
    EXPECT_TRUE(waitUntil([&] { return guideState->interfaceLanguage() == InterfaceLanguage::german; }));
    EXPECT_EQ(guideLanguages, std::vector<InterfaceLanguage>{InterfaceLanguage::german});
}

// Focused by a click, the picker is the user's: the wheel steps through its
// entries there, as a picker's wheel always does.
TEST_F(PickerWheelTest, AFocusedPickerTakesTheWheel) {
    DashboardView& view = dashboard();
    view.resize(720, 420);
    ASSERT_TRUE(showActive(view));
    auto* page = view.findChild<QScrollArea*>();
    ASSERT_NE(page, nullptr);
    QComboBox& picker = view.dictationSettings().languagePicker();
    page->ensureWidgetVisible(&picker, 0, 60);
    processEventsFor(50);
    picker.setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(waitUntil([&] { return picker.hasFocus(); }));
    const int scrolled = page->verticalScrollBar()->value();
    const QPoint at = centreOf(picker);
    display().movePointer(at.x(), at.y());
    processEventsFor(50);
    // Towards the second entry.
    display().click(5);
    EXPECT_TRUE(waitUntil([&] { return model->languageIdentifier() == "de-DE"; })) << model->languageIdentifier();
    EXPECT_EQ(page->verticalScrollBar()->value(), scrolled);
}

// How the user gave a dashboard picker the keyboard focus before going on
// to scroll the page.
struct FocusedPickerCase {
    const char* name;
    enum class Picker { dictationLanguage, toggleShortcut } picker;
    enum class Focus { clickAndChoose, tab } focus;
    // The entry a click chooses.
    int choice = 0;
};

void PrintTo(const FocusedPickerCase& row, std::ostream* out) {
    *out << row.name;
}

class FocusedPickerWheelTest : public PickerWheelTest, public ::testing::WithParamInterface<FocusedPickerCase> {
protected:
    QComboBox& pickerOf(FocusedPickerCase::Picker which) {
        DashboardDictationSettings& card = dashboard().dictationSettings();
        return which == FocusedPickerCase::Picker::dictationLanguage ? card.languagePicker()
                                                                     : card.toggleRow().picker();
    }

    // What the dashboard stored or asked the controller to store.
    std::string storedOf(FocusedPickerCase::Picker which) {
        if (which == FocusedPickerCase::Picker::dictationLanguage) return model->languageIdentifier();
        std::string chosen = "unchanged";
        for (const auto& [trigger, slot] : operations.selections) {
            if (slot == HotKeySlot::toggle) chosen = trigger ? std::string(rawValue(*trigger)) : "off";
        }
        return chosen;
    }

    // Tab from wherever the focus is until it reaches `target`.
    bool tabTo(QWidget& target) {
        for (int press = 0; press < 80 && !target.hasFocus(); ++press) {
            QWidget* before = QApplication::focusWidget();
            display().sendKey("Tab", true);
            display().sendKey("Tab", false);
            if (!waitUntil([&] { return QApplication::focusWidget() != before; })) return false;
        }
        return target.hasFocus();
    }
};

// A picker keeps the keyboard focus after a click or Tab reached it; the
// page that the user then scrolls from above it keeps the turn of the wheel
// it began, also while its scroll carries the picker under the pointer and
// past it, and nothing stored changes.
TEST_P(FocusedPickerWheelTest, ThePageKeepsTheWheelItsScrollBringsAFocusedPickerUnder) {
    const FocusedPickerCase& row = GetParam();
    DashboardView& view = dashboard();
    view.resize(720, 420);
    ASSERT_TRUE(showActive(view));
    auto* page = view.findChild<QScrollArea*>();
    ASSERT_NE(page, nullptr);
    QScrollBar& bar = *page->verticalScrollBar();
    QComboBox& picker = pickerOf(row.picker);

    if (row.focus == FocusedPickerCase::Focus::clickAndChoose) {
        page->ensureWidgetVisible(&picker, 0, 60);
        processEventsFor(50);
        ASSERT_TRUE(clickAndChoose(picker, row.choice));
    } else {
        ASSERT_TRUE(tabTo(picker));
    }
    ASSERT_TRUE(waitUntil([&] { return picker.hasFocus(); })) << "the picker did not keep the focus";
    const std::string stored = storedOf(row.picker);
    const int index = picker.currentIndex();

    // The picker low on the page, the pointer a whole number of notches
    // above it (some 130 px), so that the scroll stops the picker right
    // under the pointer on its way up.
    const int notch = std::min(QApplication::wheelScrollLines() * bar.singleStep(), bar.pageStep());
    ASSERT_GT(notch, 0);
    const int notchesToThePicker = (130 + notch - 1) / notch;
    const int above = notchesToThePicker * notch;
    QWidget& viewport = *page->viewport();
    const int pickerOnPage = picker.mapTo(page->widget(), picker.rect().center()).y();
    bar.setValue(pickerOnPage - (viewport.height() - picker.height()));
    processEventsFor(50);
    const QPoint pickerCentre = picker.mapTo(&viewport, picker.rect().center());
    ASSERT_GE(pickerCentre.y() - above, 0) << "the page shows too little above the picker";
    const int notches = notchesToThePicker + 4;
    const int start = bar.value();
    ASSERT_GE(bar.maximum() - start, notches * notch) << "the page cannot scroll past the picker";
    const QPoint pointer = viewport.mapToGlobal(QPoint(pickerCentre.x(), pickerCentre.y() - above));
    display().movePointer(pointer.x(), pointer.y());
    processEventsFor(50);
    ASSERT_FALSE(picker.rect().contains(picker.mapFromGlobal(pointer)));

    display().click(5, notches);
    EXPECT_TRUE(waitUntil([&] { return bar.value() == start + notches * notch; }))
        << "the page stopped at " << bar.value() - start << " px of " << notches * notch;
    processEventsFor(100);
    EXPECT_EQ(storedOf(row.picker), stored);
    EXPECT_EQ(picker.currentIndex(), index);
    EXPECT_TRUE(picker.hasFocus());

    // A turn begun over the picker, once the page's has ended, is the user's.
    page->ensureWidgetVisible(&picker, 0, 60);
    processEventsFor(50);
    const QPoint over = centreOf(picker);
    display().movePointer(over.x(), over.y());
    std::this_thread::sleep_for(WheelGestureConstants::gestureGap + std::chrono::milliseconds(100));
    const int scrolled = bar.value();
    display().click(5);
    EXPECT_TRUE(waitUntil([&] { return picker.currentIndex() == index + 1; })) << picker.currentIndex();
    EXPECT_EQ(bar.value(), scrolled);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FocusedPickerWheelTest,
    ::testing::Values(FocusedPickerCase{"chosen with a click, then the wheel over the page from above it",
                                        FocusedPickerCase::Picker::dictationLanguage,
                                        FocusedPickerCase::Focus::clickAndChoose, 0},
                      FocusedPickerCase{"Tab focus, then the page's wheel", FocusedPickerCase::Picker::toggleShortcut,
                                        FocusedPickerCase::Focus::tab}),
    [](const ::testing::TestParamInfo<FocusedPickerCase>& info) {
        return info.param.focus == FocusedPickerCase::Focus::clickAndChoose ? std::string("ChosenWithAClick")
                                                                            : std::string("TabFocus");
    });

} // namespace
} // namespace velmora::testing
