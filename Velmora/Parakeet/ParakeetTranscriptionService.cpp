/*
 * Turns an audio file into text through a supervised worker, and runs a second instance of the
 * same service for the larger Ultra model. The shared upgrade state decides which model serves a
 * dictation, and v3 work is bracketed by its session calls so that the v3 folder is not cleaned up
 * under a running transcription. While v3 serves, a background task may install Ultra; once Ultra
 * has succeeded, the owned v3 folder may be removed. The Ultra instance has neither a partner nor
 * an upgrade state, so calls passed to it go straight to its own worker.
 */
#include "Velmora/Parakeet/ParakeetTranscriptionService.h"

#include "Velmora/Diagnostics/RuntimeDiagnostics.h"
#include "Velmora/LanguageWorker/WorkerProgramLocation.h"
#include "Velmora/Localization/L10n.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/foundation/FileContents.h"
#include "platform/unicode/RegularExpression.h"
#include "platform/unicode/UnicodeText.h"
#include "worker-protocol/AudioFileIdentity.h"
#include "worker-protocol/ParakeetIPCJSON.h"
#include "worker-protocol/ParakeetModelReadyMarker.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora {

namespace fs = std::filesystem;
using platform::foundation::Date;

namespace {

constexpr std::int64_t initialSetupScratchBytes = 1500000000;
// Audio above the threshold is charged this base of 64 MiB plus the rate below for each second of
// its whole length, not just for the part beyond the threshold.
constexpr std::int64_t longAudioBaseBytes = 67108864;
constexpr double longAudioBytesPerSecond = 64000;
constexpr double longAudioThresholdSeconds = 30;

std::optional<std::int64_t> volumeCapacity(const fs::path& folder) {
    // This overload of fs::space throws when the folder cannot be queried, so the folder has to
    // exist by then; transcribeUsingConfiguredModel creates it before asking for headroom.
    const auto space = fs::space(folder);
    if (space.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
    // The cap keeps a value beyond the signed range from turning negative in the cast.
    return static_cast<std::int64_t>(std::min<std::uintmax_t>(space.available, INT64_MAX));
}

fs::path standardized(const fs::path& url) {
    fs::path path = url.lexically_normal();
    // Normalizing "Models/x/" keeps the final slash and leaves an empty file name; taking the
    // parent drops it, so the path compares equal to "Models/x". The work is on the text alone,
    // and symbolic links are not resolved.
    if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
    return path;
}

bool isBlank(const std::string& text) {
    return platform::unicode::trimmingWhitespacesAndNewlines(text).empty();
}

std::string localized(std::string_view key) {
    return L10n::string(key, InterfaceLanguage::system);
}

bool isCancellation(const std::exception_ptr& error) {
    try {
        // Rethrowing is how the type behind the pointer is found. The pointer must not be null,
        // which std::rethrow_exception does not allow.
        std::rethrow_exception(error);
    } catch (const ParakeetTranscriptionError& failure) {
        return failure.errorCase() == ParakeetTranscriptionError::Case::cancelled;
    } catch (...) {
        return false;
    }
}

} // namespace

ParakeetTranscriptionService::ParakeetTranscriptionService(ParakeetWorkerConfiguration configuration,
                                                           std::shared_ptr<ParakeetTranscriptionService> ultraService,
                                                           std::shared_ptr<ParakeetUpgradeState> upgradeState,
                                                           CapacityProbe availableCapacity)
    : configuration_(std::move(configuration)), supervisor_(std::make_unique<ParakeetWorkerSupervisor>(configuration_)),
      ultraService_(std::move(ultraService)), upgradeState_(std::move(upgradeState)),
      availableCapacity_(availableCapacity ? std::move(availableCapacity) : CapacityProbe(volumeCapacity)) {}

ParakeetTranscriptionService::~ParakeetTranscriptionService() {
    {
        // The task holds no reference to this service, so this never runs on it.
        std::lock_guard lock(backgroundMutex_);
        // The task works on the Ultra service and on values of its own, so it does not ask for
        // this mutex and joining under the lock cannot deadlock. The stop request comes first so
        // that the join need not wait for a whole installation.
        if (backgroundUpgrade_.joinable()) {
            backgroundUpgrade_.request_stop();
            backgroundUpgrade_.join();
        }
    }
    // What the dictations noted reaches the drive before the service goes,
    // whoever else still holds the state, unless the drive takes no write.
    if (upgradeState_) upgradeState_->waitUntilWritten(upgradeRecordDeadline());
}

std::chrono::steady_clock::time_point ParakeetTranscriptionService::upgradeRecordDeadline() {
    return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(ParakeetUpgradeState::endWaitSeconds));
}

std::optional<ParakeetTranscriptionService::UpgradeComponents>
ParakeetTranscriptionService::makeUpgradeComponents(const ParakeetWorkerConfiguration& configuration,
                                                    CapacityProbe availableCapacity) {
    // An upgrade needs the setting switched on, v3 as the configured model and a folder for Ultra.
    // Failing one of these, the service is built without a partner and stays with its configured
    // model.
    if (!configuration.enablesUltraUpgrade || configuration.modelVariant != ipc::ParakeetModelVariant::v3Int8 ||
        !configuration.ultraModelDirectoryURL)
        return std::nullopt;
    // The copy becomes a plain configuration: with the upgrade switched off and its folders
    // cleared, the Ultra service gets no partner of its own.
    ParakeetWorkerConfiguration ultra = configuration;
    ultra.modelDirectoryURL = *configuration.ultraModelDirectoryURL;
    ultra.modelVariant = ipc::ParakeetModelVariant::ultraInt8;
    ultra.ultraModelDirectoryURL.reset();
    ultra.ownedV3DirectoryURL.reset();
    ultra.enablesUltraUpgrade = false;
    // A subfolder of its own keeps the Ultra worker's files apart from those of the v3 worker.
    ultra.ipcRootURL = configuration.ipcRootURL / "Ultra";
    // The state file lies beside the model folders, not in one: for an Ultra folder "/a/Models/u"
    // it is in "/a/Models". Removing the v3 folder therefore leaves it in place.
    const fs::path stateURL =
        standardized(*configuration.ultraModelDirectoryURL).parent_path() / ParakeetUpgradeState::fileName;
    UpgradeComponents components;
    components.upgradeState =
        std::make_shared<ParakeetUpgradeState>(stateURL, configuration.upgradeVersion, configuration.upgradeRetryDelay);
    components.ultraService =
        std::make_shared<ParakeetTranscriptionService>(std::move(ultra), nullptr, nullptr, availableCapacity);
    return components;
}

std::shared_ptr<ParakeetTranscriptionService>
ParakeetTranscriptionService::make(ParakeetWorkerConfiguration configuration, CapacityProbe availableCapacity) {
    // Configuration and probe are passed without being moved here, as both are still needed for
    // the service built below.
    auto components = makeUpgradeComponents(configuration, availableCapacity);
    if (!components)
        return std::make_shared<ParakeetTranscriptionService>(std::move(configuration), nullptr, nullptr,
                                                              std::move(availableCapacity));
    return std::make_shared<ParakeetTranscriptionService>(std::move(configuration), components->ultraService,
                                                          components->upgradeState, std::move(availableCapacity));
}

bool ParakeetTranscriptionService::hasConfiguredReadyMarker() const {
    return hasReadyMarker(configuration_);
}

bool ParakeetTranscriptionService::hasReadyMarker(const ParakeetWorkerConfiguration& configuration) {
    for (const fs::path& url : configuration.compatibleReadyMarkerURLs()) {
        try {
            std::error_code error;
            // The error code overload makes a failed look count as absent, and the search goes on
            // with the next name.
            if (!fs::exists(url, error)) continue;
            const auto marker = ipc::ParakeetIPCJSON::read<ipc::ParakeetModelReadyMarker>(url);
            // A marker counts only when it names this model and fits the runtime contract; one
            // left by another variant is passed over.
            if (marker.modelVariant == configuration.modelVariant && marker.matchesRuntimeContract()) return true;
        } catch (...) {
            // An unreadable marker does not count; the next name may.
        }
    }
    return false;
}

bool ParakeetTranscriptionService::hasInstalledConfiguredModel() const {
    // The supervisor is asked after the marker, so a worker still loading a proven model counts as
    // installed too.
    if (hasConfiguredReadyMarker() || supervisor_->isLoadingProvenModel()) return true;
    // A load that succeeded between the two looks has written its marker.
    return hasConfiguredReadyMarker();
}

fs::path ParakeetTranscriptionService::resolveExecutableURL() const {
    // A configured path that is not an executable file raises no error of its own; the search goes
    // on with the installed worker.
    if (configuration_.executableURL && WorkerProgramLocation::isExecutableFile(*configuration_.executableURL))
        return *configuration_.executableURL;
    if (const auto installed = WorkerProgramLocation::find(WorkerProgramLocation::parakeetWorkerName))
        return *installed;
    throw ParakeetTranscriptionError::workerNotFound();
}

double ParakeetTranscriptionService::duration(const fs::path& audioURL) const {
    try {
        const platform::audio::AudioFileReader file(audioURL);
        // 480000 frames at 16000 Hz give 30 seconds. The lower bound of 1 keeps a sample rate of
        // zero from dividing by zero.
        return static_cast<double>(file.length()) / std::max(1.0, file.processingFormat().sampleRate);
    } catch (const std::exception& error) {
        throw ParakeetTranscriptionError::invalidAudio(error.what());
    }
}

std::int64_t ParakeetTranscriptionService::requiredScratchBytes(double audioDuration, bool includesInitialModelSetup) {
    // For 60 seconds the result is 60 * 64000 + 67108864 = 70948864 bytes, and 1570948864 with the
    // initial setup. Exactly 30 seconds needs nothing, since only longer audio is charged.
    std::int64_t required = includesInitialModelSetup ? initialSetupScratchBytes : 0;
    // A duration no disk holds saturates rather than overflowing: a header's
    // made-up length must end in a clean refusal.
    constexpr double saturated = 9223372036854775807.0;
    if (std::isnan(audioDuration)) return std::numeric_limits<std::int64_t>::max();
    if (audioDuration > longAudioThresholdSeconds) {
        // The total is first formed as a double, where it cannot wrap around, and the integer sum
        // below is reached only once this total has proved small enough.
        const double bytes = std::ceil(audioDuration * longAudioBytesPerSecond) +
                             static_cast<double>(longAudioBaseBytes) + static_cast<double>(required);
        // As a double the limit is 2^63, one more than the largest int64, so the comparison has to
        // be strict for the cast below to stay in range. Written as a negation it also catches a
        // total that is not a number.
        if (!(bytes < saturated)) return std::numeric_limits<std::int64_t>::max();
        required += static_cast<std::int64_t>(std::ceil(audioDuration * longAudioBytesPerSecond)) + longAudioBaseBytes;
    }
    return required;
}

void ParakeetTranscriptionService::requireScratchHeadroom(double audioDuration, bool includesInitialModelSetup) const {
    const std::int64_t required = requiredScratchBytes(audioDuration, includesInitialModelSetup);
    // Short audio with an installed model leaves without asking the volume, so it is not refused
    // where the capacity cannot be found out.
    if (required == 0) return;
    const auto available = availableCapacity_(configuration_.ipcRootURL);
    // Unknown capacity refuses here, unlike in ParakeetScratchSpace, where it counts as enough.
    // The absent value travels with the error and selects its message.
    if (!available || *available < required)
        throw ParakeetTranscriptionError::insufficientScratchStorage(required, available);
}

std::string ParakeetTranscriptionService::removingUnknownTokens(const std::string& text) {
    using platform::unicode::RegularExpression;
    // ICU's white space, as the model's text may hold any of it (no-break
    // and ideographic spaces, line separators).
    static const RegularExpression tokens = *RegularExpression::make(R"((?i)<(?:unk|pad|\|[^<>|]+\|)>)");
    static const RegularExpression spaces = *RegularExpression::make(R"(\s+)");
    static const RegularExpression spaceBeforePunctuation = *RegularExpression::make(R"( ([,.!?;:]))");
    const auto space = [](const std::vector<std::string>&) -> std::optional<std::string> { return " "; };
    // A token becomes a space, not nothing, so "a<pad>b" gives "a b" and the words stay apart.
    // "Hallo <unk> , Welt" becomes "Hallo , Welt" after the next step and "Hallo, Welt" after the
    // one that follows.
    std::string result = tokens.replacingMatches(text, space);
    result = spaces.replacingMatches(result, space);
    // The pattern takes a single plain space, which suffices because every run of white space has
    // just been reduced to one. The group puts back the punctuation mark that was matched along
    // with it.
    result = spaceBeforePunctuation.replacingMatches(
        result, [](const std::vector<std::string>& groups) -> std::optional<std::string> { return groups.at(1); });
    return std::string(platform::unicode::trimmingWhitespacesAndNewlines(result));
}

bool ParakeetTranscriptionService::prepareConfiguredModelIfInstalled(std::stop_token stop) {
    // Without an installed model this returns before looking for the program, so a missing worker
    // raises no error in that case.
    if (!hasInstalledConfiguredModel()) return false;
    const fs::path executable = resolveExecutableURL();
    platform::foundation::createPrivateDirectories(configuration_.ipcRootURL);
    supervisor_->prepare(executable, false, {}, std::move(stop));
    return true;
}

bool ParakeetTranscriptionService::prepareConfiguredModelForFirstUse(ProgressHandler progressHandler,
                                                                     std::stop_token stop) {
    if (hasInstalledConfiguredModel()) return prepareConfiguredModelIfInstalled(std::move(stop));
    const fs::path executable = resolveExecutableURL();
    platform::foundation::createPrivateDirectories(configuration_.ipcRootURL);
    supervisor_->prepare(executable, true, std::move(progressHandler), std::move(stop));
    // The answer comes from the marker on disk, not from prepare having returned: without a
    // matching marker the model does not count as installed.
    return hasConfiguredReadyMarker();
}

std::string ParakeetTranscriptionService::transcribeUsingConfiguredModel(const fs::path& audioURL,
                                                                         const std::string& localeIdentifier,
                                                                         std::stop_token stop) {
    // The language is checked first, so an unsupported one is refused before a folder is made or a
    // worker is involved.
    const auto languageMode = ipc::ParakeetTranscriptionLanguageMode::fromLocaleIdentifier(localeIdentifier);
    if (!languageMode)
        throw ParakeetTranscriptionError::unsupportedLanguage(
            localeIdentifier,
            configuration_.modelVariant == ipc::ParakeetModelVariant::ultraInt8 ? "Parakeet Ultra" : "Parakeet v3");
    const fs::path executable = resolveExecutableURL();
    ipc::AudioFileIdentity identity;
    try {
        // The identity is captured before the file is opened for its duration, so what goes with
        // the request describes the file as it was before any reading here.
        identity = ipc::AudioFileIdentity::capture(audioURL);
    } catch (const std::exception& error) {
        throw ParakeetTranscriptionError::invalidAudio(error.what());
    }
    platform::foundation::createPrivateDirectories(configuration_.ipcRootURL);
    const double seconds = duration(audioURL);
    // A model not yet installed adds the setup's 1500000000 bytes to the headroom and tells the
    // supervisor to allow for the setup.
    const bool includesInitialModelSetup = !hasInstalledConfiguredModel();
    requireScratchHeadroom(seconds, includesInitialModelSetup);

    const auto response =
        supervisor_->submit(executable, audioURL, identity, seconds, *languageMode, includesInitialModelSetup, stop);
    if (const auto failure = response.failure()) throw ParakeetTranscriptionError::workerFailure(*failure);
    std::string text = response.rawTranscript().value_or("");
    // An answer without a failure but with absent or blank text is treated as an invalid response,
    // so callers do not get an empty transcript from here.
    if (isBlank(text)) throw ParakeetTranscriptionError::invalidResponse("Erfolgsantwort enthält keinen Text.");
    return text;
}

std::string ParakeetTranscriptionService::transcribeWithV3Lease(const fs::path& audioURL,
                                                                const std::string& localeIdentifier,
                                                                std::stop_token stop, bool cleansUp) {
    // A refused session means v3 may not be used now. No session is open then, so there is none to
    // end.
    if (!upgradeState_ || !upgradeState_->beginV3Session())
        throw ParakeetTranscriptionError::invalidResponse(localized("error.transcription_failed"));
    std::string text;
    std::exception_ptr failure;
    // The exception is held back so that the session ends on both paths; an unended one would
    // leave the state believing that v3 is in use.
    try {
        text = transcribeUsingConfiguredModel(audioURL, localeIdentifier, stop);
    } catch (...) {
        failure = std::current_exception();
    }
    upgradeState_->endV3Session();
    // The cleanup has to follow the end of the session, or this call's own session would still be
    // open when the state is asked for permission.
    if (cleansUp) cleanupV3IfSafe();
    if (failure) std::rethrow_exception(failure);
    return text;
}

std::string ParakeetTranscriptionService::transcribe(const fs::path& audioURL, const std::string& localeIdentifier,
                                                     std::stop_token stop) {
    return transcribeWithEngine(audioURL, localeIdentifier, stop).text;
}

ParakeetEngineTranscript ParakeetTranscriptionService::transcribeWithEngine(const fs::path& audioURL,
                                                                            const std::string& localeIdentifier,
                                                                            std::stop_token stop) {
    // The Ultra service takes this branch, as does a v3 service without an upgrade. The failure is
    // labelled with the model here, and a label already present is kept.
    if (!ultraService_ || !upgradeState_) {
        try {
            return {transcribeUsingConfiguredModel(audioURL, localeIdentifier, stop),
                    configuration_.modelVariant == ipc::ParakeetModelVariant::ultraInt8
                        ? TranscriptionEngine::parakeetUltra
                        : TranscriptionEngine::parakeetV3,
                    nullptr};
        } catch (const ParakeetTranscriptionError& failure) {
            // Whoever reports the failure names the model that failed.
            if (failure.modelVariant()) throw;
            throw failure.failedWith(configuration_.modelVariant);
        }
    }
    // A v3 worker that is loading its proven folder answers once loaded; the
    // larger model counts only with its marker, so dictations stay on v3
    // until that model has loaded once.
    const bool v3IsReady = hasInstalledConfiguredModel();
    const bool ultraIsReady = ultraService_->hasConfiguredReadyMarker();
    if (!upgradeState_->shouldUseUltra(v3IsReady, ultraIsReady, Date::now())) {
        // Installation is started before v3 transcribes and runs beside it; the dictation does not
        // wait for it.
        startBackgroundUpgradeIfNeeded();
        return {transcribeWithV3Lease(audioURL, localeIdentifier, stop, true), TranscriptionEngine::parakeetV3,
                nullptr};
    }

    std::exception_ptr ultraFailure;
    try {
        std::string text =
            removingUnknownTokens(ultraService_->transcribeWithEngine(audioURL, localeIdentifier, stop).text);
        // Text that was not blank may be so now: "<unk>" alone ends up empty. This throw is caught
        // by the handler below, so it counts as an Ultra failure and can lead to v3.
        if (text.empty())
            throw ParakeetTranscriptionError::workerFailure(
                {ipc::ParakeetWorkerFailureKind::emptyResult, localized("status.no_transcript")});
        try {
            // When the success cannot be recorded, the transcript is returned all the same, but
            // the v3 folder is left alone.
            upgradeState_->noteUltraTranscriptionSuccess();
        } catch (...) {
            return {std::move(text), TranscriptionEngine::parakeetUltra, nullptr};
        }
        cleanupV3IfSafe();
        return {std::move(text), TranscriptionEngine::parakeetUltra, nullptr};
    } catch (const ParakeetTranscriptionError& failure) {
        ultraFailure = std::make_exception_ptr(
            failure.modelVariant() ? failure : failure.failedWith(ipc::ParakeetModelVariant::ultraInt8));
    } catch (...) {
        ultraFailure = std::current_exception();
    }
    // A cancelled dictation is neither noted against Ultra nor tried again with v3. The stop token
    // is checked as well, since a stop may surface as another kind of error.
    if (isCancellation(ultraFailure) || stop.stop_requested()) throw ParakeetTranscriptionError::cancelled();
    try {
        upgradeState_->noteUltraTranscriptionFailure(ultraFailure, Date::now());
    } catch (...) {
        // The record could not be written; the failure still stands for this run.
    }
    // With no v3 to fall back on, the caller gets the Ultra failure itself.
    if (!v3IsReady) std::rethrow_exception(ultraFailure);
    // The Ultra failure travels with the v3 transcript, so the caller can tell a fallback from an
    // ordinary v3 run. No cleanup follows, as v3 has just been needed.
    return {transcribeWithV3Lease(audioURL, localeIdentifier, stop, false), TranscriptionEngine::parakeetV3,
            ultraFailure};
}

void ParakeetTranscriptionService::setSlowStartHandler(const ParakeetWorkerSupervisor::SlowStartHandler& handler) {
    supervisor_->setSlowStartHandler(handler);
    if (ultraService_) ultraService_->setSlowStartHandler(handler);
}

void ParakeetTranscriptionService::cleanupV3IfSafe() {
    if (!upgradeState_ || !configuration_.ownedV3DirectoryURL || !configuration_.ultraModelDirectoryURL) return;
    // These checks narrow down what may be deleted: the owned folder must be the one in use, be
    // named "parakeet-tdt-0.6b-v3" inside a folder named "Models", and lie beside the Ultra
    // folder. A v3 model kept elsewhere is left untouched.
    const fs::path owned = standardized(*configuration_.ownedV3DirectoryURL);
    if (owned != standardized(configuration_.modelDirectoryURL)) return;
    if (owned.filename() != "parakeet-tdt-0.6b-v3" || owned.parent_path().filename() != "Models") return;
    if (owned.parent_path() != standardized(*configuration_.ultraModelDirectoryURL).parent_path()) return;
    // The marker is looked at afresh, so v3 stays unless Ultra is provably installed at this
    // moment.
    if (!ultraService_ || !ultraService_->hasConfiguredReadyMarker()) return;
    if (!upgradeState_->beginV3Cleanup()) return;
    bool removed = false;
    try {
        // The worker has to let go of the model before its files are removed; a session that is
        // not idle leaves the folder for a later call.
        if (supervisor_->releaseIdleSession()) {
            // symlink_status does not follow links, so a link in the folder's place is recognized
            // and neither it nor its target is removed.
            const auto status = fs::symlink_status(owned);
            if (fs::is_directory(status) && !fs::is_symlink(status)) {
                fs::remove_all(owned);
                removed = true;
            }
        }
    } catch (...) {
        // A removal that fails halfway is reported as not done, even though some files may be
        // gone.
        removed = false;
    }
    // Reached on every path once beginV3Cleanup has agreed, so a cleanup that was begun is also
    // finished when nothing was removed.
    upgradeState_->finishV3Cleanup(removed);
}

void ParakeetTranscriptionService::startBackgroundUpgradeIfNeeded() {
    // The marker itself is required here, not a load in progress: Ultra is fetched only beside a
    // v3 model already proven.
    if (!ultraService_ || !upgradeState_ || !hasConfiguredReadyMarker()) return;
    std::lock_guard lock(backgroundMutex_);
    if (backgroundUpgrade_.joinable()) {
        // One task at a time, and the caller never waits for a running one;
        // a finished one is joined before the next.
        if (!backgroundUpgradeFinished_->load()) return;
        backgroundUpgrade_.join();
    }
    // Each task gets a new flag of its own, shared by pointer, so it can set the flag without
    // reaching into the service.
    backgroundUpgradeFinished_ = std::make_shared<std::atomic<bool>>(false);
    // The task takes what it needs of this service by value: holding the
    // service would keep it, and the upgrade with it, running on after its
    // owner let go, with nobody left to stop and join the task.
    backgroundUpgrade_ = std::jthread([configuration = configuration_, state = upgradeState_, ultra = ultraService_,
                                       finished = backgroundUpgradeFinished_](std::stop_token stop) {
        runBackgroundUpgrade(configuration, state, ultra, stop);
        finished->store(true);
    });
}

void ParakeetTranscriptionService::waitForBackgroundUpgrade() {
    std::jthread running;
    {
        std::lock_guard lock(backgroundMutex_);
        // The thread is moved out so that the wait happens without the lock. No stop is requested:
        // the upgrade runs to its end.
        running = std::move(backgroundUpgrade_);
    }
    if (running.joinable()) running.join();
}

void ParakeetTranscriptionService::runBackgroundUpgrade(const ParakeetWorkerConfiguration& configuration,
                                                        std::shared_ptr<ParakeetUpgradeState> upgradeState,
                                                        std::shared_ptr<ParakeetTranscriptionService> ultraService,
                                                        std::stop_token stop) {
    if (stop.stop_requested()) return;
    const bool v3IsReady = hasReadyMarker(configuration);
    const bool ultraIsReady = ultraService->hasConfiguredReadyMarker();
    // From here on the attempt is open in the state, and the paths below close it with
    // finishBackgroundAttempt. A refusal leaves nothing to close.
    if (!upgradeState->beginBackgroundAttempt(v3IsReady, ultraIsReady, Date::now())) return;
    // Whatever the installation came to, nothing needs the Ultra worker now:
    // dictations stay with v3 until Ultra is ready, and a worker left after
    // a failed installation would hold its memory until the application
    // quits.
    const auto releaseUltraWorker = [&ultraService] {
        // Errors of the release are dropped here, so they cannot turn a finished installation into
        // a failed one.
        try {
            ultraService->releaseWorkerIfIdle();
        } catch (...) {
        }
    };
    try {
        const bool installed = ultraService->prepareForFirstUse({}, stop);
        releaseUltraWorker();
        upgradeState->finishBackgroundAttempt(installed, nullptr, Date::now());
    } catch (const std::exception& failure) {
        // The worker is released on failure as well, before the attempt is noted. An error while
        // noting it is swallowed so that it does not leave the thread, where it would end the
        // program.
        releaseUltraWorker();
        try {
            upgradeState->finishBackgroundAttempt(false, std::current_exception(), Date::now());
        } catch (...) {
        }
        RuntimeDiagnostics::transcription().log(platform::log::LogType::defaultType,
                                                std::string("Background speech recognition upgrade deferred: ") +
                                                    failure.what());
    }
}

bool ParakeetTranscriptionService::prepareForFirstUse(ProgressHandler progressHandler, std::stop_token stop) {
    if (ultraService_ && upgradeState_) {
        if (upgradeState_->shouldUseUltra(hasInstalledConfiguredModel(), ultraService_->hasConfiguredReadyMarker(),
                                          Date::now()))
            return ultraService_->prepareForFirstUse(std::move(progressHandler), std::move(stop));
        // While Ultra is not in use, the answer is about v3 alone: the upgrade is started and the
        // result says whether v3 was prepared. Without an installed v3 model that is false.
        startBackgroundUpgradeIfNeeded();
        return prepareIfInstalled(std::move(stop));
    }
    return prepareConfiguredModelForFirstUse(std::move(progressHandler), std::move(stop));
}

bool ParakeetTranscriptionService::prepareIfInstalled(std::stop_token stop) {
    if (ultraService_ && upgradeState_) {
        const bool v3IsReady = hasInstalledConfiguredModel();
        const bool ultraIsReady = ultraService_->hasConfiguredReadyMarker();
        // A choice of Ultra without its marker gives false; nothing is installed from here.
        if (upgradeState_->shouldUseUltra(v3IsReady, ultraIsReady, Date::now()))
            return ultraIsReady && ultraService_->prepareIfInstalled(std::move(stop));
        // The order matters: a session is begun only when v3 is ready, so a return for a missing
        // model leaves none open.
        if (!v3IsReady || !upgradeState_->beginV3Session()) return false;
        startBackgroundUpgradeIfNeeded();
        try {
            const bool prepared = prepareConfiguredModelIfInstalled(std::move(stop));
            // The session ends here on success and in the handler on failure, exactly once on
            // either path.
            upgradeState_->endV3Session();
            return prepared;
        } catch (...) {
            upgradeState_->endV3Session();
            throw;
        }
    }
    return prepareConfiguredModelIfInstalled(std::move(stop));
}

bool ParakeetTranscriptionService::releaseWorkerIfIdle() {
    const bool ownReleased = supervisor_->releaseIdleSession();
    // Both releases run before their results are combined; joined in one && expression, a busy v3
    // worker would keep the Ultra worker from being asked. Without a partner the second part
    // counts as released.
    const bool ultraReleased = ultraService_ ? ultraService_->releaseWorkerIfIdle() : true;
    cleanupV3IfSafe();
    return ownReleased && ultraReleased;
}

void ParakeetTranscriptionService::shutdownWorker() {
    supervisor_->shutdown();
    if (ultraService_) ultraService_->shutdownWorker();
    // The application keeps this service to its exit, so the background
    // upgrade stops with the workers, as the destructor would stop it,
    // instead of being left unjoined at the exit.
    {
        std::lock_guard lock(backgroundMutex_);
        // A thread that joins itself gets an exception, so a call arriving on the upgrade thread
        // skips this step.
        if (backgroundUpgrade_.joinable() && backgroundUpgrade_.get_id() != std::this_thread::get_id()) {
            backgroundUpgrade_.request_stop();
            backgroundUpgrade_.join();
        }
    }
    // Nothing noted is lost at the quit: the last change is in place, and
    // the drive makes it durable in its own time.
    if (upgradeState_) {
        // Waiting for flushes is given up first, so the bounded wait that follows is for the write
        // alone.
        upgradeState_->stopWaitingForFlushes();
        upgradeState_->waitUntilWritten(upgradeRecordDeadline());
    }
}

} // namespace velmora
