#pragma once

#include "Velmora/Domain/TranscriptionEngine.h"
#include "Velmora/Parakeet/ParakeetUpgradeState.h"
#include "Velmora/Parakeet/ParakeetWorkerConfiguration.h"
#include "Velmora/Parakeet/ParakeetWorkerSupervisor.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace velmora {

// The text of one Parakeet transcription and the model that gave it.
struct ParakeetEngineTranscript {
    std::string text;
    TranscriptionEngine engine = TranscriptionEngine::parakeetV3;
    // Set when v3 answered because the Ultra model had just failed: the
    // failure belongs to Ultra, not to v3.
    std::exception_ptr ultraFailure;
};

// The application's Parakeet engine for one model: turns a recording into
// text through its supervisor's long-lived worker and tells whether its
// model is installed. With the upgrade switched on it also owns the Ultra
// model's service and the upgrade state, chooses per recording which model
// answers, falls back from Ultra to v3, and removes its own v3 folder once
// Ultra has proved itself and nothing uses v3. It has no lock of its own:
// the supervisor and the upgrade state serialise what must be.
class ParakeetTranscriptionService : public std::enable_shared_from_this<ParakeetTranscriptionService> {
public:
    using ProgressHandler = ParakeetWorkerSupervisor::ProgressHandler;
    // Bytes free for important use on the volume of a folder; nothing when
    // not known. Throws when the volume cannot be asked.
    using CapacityProbe = std::function<std::optional<std::int64_t>(const std::filesystem::path&)>;

    // The Ultra service and upgrade state are given when the configuration
    // enables the upgrade (see makeUpgradeComponents).
    explicit ParakeetTranscriptionService(ParakeetWorkerConfiguration configuration,
                                          std::shared_ptr<ParakeetTranscriptionService> ultraService = nullptr,
                                          std::shared_ptr<ParakeetUpgradeState> upgradeState = nullptr,
                                          CapacityProbe availableCapacity = {});
    ~ParakeetTranscriptionService();

    // The Ultra service (its model folder and variant from the
    // configuration, no upgrade of its own) and the upgrade state, whose
    // record lies beside the Ultra folder. Nothing when the upgrade is off.
    struct UpgradeComponents {
        std::shared_ptr<ParakeetTranscriptionService> ultraService;
        std::shared_ptr<ParakeetUpgradeState> upgradeState;
    };
    static std::optional<UpgradeComponents> makeUpgradeComponents(const ParakeetWorkerConfiguration& configuration,
                                                                  CapacityProbe availableCapacity = {});
    // A service with its upgrade components made from the configuration.
    static std::shared_ptr<ParakeetTranscriptionService> make(ParakeetWorkerConfiguration configuration,
                                                              CapacityProbe availableCapacity = {});

    const ParakeetWorkerConfiguration& configuration() const { return configuration_; }
    ParakeetWorkerSupervisor& supervisor() { return *supervisor_; }
    const std::shared_ptr<ParakeetTranscriptionService>& ultraService() const { return ultraService_; }
    const std::shared_ptr<ParakeetUpgradeState>& upgradeState() const { return upgradeState_; }

    // The text of one recording in a language Parakeet serves. `vocabulary`
    // is not used. Throws ParakeetTranscriptionError (or the file system's
    // error); `cancelled` when `stop` is requested.
    std::string transcribe(const std::filesystem::path& audioURL, const std::string& localeIdentifier,
                           std::stop_token stop = {});
    ParakeetEngineTranscript transcribeWithEngine(const std::filesystem::path& audioURL,
                                                  const std::string& localeIdentifier, std::stop_token stop = {});

    bool hasConfiguredReadyMarker() const;
    // The configured model counts as installed: it has a valid ready
    // marker, or this service's worker is loading the folder it has just
    // proven, which holds no marker until that load has succeeded. What
    // routes and prepares asks this; removing a folder or starting the
    // larger model's installation still asks for the marker itself.
    bool hasInstalledConfiguredModel() const;
    // The preparations below end with `cancelled` once `stop` is requested;
    // a worker still downloading or loading is stopped then.
    bool prepareConfiguredModelIfInstalled(std::stop_token stop = {});
    bool prepareConfiguredModelForFirstUse(ProgressHandler progressHandler, std::stop_token stop = {});

    // Entry points of the application controller.
    void startBackgroundUpgradeIfNeeded();
    bool prepareForFirstUse(ProgressHandler progressHandler, std::stop_token stop = {});
    bool prepareIfInstalled(std::stop_token stop = {});
    bool releaseWorkerIfIdle();
    // Stops the workers for good (the quit): the upgrade record's last
    // change is waited for only until it is in place, and no longer than
    // ParakeetUpgradeState::endWaitSeconds.
    void shutdownWorker();

    // Removes unknown-token and language-token marks and tidies the spaces.
    static std::string removingUnknownTokens(const std::string& text);
    // Bytes the scratch volume must have free; zero when nothing is checked.
    static std::int64_t requiredScratchBytes(double audioDuration, bool includesInitialModelSetup);

    // Told when a worker of this service or of its Ultra service is slow to
    // start while it works (the computer is busy); on a worker thread.
    void setSlowStartHandler(const ParakeetWorkerSupervisor::SlowStartHandler& handler);

    // Removes the application's own v3 folder when Ultra's latest
    // transcription succeeded and nothing uses v3. Never fails.
    void cleanupV3IfSafe();

    // Waits for a background upgrade that is running (tests, shutdown).
    void waitForBackgroundUpgrade();

    // Runs the background upgrade of the Ultra model once, on this thread,
    // for the v3 service of `configuration`.
    static void runBackgroundUpgrade(const ParakeetWorkerConfiguration& configuration,
                                     std::shared_ptr<ParakeetUpgradeState> upgradeState,
                                     std::shared_ptr<ParakeetTranscriptionService> ultraService, std::stop_token stop);

private:
    static std::chrono::steady_clock::time_point upgradeRecordDeadline();
    // Whether the model folder of `configuration` holds a valid ready marker
    // of its variant.
    static bool hasReadyMarker(const ParakeetWorkerConfiguration& configuration);
    std::filesystem::path resolveExecutableURL() const;
    double duration(const std::filesystem::path& audioURL) const;
    void requireScratchHeadroom(double audioDuration, bool includesInitialModelSetup) const;
    std::string transcribeUsingConfiguredModel(const std::filesystem::path& audioURL,
                                               const std::string& localeIdentifier, std::stop_token stop);
    // `cleansUp` is false for a lease taken because Ultra just failed: the
    // v3 folder must stay then.
    std::string transcribeWithV3Lease(const std::filesystem::path& audioURL, const std::string& localeIdentifier,
                                      std::stop_token stop, bool cleansUp);

    ParakeetWorkerConfiguration configuration_;
    std::unique_ptr<ParakeetWorkerSupervisor> supervisor_;
    std::shared_ptr<ParakeetTranscriptionService> ultraService_;
    std::shared_ptr<ParakeetUpgradeState> upgradeState_;
    CapacityProbe availableCapacity_;
    std::mutex backgroundMutex_;
    std::shared_ptr<std::atomic<bool>> backgroundUpgradeFinished_;
    std::jthread backgroundUpgrade_;
};

} // namespace velmora
