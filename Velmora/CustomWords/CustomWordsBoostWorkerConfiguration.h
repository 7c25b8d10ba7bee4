#pragma once

#include "Velmora/Domain/ApplicationWaitConstants.h"
#include "worker-protocol/AutomaticLanguageIDModelDescriptor.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// How the custom-words engine starts and feeds its worker session.
struct CustomWordsBoostWorkerConfiguration {
    // Absent: "VelmoraLanguageWorker" where the application keeps its
    // workers (WorkerProgramLocation).
    std::optional<std::filesystem::path> executableURL;
    std::filesystem::path modelURL;
    ipc::AutomaticLanguageIDModelDescriptor model;
    std::filesystem::path ipcRootURL;
    double idleSeconds = 60;
    double startupTimeoutSeconds = 60;
    double jobBaseTimeoutSeconds = 15;
    double jobTimeoutPerAudioSecond = 0.5;
    double pollIntervalSeconds = 0.005;
    double terminationGraceSeconds = ApplicationWaitConstants::Workers::customWordsTerminationGraceSeconds;
    bool usesGPU = true;
    std::map<std::string, std::string> environmentOverrides;
    std::optional<std::vector<std::string>> workerArgumentsOverride;
    bool waitsForWorkerStartup = false;

    // The application's values for the model at `modelURL`: the contract's
    // model, a session root private to the user, and an idle time of 300 s
    // from 16 GiB of memory on, else 60 s.
    static CustomWordsBoostWorkerConfiguration live(std::filesystem::path modelURL);
};

} // namespace velmora
