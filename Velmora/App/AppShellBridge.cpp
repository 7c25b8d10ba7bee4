/*
 * Binds each entry of the table to the AppModel operation it forwards to, and keeps one table for
 * the whole process. Callers reach a controller through shared(), whose table live() fills on
 * first use; the entries hold no model, so each call names the one it acts on. The language lookup
 * goes through the table's own entries, so a replaced entry changes its result too.
 */
#include "Velmora/App/AppShellBridge.h"

#include "Velmora/App/AppModel.h"

namespace velmora {

// Needs both the identifier entry and the selectable list entry set, since calling an empty
// std::function throws. An identifier that the list lacks gives nullopt.
std::optional<AppLanguage> AppShellBridge::activeRecordingLanguage(const AppModel& model) const {
    const std::string identifier = activeRecordingLanguageIdentifier(model);
    // The automatic choice is offered first, though the catalog lacks it.
    for (const AppLanguage& language : selectableLanguages(model)) {
        if (language.id == identifier) return language;
    }
    return std::nullopt;
}

AppShellBridge& AppShellBridge::shared() {
    // Handed out by mutable reference: an entry replaced here stays replaced for later callers,
    // while live() still gives a fresh table.
    static AppShellBridge bridge = live();
    return bridge;
}

AppShellBridge AppShellBridge::live() {
    AppShellBridge bridge;
    bridge.languageSections = [](const AppModel& model) { return model.languageSections(); };
    bridge.selectableLanguages = [](const AppModel& model) { return model.selectableLanguages(); };
    bridge.activeRecordingLanguageIdentifier = [](const AppModel& model) {
        return model.activeRecordingLanguageIdentifier();
    };
    bridge.setActiveRecordingLanguageIdentifier = [](AppModel& model, const std::string& identifier) {
        return model.setActiveRecordingLanguageIdentifier(identifier);
    };
    bridge.setLanguageIdentifier = [](AppModel& model, const std::string& identifier) {
        model.setLanguageIdentifier(identifier);
    };
    bridge.toggleDictation = [](AppModel& model) { model.toggleDictation(std::nullopt); };
    bridge.startRuntime = [](AppModel& model) { model.startRuntime(); };
    bridge.prepareForTermination = [](AppModel& model, std::function<void(bool)> done) {
        model.prepareForTermination(std::move(done));
    };
    bridge.scheduleDashboardPermissionRefresh = [](AppModel& model) { model.scheduleDashboardPermissionRefresh(); };
    return bridge;
}

} // namespace velmora
