#pragma once

#include "Velmora/Languages/AppLanguage.h"
#include "Velmora/Languages/AppLanguageSection.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

class AppModel;

// The controller operations that the windows, the tray and the application
// entry call, in one replaceable table: each entry is bound to the
// controller's own operation, and a test of a window alone puts a probe in
// its place. Main thread only.
struct AppShellBridge {
    // The dictation languages in their titled groups, and the flat list the
    // tray offers.
    std::function<std::vector<AppLanguageSection>(const AppModel&)> languageSections;
    std::function<std::vector<AppLanguage>(const AppModel&)> selectableLanguages;
    // The language of the running recording (the dictation language outside
    // a recording) and its catalogue entry.
    std::function<std::string(const AppModel&)> activeRecordingLanguageIdentifier;
    std::function<bool(AppModel&, const std::string&)> setActiveRecordingLanguageIdentifier;
    std::function<void(AppModel&, const std::string&)> setLanguageIdentifier;
    // Starts or stops a dictation, as the dashboard's record button does.
    std::function<void(AppModel&)> toggleDictation;
    // Shortcuts, the recording panel and the background loops.
    std::function<void(AppModel&)> startRuntime;
    // Brings the application into a state it may quit in and answers whether
    // it may; `done` runs on the main thread.
    std::function<void(AppModel&, std::function<void(bool)> done)> prepareForTermination;
    std::function<void(AppModel&)> scheduleDashboardPermissionRefresh;

    std::optional<AppLanguage> activeRecordingLanguage(const AppModel& model) const;

    static AppShellBridge& shared();
    // The table bound to the controller's operations.
    static AppShellBridge live();
};

} // namespace velmora
