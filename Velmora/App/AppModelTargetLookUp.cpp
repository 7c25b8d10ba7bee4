#include "Velmora/App/AppModel.h"

#include "Velmora/Diagnostics/RuntimeDiagnostics.h"
#include "Velmora/Insertion/TextInsertionService.h"
#include "Velmora/Sessions/SessionStore.h"

#include <unistd.h>

#include <system_error>
#include <utility>
#include <vector>

// The field a dictation is for, looked up beside the main thread from the
// press on and waited for only where the words would be used: before
// anything heard is transcribed, so that a password field ends the
// dictation unheard however late it is found.

namespace velmora {

namespace {

using platform::log::LogType;
using Waits = ApplicationWaitConstants;

} // namespace

// Main thread only, but for the look-up's thread, which only holds it until
// it posts its answer.
struct AppModel::TargetLookUp {
    std::optional<TargetSnapshot> found;
    // Its bound passed, or the dictation went: a later answer changes
    // nothing.
    bool givenUp = false;
    std::vector<std::function<void(AppModel&)>> waiting;
    std::shared_ptr<ControllerTask> bound;
};

void AppModel::beginTargetLookUp() {
    dropTargetLookUp();
    if (!insertion_) return;
    auto lookUp = std::make_shared<TargetLookUp>();
    targetLookUp_ = lookUp;
    // The trust as last learnt, which the main thread may read; the
    // questions to the desktop all go to the look-up's thread.
    const bool trusted = environment_.readAccessibilityTrust ? environment_.readAccessibilityTrust()
                                                             : readPermissionSnapshot().accessibility;
    try {
        targetLookUpThreads_->start(
            platform::dispatch::TaskPriority::high, [post = mainThreadPoster(), insertion = insertion_,
                                                     frontmost = environment_.frontmostApplication, trusted, lookUp] {
                TargetSnapshot found;
                try {
                    const auto application = frontmost ? frontmost() : std::nullopt;
                    found = insertion->captureTarget(application, static_cast<std::int32_t>(getpid()), trusted);
                } catch (const std::exception& error) {
                    RuntimeDiagnostics::insertion().log(LogType::error,
                                                        std::string("The target's look-up failed: ") + error.what());
                }
                post([lookUp, found = std::move(found)](AppModel& model) mutable {
                    model.targetLookUpAnswered(lookUp, std::move(found));
                });
            });
    } catch (const std::system_error& error) {
        // Without a thread for it the field stays unknown, and the text
        // goes to the clipboard.
        RuntimeDiagnostics::insertion().log(LogType::error,
                                            std::string("No thread for the target's look-up: ") + error.what());
        lookUp->found = TargetSnapshot{};
    }
}

void AppModel::targetLookUpAnswered(const std::shared_ptr<TargetLookUp>& lookUp, TargetSnapshot found) {
    if (lookUp != targetLookUp_ || lookUp->givenUp) {
        RuntimeDiagnostics::insertion().log(LogType::info, "A target's look-up answered after its dictation ended "
                                                           "or stopped waiting for it");
        return;
    }
    lookUp->found = std::move(found);
    if (lookUp->bound) lookUp->bound->cancel();
    if (currentTarget_) currentTarget_ = *lookUp->found;
    if (currentMetadata_) {
        SessionMetadata record = *currentMetadata_;
        noteDictationTarget(record);
        if (record != *currentMetadata_) {
            currentMetadata_ = record;
            // A recording kept outside the history has its record beside
            // it: a launch after a killed program takes the field from there.
            if (keptRecording_) {
                saveKeptRecord(*keptRecording_, *currentMetadata_);
            } else {
                saveRecord(*currentMetadata_);
            }
        }
    }
    if (targetLookUpFoundSecureField()) secureFieldFoundLate();
    auto waiting = std::exchange(lookUp->waiting, {});
    for (auto& then : waiting) then(*this);
}

void AppModel::giveUpTargetLookUp(const std::shared_ptr<TargetLookUp>& lookUp) {
    if (lookUp != targetLookUp_ || lookUp->found || lookUp->givenUp) return;
    RuntimeDiagnostics::insertion().log(LogType::error, "The target's look-up gave no answer within " +
                                                            std::to_string(Waits::Target::lookUpSeconds) +
                                                            " s; the target counts as unknown");
    lookUp->givenUp = true;
    auto waiting = std::exchange(lookUp->waiting, {});
    for (auto& then : waiting) then(*this);
}

void AppModel::dropTargetLookUp() {
    auto lookUp = std::exchange(targetLookUp_, nullptr);
    if (!lookUp) return;
    lookUp->givenUp = true;
    if (lookUp->bound) lookUp->bound->cancel();
    // Later, and each finds its dictation over: this may be the middle of
    // the cycle's end.
    for (auto& then : std::exchange(lookUp->waiting, {})) runOnMainThread(std::move(then));
}

std::size_t AppModel::runningTargetLookUps() const {
    return targetLookUpThreads_->runningCount();
}

bool AppModel::targetLookUpIsOver() const {
    return !targetLookUp_ || targetLookUp_->found || targetLookUp_->givenUp;
}

void AppModel::whenTargetLookedUp(std::function<void(AppModel&)> then) {
    if (targetLookUpIsOver()) return then(*this);
    const auto lookUp = targetLookUp_;
    lookUp->waiting.push_back(std::move(then));
    if (lookUp->bound) return;
    RuntimeDiagnostics::insertion().log(LogType::info, "Waiting for the target's look-up");
    auto bound = makeTask();
    lookUp->bound = bound;
    bound->sleep(Waits::Target::lookUpSeconds, [lookUp, bound](AppModel& model, bool cancelled) {
        bound->finish();
        lookUp->bound.reset();
        if (!cancelled) model.giveUpTargetLookUp(lookUp);
    });
}

bool AppModel::targetLookUpFoundSecureField() const {
    return targetLookUp_ && targetLookUp_->found &&
           targetLookUp_->found->originFieldAssessment == DictationTargetFieldAssessment::secure;
}

TargetSnapshot AppModel::dictationTarget(const TargetSnapshot& given) const {
    return targetLookUp_ && targetLookUp_->found ? *targetLookUp_->found : given;
}

void AppModel::noteDictationTarget(SessionMetadata& record) const {
    if (!targetLookUp_ || !targetLookUp_->found) return;
    const TargetSnapshot& target = *targetLookUp_->found;
    record.targetBundleIdentifier = target.bundleIdentifier;
    record.targetApplicationName = target.applicationName;
    record.targetProcessIdentifier = target.processIdentifier;
}

void AppModel::secureFieldFoundLate() {
    RuntimeDiagnostics::lifecycle().log(LogType::info, "The dictation's target is a password field; it ends unheard");
    // Before the recorder started: the start in flight is abandoned, as one
    // that found the field at once.
    if (phase_ == DictationPhase::arming && preparedRecordingStartGate_.activeToken) {
        cancelPreparedRecordingStart(std::nullopt);
        setStatusDetail(text("status.cancelled"));
        setLastCycleFailed(false);
        return;
    }
    // While it records: the recorder stops, and the stop ends the dictation
    // before anything is transcribed. A stop already under way does the
    // same when it gets there.
    if (phase_ == DictationPhase::recording && currentMetadata_ && !isStopping()) stopAndProcess(nullptr, false);
}

void AppModel::endDictationForSecureField(Completion done) {
    const SessionMetadata record = *currentMetadata_;
    if (keptRecording_) {
        keptRecordings_.erase(record.id.uuidString());
        runOffMainThread(
            [kept = *keptRecording_] {
                std::error_code ignored;
                std::filesystem::remove(kept, ignored);
                std::filesystem::remove(SessionStore::keptRecordFile(kept), ignored);
            },
            [](AppModel&, std::exception_ptr) {});
    }
    onStorage(
        StorageQueue::Priority::normal,
        [id = record.id](SessionStore& store) { store.deleteDirectory(store.directoryURL(id)); }, {}, record.id);
    applyEventIgnoringRefusal(DictationEvent::cancel());
    audioLevelMeter_.setLevel(0);
    setStatusDetail(text("status.cancelled"));
    setLastCycleFailed(false);
    finishCycle();
    done();
}

} // namespace velmora
