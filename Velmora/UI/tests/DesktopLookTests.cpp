// What a new user sees, window by window, in English and in German: the
// dashboard, every step of the first-run guide, the tray menu and the
// recording panel, built as the program builds them over a controller in a
// folder of the test's own, on a private X server with the desktop's stock
// icon theme. Every place that shows a symbol must draw a picture (not
// nothing, not the theme's missing-image picture), and no visible text may
// name another platform, its key symbols, or be written in the other
// language. The screenshots stay in the test's output folder.
#include "DashboardTestSupport.h"
#include "UiTestSession.h"

#include "Velmora/App/AppModel.h"
#include "Velmora/App/AppShellBridge.h"
#include "Velmora/App/testing/AppModelTestEnvironment.h"
#include "Velmora/HUD/NonactivatingRecordingHUDPanel.h"
#include "Velmora/HUD/RecordingHUDController.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/Shell/LaunchAtLoginSettings.h"
#include "Velmora/Shell/OnboardingState.h"
#include "Velmora/Shell/testing/FakeOnboardingPermissionClient.h"
#include "Velmora/System/LaunchAtLoginController.h"
#include "Velmora/UI/AppModelOnboardingOperations.h"
#include "Velmora/UI/ApplicationDashboardContent.h"
#include "Velmora/UI/DashboardView.h"
#include "Velmora/UI/OnboardingView.h"
#include "Velmora/UI/OnboardingWindowController.h"
#include "Velmora/UI/RecordingHUDView.h"
#include "Velmora/UI/SymbolLabel.h"
#include "Velmora/UI/VelmoraMenuBarController.h"
#include "Velmora/UI/VelmoraSymbol.h"
#include "Velmora/tests/OtherPlatformNames.h"
#include "platform/foundation/StringsTable.h"
#include "platform/testing/TestFiles.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

// Reads the built file directly, for example en.lproj/Localizable.strings, instead of asking L10n,
// so the tables of both languages can be held side by side.
std::map<std::string, std::string, std::less<>> shippedTable(std::string_view code) {
    return platform::foundation::parseStringsTable(platform::testing::readFile(
        fs::path(VELMORA_BUILT_RESOURCE_FOLDER) / (std::string(code) + ".lproj") / "Localizable.strings"));
}

// Whether a picture shows anything: a few pixels that are not transparent
// and differ from its corner.
bool showsSomething(const QImage& picture) {
    // An empty picture has no corner to read, so it is answered before any pixel is touched.
    if (picture.isNull()) return false;
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    // The corner stands for the background. A picture filled with one opaque colour therefore
    // counts as showing nothing, because no pixel differs from it.
    const QColor corner = argb.pixelColor(0, 0);
    int marked = 0;
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QColor pixel = argb.pixelColor(x, y);
            // Nearly transparent pixels are skipped, so a faint edge alone is not taken for a
            // drawing.
            if (pixel.alpha() < 40) continue;
            if (!near(pixel, corner, 40)) ++marked;
        }
    }
    return marked >= 4;
}

// Whether a picture is the icon theme's picture of a missing image, drawn
// at the same size.
bool isMissingImagePicture(const QImage& picture) {
    // Without such a picture in the theme there is nothing to compare with, and an empty picture
    // is already caught by showsSomething.
    if (picture.isNull() || !QIcon::hasThemeIcon(QStringLiteral("image-missing"))) return false;
    // An icon may hand back a pixmap of another size than the one asked for. Scaling it to the
    // size of the picture keeps the loop below inside both images.
    const QImage missing = QIcon::fromTheme(QStringLiteral("image-missing"))
                               .pixmap(picture.size())
                               .toImage()
                               .convertToFormat(QImage::Format_ARGB32)
                               .scaled(picture.size());
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    int differing = 0;
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            // A small difference in colour is allowed, so that smoothing at the edges does not
            // make two equal pictures look different.
            if (!near(argb.pixelColor(x, y), missing.pixelColor(x, y), 24)) ++differing;
        }
    }
    // Fewer than a twentieth of the pixels may differ. For 16 by 16 pixels that is 256 / 20, which
    // is 12 in whole numbers, so up to 11 differing pixels still count as the same picture.
    return differing < argb.width() * argb.height() / 20;
}

// Each test runs once per interface language. The fixture holds a model of its own and the checks
// that walk through windows and menus; the tests only bring a window into a state and hand it
// over.
class DesktopLookTest : public ::testing::TestWithParam<InterfaceLanguage> {
protected:
    static void SetUpTestSuite() {
        // The screen is described before the session is asked for, so that the session can take it
        // into account. This runs once for the whole suite, not for each test.
        UiTestSession::screen() = "1280x800x24";
        UiTestSession::shared();
    }

    void SetUp() override {
        // The resource folder and the language are both set before the model is made, so nothing
        // built on the model starts out with texts in another language.
        L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER);
        // The value comes first and the key second.
        environment.defaults().set(std::string(rawValue(language())), "interfaceLanguage");
        model = std::make_unique<AppModel>(environment.make());
        // A new user's history, listed at once.
        model->setHistoryIsListed(true);
        loginController = std::make_unique<LaunchAtLoginController>(loginService);
        launchAtLogin = std::make_unique<LaunchAtLoginSettings>(*loginController, environment.sharedDefaults());
        model->setToggleHotKeyIsEnabled(true);
        model->setPushToTalkHotKeyIsEnabled(true);

        const auto english = shippedTable("en");
        const auto german = shippedTable("de");
        // Texts that only the other language's table holds.
        const auto& own = language() == InterfaceLanguage::german ? german : english;
        const auto& other = language() == InterfaceLanguage::german ? english : german;
        // A key counts only when both tables have it with different texts. A word spelled alike in
        // English and German would otherwise be reported as belonging to the other language.
        for (const auto& [key, text] : other) {
            const auto mine = own.find(key);
            if (mine != own.end() && mine->second != text) otherLanguageTexts.insert(text);
        }
    }

    InterfaceLanguage language() const { return GetParam(); }
    std::string code() const { return std::string(rawValue(language())); }

    static fs::path outputFile(const std::string& name) {
        const fs::path folder = VELMORA_DESKTOP_LOOK_FOLDER;
        fs::create_directories(folder);
        return folder / name;
    }

    void saveScreenshot(QWidget& window, const std::string& name) {
        // The language code is part of the file name, so the second run does not overwrite the
        // pictures of the first. A picture that cannot be saved fails the test but does not stop
        // the checks after it.
        const fs::path file = outputFile(name + "-" + code() + ".png");
        EXPECT_TRUE(window.grab().save(QString::fromStdString(file.string()), "PNG")) << file;
    }

    // Every symbol place of a shown window and its visible texts.
    void checkWindow(QWidget& window, const std::string& what) {
        // findChildren returns only what lies below the window, so the window itself is put in by
        // hand to have its accessible name checked too.
        std::vector<QWidget*> widgets{&window};
        for (QWidget* child : window.findChildren<QWidget*>()) {
            // Hidden children are left out: a panel for another state may lack its symbol or text
            // as long as nobody sees it.
            if (child->isVisibleTo(&window)) widgets.push_back(child);
        }
        for (QWidget* widget : widgets) {
            // Controls of their own draw their texts; what a reader hears
            // is what they show.
            checkText(widget->accessibleName(), what);
            // Only the first matching branch runs for a widget, so a special class has to be asked
            // for before any more general class it derives from.
            if (auto* label = dynamic_cast<SymbolLabel*>(widget)) {
                // A label without a symbol name is meant to show text alone, so an empty picture
                // is no error there.
                if (label->symbolName().empty()) continue;
                checkPicture(label->iconLabel().pixmap().toImage(),
                             what + ": the symbol " + label->symbolName() + " of \"" + label->text() + "\"");
            } else if (auto* view = dynamic_cast<VelmoraSymbolView*>(widget)) {
                // This widget paints its symbol itself and has no pixmap to ask for, so it is
                // drawn on its own and the result is examined.
                checkPicture(renderAlone(*view), what + ": the symbol " + view->name());
            } else if (auto* button = dynamic_cast<QAbstractButton*>(widget)) {
                checkText(button->text(), what);
                // A button need not have an icon, but one that is set has to draw something at the
                // size the button uses.
                if (!button->icon().isNull())
                    checkPicture(button->icon().pixmap(button->iconSize()).toImage(),
                                 what + ": the icon of the button \"" + button->text().toStdString() + "\"");
            } else if (auto* label = dynamic_cast<QLabel*>(widget)) {
                checkText(label->text(), what);
                if (!label->pixmap().isNull()) checkPicture(label->pixmap().toImage(), what + ": a picture");
            } else if (auto* picker = dynamic_cast<QComboBox*>(widget)) {
                // Goes through the whole list, since the choices that are not selected appear only
                // once the list is opened.
                for (int item = 0; item < picker->count(); ++item) checkText(picker->itemText(item), what);
            } else if (auto* field = dynamic_cast<QLineEdit*>(widget)) {
                // Only the placeholder is the program's own wording; what stands in the field is
                // the user's and may be in any language.
                checkText(field->placeholderText(), what);
            }
        }
    }

    // The items of the tray menu itself carry symbols; those of its
    // language list are names alone.
    void checkMenu(QMenu& menu, const std::string& what, bool itemsHaveSymbols) {
        for (QAction* action : menu.actions()) {
            if (action->isSeparator()) continue;
            checkText(action->text(), what);
            if (itemsHaveSymbols) {
                const std::string item = what + ": the item \"" + action->text().toStdString() + "\"";
                // In the tray menu itself a missing icon is an error, unlike on a button, where it
                // is simply passed over.
                EXPECT_FALSE(action->icon().isNull()) << item;
                checkPicture(action->icon().pixmap(QSize(16, 16)).toImage(), item);
            }
            // Submenus are followed to any depth, and from the first level down their items are
            // checked for text only.
            if (action->menu()) checkMenu(*action->menu(), what, false);
        }
    }

    void checkPicture(const QImage& picture, const std::string& what) {
        // Counts the pictures looked at, not those that passed. The tests compare the count with a
        // minimum, so a walk that finds no symbols cannot pass unnoticed.
        ++pictures;
        EXPECT_TRUE(showsSomething(picture)) << what << " draws nothing";
        EXPECT_FALSE(isMissingImagePicture(picture)) << what << " is the missing-image picture";
    }

    void checkText(const QString& shown, const std::string& what) {
        const std::string text = shown.toStdString();
        // Many widgets have no accessible name or text, so empty strings are neither checked nor
        // counted.
        if (text.empty()) return;
        ++texts;
        EXPECT_TRUE(otherPlatformNamesIn(text).empty())
            << what << ": \"" << text << "\" names " << ::testing::PrintToString(otherPlatformNamesIn(text));
        EXPECT_FALSE(otherLanguageTexts.contains(text)) << what << ": \"" << text << "\" is in the other language";
    }

    // The order of the members matters: the environment is built in this folder, and the later
    // members refer to earlier ones. Destruction runs the other way round, so the settings go
    // before their controller and the model before its environment.
    platform::testing::TemporaryDirectory folder;
    AppModelTestEnvironment environment{folder.path()};
    std::unique_ptr<AppModel> model;
    std::shared_ptr<ScriptedLoginItemService> loginService = std::make_shared<ScriptedLoginItemService>();
    std::unique_ptr<LaunchAtLoginController> loginController;
    std::unique_ptr<LaunchAtLoginSettings> launchAtLogin;
    std::set<std::string> otherLanguageTexts;
    // GoogleTest builds a new fixture for each test, so both counters start at zero for each test
    // and language.
    int pictures = 0;
    int texts = 0;
};

TEST_P(DesktopLookTest, TheDashboard) {
    // A first launch: nothing allowed yet, the speech model still to fetch.
    model->setMicrophoneAuthorization(platform::system::AuthorizationStatus::notDetermined);
    model->setIsAccessibilityTrusted(false);
    model->setLocalSpeechSetupPhase(LocalSpeechSetupPhase::needsDownload);
    // Built only after the model is in its first-launch state, so the window shows that state from
    // the start.
    ApplicationDashboardContent window(*model, *launchAtLogin);
    // Tall enough to give a long dashboard room in one screenshot.
    window.resize(700, 1800);
    ASSERT_TRUE(showActive(window));
    processEventsFor(100);
    saveScreenshot(window, "dashboard");
    checkWindow(window, "dashboard");
    // The logo is asked for by name, so it is checked even if the general walk were to pass it by.
    checkPicture(window.dashboard().iconLabel().pixmap().toImage(), "the dashboard's logo");
    // These minimums make sure the walk really went through a filled dashboard; an almost empty
    // window would otherwise pass all the checks.
    EXPECT_GT(pictures, 5);
    EXPECT_GT(texts, 30);
}

TEST_P(DesktopLookTest, EveryStepOfTheFirstRunGuide) {
    AppModelOnboardingOperations operations(*model, launchAtLogin.get());
    auto permissions = std::make_shared<FakeOnboardingPermissionClient>();
    OnboardingWindowController controller(*model, operations, permissions, nullptr, environment.sharedDefaults(),
                                          [] {});
    controller.present();
    QWidget* window = controller.window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
    // Gives each step its name for the files. A step missing from this map makes at() throw below,
    // so a new step cannot go through without a name.
    const std::map<OnboardingStep, std::string> names{{OnboardingStep::welcome, "welcome"},
                                                      {OnboardingStep::microphone, "microphone"},
                                                      {OnboardingStep::accessibility, "accessibility"},
                                                      {OnboardingStep::ready, "ready"},
                                                      {OnboardingStep::tryIt, "try-it"}};
    // The guide is only moved forwards, so the list has to name the steps in the order in which
    // the guide visits them.
    for (OnboardingStep step : allOnboardingSteps) {
        while (controller.state().step() != step) controller.state().goForward();
        // Carries out pending deleteLater calls explicitly, as ordinary event processing does not
        // always do so outside a running event loop. Widgets of the step just left could otherwise
        // still be found and checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        processEventsFor(100);
        const std::string name = "onboarding-" + names.at(step);
        saveScreenshot(*window, name);
        // The counter runs on over all the steps, so the number before each one is kept to show
        // that this step added at least one symbol of its own.
        const int before = pictures;
        checkWindow(*window, name);
        EXPECT_GT(pictures, before) << name << " shows no symbol at all";
    }
}

TEST_P(DesktopLookTest, TheTrayMenu) {
    AppShellBridge bridge = AppShellBridge::live();
    VelmoraMenuBarController tray(bridge);
    tray.start(*model);
    tray.rebuildMenu();
    // popup() returns at once, whereas exec() would wait for the menu to close and hold up the
    // test.
    tray.menu().popup(QPoint(900, 40));
    ASSERT_TRUE(waitUntil([&] { return tray.menu().isVisible(); }));
    processEventsFor(100);
    saveScreenshot(tray.menu(), "tray-menu");
    checkMenu(tray.menu(), "tray menu", true);
    tray.menu().close();
}

TEST_P(DesktopLookTest, TheRecordingPanel) {
    AppShellBridge bridge = AppShellBridge::live();
    RecordingHUDController controller(*model, bridge);
    const std::vector<std::pair<DictationPhase, std::string>> phases{{DictationPhase::recording, "recording"},
                                                                     {DictationPhase::transcribing, "transcribing"},
                                                                     {DictationPhase::inserting, "inserting"},
                                                                     {DictationPhase::delivered, "delivered"},
                                                                     {DictationPhase::cancelled, "cancelled"}};
    for (const auto& [phase, name] : phases) {
        // The phase is set before the panel is shown, so the panel opens with the content of that
        // phase. The same controller goes through all five in turn.
        model->setPhase(phase);
        controller.show();
        ASSERT_TRUE(waitUntil([&] { return controller.panel().isVisible(); })) << name;
        processEventsFor(100);
        saveScreenshot(controller.panel(), "hud-" + name);
        // Checks the name of the symbol as well as its picture, so a failure tells an unknown name
        // from a known symbol that draws nothing.
        EXPECT_TRUE(VelmoraSymbol::isKnown(controller.view().symbol())) << name << ": " << controller.view().symbol();
        checkWindow(controller.panel(), "recording panel, " + name);
        // The title is taken from the view itself, so it is checked even where no label inside the
        // panel carries it.
        checkText(QString::fromStdString(controller.view().title()), "recording panel, " + name);
    }
    // Takes the panel off the screen without delay, so it is gone before the controller is
    // destroyed.
    controller.hideImmediately();
}

// The last argument names each run after its language instead of a number, so a failure shows at
// once which one it concerns.
INSTANTIATE_TEST_SUITE_P(EnglishAndGerman, DesktopLookTest,
                         ::testing::Values(InterfaceLanguage::english, InterfaceLanguage::german),
                         [](const auto& info) { return std::string(rawValue(info.param)); });

} // namespace
} // namespace velmora::testing
