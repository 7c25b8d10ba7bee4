#pragma once

// The application's windows over a controller made in a test's own folder,
// on a private X server of 1280 by 800, with English texts and a bridge
// whose language and quit answers the test sets.

#include "Velmora/App/AppModel.h"
#include "Velmora/App/AppShellBridge.h"
#include "Velmora/App/testing/AppModelTestEnvironment.h"
#include "Velmora/App/testing/DictationTestDoubles.h"
#include "Velmora/Localization/L10n.h"
#include "platform/testing/TemporaryDirectory.h"

#include "UiTestSession.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::testing {

inline AppLanguage testLanguage(std::string id, std::string code, std::string name, bool speech) {
    AppLanguage language;
    language.id = std::move(id);
    language.languageCode = std::move(code);
    language.displayName = name;
    language.nativeDisplayName = std::move(name);
    language.supportsSpeechTranscriber = speech;
    return language;
}

// Automatic (named in English, as the controller names it), two languages
// the platform recognizer serves, and one that no recognizer serves.
inline std::vector<AppLanguage> testLanguages() {
    AppLanguage automatic = AppLanguage::automatic();
    automatic.displayName = automatic.nativeDisplayName =
        L10n::string("language.automatic", InterfaceLanguage::english);
    return {automatic, testLanguage("en-US", "en", "English (United States)", true),
            testLanguage("pt-BR", "pt", "Portuguese (Brazil)", true),
            testLanguage("qaa-QM", "qaa", "Unserved Language", false)};
}

class AppShellTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        UiTestSession::screen() = "1280x800x24";
        UiTestSession::shared();
    }

    void SetUp() override {
        L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER);
        environment.defaults().set(std::string("en"), "interfaceLanguage");
        model = std::make_unique<AppModel>(environment.make());
        model->setAvailableLanguages(testLanguages());
        // A toggle shortcut whose presses reach the program, as on a desktop
        // that lets it have its keys.
        model->installHotKeyDriver(HotKeySlot::toggle,
                                   std::make_shared<FakeHotKeyDriver>(GlobalHotKeyTrigger::leftOption));
        model->setToggleHotKeyIsEnabled(true);
        model->setToggleHotKeyIsAvailable(true);
        bridge = AppShellBridge::live();
        bridge.languageSections = [](const AppModel& model) {
            std::vector<AppLanguageSection> sections{{"automatic", "Automatic", {model.availableLanguages()[0]}},
                                                     {"all", "All Languages", {}}};
            for (std::size_t i = 1; i < model.availableLanguages().size(); ++i) {
                sections[1].languages.push_back(model.availableLanguages()[i]);
            }
            return sections;
        };
        bridge.activeRecordingLanguageIdentifier = [this](const AppModel&) { return activeRecordingLanguage; };
        bridge.setActiveRecordingLanguageIdentifier = [this](AppModel&, const std::string& identifier) {
            recordingLanguageRequests.push_back(identifier);
            return true;
        };
        bridge.setLanguageIdentifier = [this](AppModel&, const std::string& identifier) {
            dictationLanguageRequests.push_back(identifier);
        };
    }

    platform::testing::TemporaryDirectory folder;
    AppModelTestEnvironment environment{folder.path()};
    std::unique_ptr<AppModel> model;
    AppShellBridge bridge;
    std::string activeRecordingLanguage{AppLanguage::automaticIdentifier};
    std::vector<std::string> recordingLanguageRequests;
    std::vector<std::string> dictationLanguageRequests;
};

} // namespace velmora::testing
