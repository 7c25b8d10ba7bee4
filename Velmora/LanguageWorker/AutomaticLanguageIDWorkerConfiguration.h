#pragma once

#include "platform/foundation/SanitizedBuild.h"
#include "worker-protocol/AutomaticLanguageDecisionPolicy.h"
#include "worker-protocol/AutomaticLanguageIDModelDescriptor.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// Where the language worker and its model are, and the limits of one
// identification.
struct AutomaticLanguageIDWorkerConfiguration {
    // Absent: "VelmoraLanguageWorker" where the application keeps its
    // workers (WorkerProgramLocation).
    std::optional<std::filesystem::path> executableURL;
    std::filesystem::path modelURL;
    ipc::AutomaticLanguageIDModelDescriptor model;
    // Parent of every session folder.
    std::filesystem::path ipcRootURL;
    double deadlineSeconds = 30.0;
    double terminationGraceSeconds = 0.25;
    double pollIntervalSeconds = 0.02;
    // How long a worker that answered has to exit. Its exit frees the
    // model's memory, which a sanitized build makes several times slower.
    double responseExitAllowanceSeconds = 1.0 * platform::foundation::sanitizedSlowdownFactor;
    std::map<std::string, std::string> environmentOverrides;
    std::optional<std::vector<std::string>> workerArgumentsOverride;
    bool requiresRecommendedModelContract = true;
    ipc::AutomaticLanguageDecisionPolicy decisionPolicy;

    // The application's values: the recommended model in the resources'
    // "Models" folder, a session root private to the user, 30 s.
    static AutomaticLanguageIDWorkerConfiguration live();

    // The user's private folder for worker session folders: "Velmora" in
    // the private runtime folder (platform::foundation::
    // privateRuntimeDirectory), which the session setup checks again before
    // use.
    static std::filesystem::path privateRuntimeFolder();
};

} // namespace velmora
