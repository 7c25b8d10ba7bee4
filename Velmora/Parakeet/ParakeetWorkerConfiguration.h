#pragma once

#include "Velmora/Domain/ApplicationWaitConstants.h"
#include "Velmora/Parakeet/ParakeetWorkerDeadlinePolicy.h"
#include "platform/foundation/SanitizedBuild.h"
#include "worker-protocol/ParakeetModelVariant.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// What the live Parakeet configuration is built from: the user's folders
// and the version of this build.
struct ParakeetConfigurationSources {
    // The user's application-support folders, the first one wins.
    std::vector<std::filesystem::path> applicationSupportDirectories;
    // Used when there is no application-support folder.
    std::filesystem::path homeDirectory;
    // The user's private folder for worker session folders: the runtime
    // folder's, or another where that has no room for a long dictation's
    // scratch (ParakeetScratchSpace).
    std::filesystem::path privateRuntimeFolder;
    // The build's version ("CFBundleShortVersionString") and build number
    // ("CFBundleVersion"), absent when the build names none.
    std::optional<std::string> shortVersionString;
    std::optional<std::string> buildVersion;
    // Added to the worker's environment: the thread policy of a program
    // that runs models, set here so that the worker need not start itself
    // again to take it on.
    std::map<std::string, std::string> workerEnvironment;

    // This user's folders, this build's version and the worker's thread
    // policy for this process's environment.
    static ParakeetConfigurationSources current();
};

// The settings a Parakeet service and its supervisor share. A value: each
// holder keeps its own copy.
struct ParakeetWorkerConfiguration {
    // Tried before the installed copies of the worker program.
    std::optional<std::filesystem::path> executableURL;
    std::filesystem::path modelDirectoryURL;
    ipc::ParakeetModelVariant modelVariant = ipc::ParakeetModelVariant::v3Int8;
    std::optional<std::filesystem::path> ultraModelDirectoryURL;
    // The v3 folder the application installed itself, the only one it may
    // remove after the upgrade.
    std::optional<std::filesystem::path> ownedV3DirectoryURL;
    bool enablesUltraUpgrade = false;
    std::string upgradeVersion;
    double upgradeRetryDelay = 900;
    // Parent of every worker session folder.
    std::filesystem::path ipcRootURL;
    ParakeetWorkerDeadlinePolicy deadlinePolicy;
    // Wait after "shutdown.v1", and again after SIGTERM, when a worker stops.
    double terminationGraceSeconds = ApplicationWaitConstants::Workers::parakeetTerminationGraceSeconds;
    // How long a starting worker has to say hello. Its start is mostly the
    // loading of the speech runtime's libraries, which a sanitized build
    // makes several times slower.
    double helloTimeoutSeconds =
        ApplicationWaitConstants::Workers::helloSeconds * platform::foundation::sanitizedSlowdownFactor;
    // Never below 0.005 s where it is used.
    double pollIntervalSeconds = 0.02;
    // Added to the worker's environment.
    std::map<std::string, std::string> environmentOverrides;
    bool validatesWorkerProcessIdentity = true;

    // The live values: model folders in "Velmora/Models" of the first
    // application-support folder (the home folder when there is none),
    // session folders in "ParakeetWorkerIPC" of the private runtime folder,
    // the sources' worker environment.
    static ParakeetWorkerConfiguration live(const ParakeetConfigurationSources& sources);
    static ParakeetWorkerConfiguration live() { return live(ParakeetConfigurationSources::current()); }

    // The ready markers that count for the configured model, current name
    // first; the service reads them in this order.
    std::vector<std::filesystem::path> compatibleReadyMarkerURLs() const;
};

} // namespace velmora
