#pragma once

#include "worker-protocol/ParakeetModelSetupProgress.h"

#include <functional>
#include <memory>
#include <stop_token>

namespace velmora {

class ParakeetTranscriptionService;

// What the controller's runtime asks of the local speech model: whether it
// is installed, the one-time setup, warming the worker up before the first
// dictation and letting it go when memory is short. The running
// application answers from its Parakeet service; a test from a stand-in.
// Calls other than the installation checks block and run off the main
// thread.
class LocalSpeechModel {
public:
    using ProgressHandler = std::function<void(const ipc::ParakeetModelSetupProgress&)>;

    virtual ~LocalSpeechModel() = default;

    // The configured model is installed: a valid ready marker, or its
    // worker is loading the folder it has just installed and proven (which
    // holds no marker before its first load).
    virtual bool hasInstalledConfiguredModel() const = 0;
    // The larger model the service may upgrade to is configured at all,
    // and whether it is installed in the same sense.
    virtual bool hasUltraService() const = 0;
    virtual bool ultraHasInstalledModel() const = 0;
    // A setup of the configured model began and never ended (the program
    // or its worker was killed, the machine went down): the worker's
    // unfinished installation is still there for a setup to go on with.
    // Only looked at, never opened or followed.
    virtual bool hasInterruptedSetup() const = 0;

    virtual void startBackgroundUpgradeIfNeeded() = 0;
    // Downloads and proves the model where needed; true when a valid ready
    // marker exists afterwards. `progressHandler` may run on any thread. A
    // stop request ends the worker that downloads or loads and the call
    // with a cancellation.
    virtual bool prepareForFirstUse(ProgressHandler progressHandler, std::stop_token stop) = 0;
    // Starts the worker and loads an installed model; stopped like the setup.
    virtual bool prepareIfInstalled(std::stop_token stop) = 0;
    // Ends an idle worker; false when it is busy and stays.
    virtual bool releaseWorkerIfIdle() = 0;
    // Ends the worker session gracefully, busy or not.
    virtual void shutdownWorker() = 0;

    // Either model counts as installed.
    bool isInstalled() const { return hasInstalledConfiguredModel() || ultraHasInstalledModel(); }

    static std::shared_ptr<LocalSpeechModel> parakeet(std::shared_ptr<ParakeetTranscriptionService> service);
};

} // namespace velmora
