#include "Velmora/App/AppShellBridge.h"

#include "Velmora/App/AppModel.h"
#include "Velmora/HUD/RecordingHUDController.h"
#include "Velmora/Languages/AppleLanguageCatalog.h"

namespace velmora {

std::optional<AppLanguage> AppShellBridge::activeRecordingLanguage(const AppModel& model) const {
    const std::string identifier = activeRecordingLanguageIdentifier(model);
    for (const AppLanguage& language : model.availableLanguages()) {
        if (language.id == identifier) return language;
    }
    return std::nullopt;
}

AppShellBridge& AppShellBridge::shared() {
    static AppShellBridge bridge = live();
    return bridge;
}

AppShellBridge AppShellBridge::live() {
    AppShellBridge bridge;
    bridge.languageSections = [](const AppModel& model) {
        const auto& preferred = model.environment().preferredLanguages;
        return AppleLanguageCatalog::makeSections(model.availableLanguages(),
                                                  preferred ? preferred() : std::vector<std::string>{});
    };
    bridge.selectableLanguages = [](const AppModel& model) { return model.availableLanguages(); };
    bridge.activeRecordingLanguageIdentifier = [](const AppModel& model) { return model.languageIdentifier(); };
    // The controller keeps one language per recording; a switch in the middle
    // of a recording is refused and the panel keeps its check mark.
    bridge.setActiveRecordingLanguageIdentifier = [](AppModel&, const std::string&) { return false; };
    bridge.setLanguageIdentifier = [](AppModel& model, const std::string& identifier) {
        model.setLanguageIdentifier(identifier);
    };
    bridge.startRuntime = [](AppModel& model) {
        model.startHotKeyEventPipeline();
        model.setHUDController(std::make_shared<RecordingHUDController>(model));
    };
    bridge.prepareForTermination = [](AppModel& model, std::function<void(bool)> done) {
        model.audioLevelMeter().setLevel(0);
        done(true);
    };
    bridge.scheduleDashboardPermissionRefresh = [](AppModel& model) {
        const PermissionSnapshot snapshot = model.readPermissionSnapshot();
        model.setIsAccessibilityTrusted(snapshot.accessibility);
        model.setIsInputMonitoringGranted(snapshot.inputMonitoring);
        model.setMicrophoneAuthorization(snapshot.microphone);
    };
    return bridge;
}

} // namespace velmora
