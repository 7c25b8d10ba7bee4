/*
 * Takes in snapshots of the microphone, input monitoring and accessibility permissions, and brings
 * the installed shortcuts into line with them. Snapshots come from direct reads, from polling
 * after an accessibility request, or from a background read for the dashboard, and they meet in
 * applyPermissions. Each read raises a shared generation number, so a background read overtaken by
 * another is dropped. Shortcut changes that arrive while the model is busy, or that fail, are
 * deferred and joined to a later attempt.
 */
#include "Velmora/App/AppModel.h"

#include "Velmora/App/CustomerFacingErrorPolicy.h"
#include "Velmora/Diagnostics/RuntimeDiagnostics.h"
#include "Velmora/HotKeys/GlobalHotKeyError.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/System/PermissionError.h"
#include "Velmora/System/PermissionManager.h"

// The three permissions as the controller knows them, what a change means
// for the installed shortcuts, and the requests behind the dashboard's
// banners.

namespace velmora {

namespace {

using platform::log::LogType;
using platform::system::AuthorizationStatus;

// The first look comes soon after the prompt; then once a second for half
// a minute, which is about as long as people take in the settings.
constexpr double firstAccessibilityPollSeconds = 0.5;
constexpr double accessibilityPollSeconds = 1;
// Counted after the first look, so waiting ends roughly 0.5 + 30 × 1 = 30.5 seconds after the
// request.
constexpr int accessibilityPolls = 30;

// These names go to the log and are not localized. The switch has no default, which lets a
// compiler warn when a new status is not handled.
std::string_view statusName(AuthorizationStatus status) {
    switch (status) {
    case AuthorizationStatus::notDetermined:
        return "notDetermined";
    case AuthorizationStatus::restricted:
        return "restricted";
    case AuthorizationStatus::denied:
        return "denied";
    case AuthorizationStatus::authorized:
        return "authorized";
    }
    return "unknown";
}

std::string_view boolName(bool value) {
    return value ? "true" : "false";
}

} // namespace

// Guards the status texts here: a permission message may replace the text only when no dictation
// is using it.
bool AppModel::isIdleOrCancelled() const {
    return phase_ == DictationPhase::idle || phase_ == DictationPhase::cancelled;
}

// Each task made here carries a token from backgroundWorkEnd_, so a single stop request reaches
// them all.
std::shared_ptr<ControllerTask> AppModel::makeTask() {
    return std::make_shared<ControllerTask>(environment_.clock, mainThreadPoster(), taskThreads_,
                                            backgroundWorkEnd_.get_token());
}

// The old values are read before the setters run, because the steps below act on the transition
// and not just on the new state.
void AppModel::applyPermissions(const PermissionSnapshot& snapshot) {
    const bool wasTrusted = isAccessibilityTrusted_;
    const bool wasMonitoring = isInputMonitoringGranted_;
    const AuthorizationStatus wasMicrophone = microphoneAuthorization_;
    if (isAccessibilityTrusted_ != snapshot.accessibility) setIsAccessibilityTrusted(snapshot.accessibility);
    if (isInputMonitoringGranted_ != snapshot.inputMonitoring) setIsInputMonitoringGranted(snapshot.inputMonitoring);
    if (microphoneAuthorization_ != snapshot.microphone) setMicrophoneAuthorization(snapshot.microphone);

    const bool nowTrusted = isAccessibilityTrusted_;
    const bool nowMonitoring = isInputMonitoringGranted_;
    const bool hadAny = wasTrusted || wasMonitoring;
    const bool hasAny = nowTrusted || nowMonitoring;
    // Listening without accessibility is a state of its own: the event tap
    // of a single-modifier shortcut must be made again when it begins or
    // ends.
    const bool listenOnlyChanged = (!wasTrusted && wasMonitoring) != (!nowTrusted && nowMonitoring);
    // Gaining a first permission, losing the last one, or entering or leaving listen-only counts.
    // Going from monitoring alone to both is relevant, as listen-only ends; going from
    // accessibility alone to both is not, as listening was never without accessibility.
    const bool relevantChange = hadAny ? (!hasAny || listenOnlyChanged) : hasAny;

    std::set<HotKeySlot> affectedSlots;
    // Only shortcuts that are not chords have to be made again after such a change; chords are
    // never forced here.
    for (const HotKeySlot slot : {HotKeySlot::toggle, HotKeySlot::pushToTalk}) {
        const auto found = hotKeys_.find(slot);
        if (found != hotKeys_.end() && found->second && !keys(found->second->trigger()).isChord && relevantChange) {
            affectedSlots.insert(slot);
        }
    }

    RuntimeDiagnostics::permissions().log(
        LogType::info, "Permissions microphone=" + std::string(statusName(microphoneAuthorization_)) +
                           " inputMonitoring=" + std::string(boolName(nowMonitoring)) +
                           " accessibility=" + std::string(boolName(nowTrusted)));

    // The runtime start installs the shortcuts with a snapshot of its own.
    if (!runtimeStarted_) return;

    // Registrations stay as they are while the model is busy, and the slots are remembered for
    // later. A relevant change also resets the retry count, so earlier failures do not use up the
    // attempts for the new state.
    if (isBusy()) {
        deferredHotKeyReconciliation_.defer(affectedSlots);
        if (relevantChange) deferredHotKeyReconciliation_.retryState.scheduledAttemptCount = 0;
        return;
    }

    std::set<HotKeySlot> forced = affectedSlots;
    // Slots left over from an earlier deferral join this attempt, even if the present snapshot
    // affects none itself.
    if (const auto pending = deferredHotKeyReconciliation_.beginAttempt())
        forced.insert(pending->begin(), pending->end());
    // This attempt takes the place of the scheduled retry, which would otherwise repeat the work.
    if (hotKeyReconciliationRetryTask_) {
        hotKeyReconciliationRetryTask_->cancel();
        hotKeyReconciliationRetryTask_.reset();
    }
    deferredHotKeyReconciliation_.retryState.scheduledAttemptCount = 0;

    try {
        reconcileHotKeyRegistrations(isIdleOrCancelled(), forced);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // Puts back the whole set, including slots taken over from an earlier deferral, so a
        // failure loses none of them.
        deferredHotKeyReconciliation_.defer(forced);
        scheduleHotKeyReconciliationRetry();
        const std::string description = localizedHotKeyError(error);
        if (isIdleOrCancelled()) setStatusDetail(description);
        // A desktop without a shortcut service was told once already.
        if (!desktopOffersNoShortcuts_) {
            RuntimeDiagnostics::hotKey().log(LogType::error, "Registration reconciliation failed: " + description);
        }
        return;
    }
    completeHotKeyReconciliation();
    // Only the moment trust is gained resets the status, and only without a shortcut error, whose
    // message would otherwise be hidden. Later snapshots with the same trust leave the text alone.
    if (!wasTrusted && isAccessibilityTrusted_ && isIdleOrCancelled() && !hotKeyError()) {
        setLastCycleFailed(false);
        setStatusDetail(idleHotKeyInstruction());
    }
    if (wasMicrophone != AuthorizationStatus::authorized &&
        microphoneAuthorization_ == AuthorizationStatus::authorized && isIdleOrCancelled()) {
        setLastCycleFailed(false);
        setStatusDetail(idleHotKeyInstruction());
    }
}

void AppModel::refreshPermissionsNow() {
    // Makes a dashboard read still under way outdated, so its older answer cannot overwrite this
    // one.
    ++permissionRefreshGeneration_;
    applyPermissions(readPermissionSnapshot());
}

void AppModel::requestAccessibility() {
    if (environment_.promptForAccessibilityTrust) environment_.promptForAccessibilityTrust();
    if (isIdleOrCancelled()) setStatusDetail(text("status.accessibility_waiting"));
    // A second request starts the waiting over; without this, two polls would run side by side.
    if (accessibilityPollingTask_) accessibilityPollingTask_->cancel();
    auto task = makeTask();
    accessibilityPollingTask_ = task;
    // The callback holds the task, so each way out has to call finish or start another sleep.
    task->sleep(firstAccessibilityPollSeconds, [task](AppModel& model, bool cancelled) {
        if (cancelled) return task->finish();
        model.refreshPermissionsNow();
        // The settings open only if the prompt has not led to trust by the first look.
        if (!model.isAccessibilityTrusted_ && model.permissions_) model.permissions_->openAccessibilitySettings();
        model.pollAccessibility(task, accessibilityPolls);
    });
}

// Each round sleeps, refreshes and calls itself with one poll fewer: 30 leads to 29, and 0 ends
// with written instructions. Trust is tested before the count, so a grant seen on the last poll
// still counts as success.
void AppModel::pollAccessibility(std::shared_ptr<ControllerTask> task, int pollsLeft) {
    if (isAccessibilityTrusted_) return task->finish();
    if (pollsLeft == 0) {
        if (isIdleOrCancelled()) setStatusDetail(text("status.accessibility_instructions"));
        return task->finish();
    }
    task->sleep(accessibilityPollSeconds, [task, pollsLeft](AppModel& model, bool cancelled) {
        if (cancelled) return task->finish();
        model.refreshPermissionsNow();
        model.pollAccessibility(task, pollsLeft - 1);
    });
}

void AppModel::requestMicrophone() {
    if (microphoneAuthorization_ == AuthorizationStatus::denied ||
        microphoneAuthorization_ == AuthorizationStatus::restricted) {
        // Asking again would not show anything: only the settings can
        // change a refusal.
        if (permissions_) permissions_->openMicrophoneSettings();
        if (isIdleOrCancelled()) {
            setStatusDetail(text("status.microphone_blocked"));
            setLastCycleFailed(true);
        }
        return;
    }
    // The request runs off the main thread, so it holds its own copy of the permissions pointer
    // and does not touch the model.
    runOffMainThread(
        [permissions = permissions_] {
            if (permissions) permissions->requestRecordingPermissions();
        },
        [](AppModel& model, std::exception_ptr error) {
            if (model.isIdleOrCancelled()) {
                if (!error) {
                    model.setLastCycleFailed(false);
                    model.setStatusDetail(model.text("status.microphone_ready"));
                } else {
                    model.setLastCycleFailed(true);
                    try {
                        std::rethrow_exception(error);
                    } catch (const PermissionError& permissionError) {
                        model.setStatusDetail(permissionError.localizedDescription(model.interfaceLanguage_));
                    } catch (...) {
                        model.setStatusDetail(CustomerFacingErrorPolicy::message(error, model.interfaceLanguage_));
                    }
                }
            }
            // Runs after success and failure alike, since the user's answer may have changed the
            // authorization either way.
            model.refreshPermissionsNow();
        });
}

// A cancelled task counts as not running even if its read has yet to end, so returning to the
// application can start a new one at once.
bool AppModel::isDashboardPermissionRefreshRunning() const {
    return dashboardPermissionRefreshTask_ && !dashboardPermissionRefreshTask_->isCancelled();
}

void AppModel::scheduleDashboardPermissionRefresh() {
    if (terminationRequested_) return;
    if (isDashboardPermissionRefreshRunning()) return;
    // Identifies this refresh, so that a cancelled one ending late does not clear the task of its
    // successor.
    const platform::foundation::Uuid id = platform::foundation::Uuid::random();
    dashboardPermissionRefreshID_ = id;
    auto task = makeTask();
    dashboardPermissionRefreshTask_ = task;
    refreshPermissionsForDashboard(nullptr, task, [this, id] {
        if (dashboardPermissionRefreshID_ == id) dashboardPermissionRefreshTask_.reset();
    });
}

// Without a task the read cannot be cancelled; only a newer read or a requested termination makes
// its result void.
void AppModel::refreshPermissionsForDashboard(std::function<PermissionSnapshot()> readSnapshot, Completion done) {
    refreshPermissionsForDashboard(std::move(readSnapshot), nullptr, std::move(done));
}

void AppModel::refreshPermissionsForDashboard(std::function<PermissionSnapshot()> readSnapshot,
                                              std::shared_ptr<ControllerTask> task, Completion done) {
    if (!done) done = [] {};
    // If this read gets 5 and refreshPermissionsNow then raises the number to 6, the comparison on
    // completion fails and the snapshot is dropped.
    const std::uint64_t expected = ++permissionRefreshGeneration_;
    if (!readSnapshot) readSnapshot = environment_.readPermissionSnapshot;
    auto snapshot = std::make_shared<PermissionSnapshot>();
    runOffMainThread(
        [readSnapshot, snapshot] {
            if (readSnapshot) *snapshot = readSnapshot();
        },
        [snapshot, task, expected, done = std::move(done)](AppModel& model, std::exception_ptr) {
            // Another read since this one began has the newer answer.
            const bool current = !(task && task->isCancelled()) && !model.terminationRequested_ &&
                                 model.permissionRefreshGeneration_ == expected;
            if (current) model.applyPermissions(*snapshot);
            // The task and the caller are told of the end even when the snapshot was dropped;
            // otherwise the dashboard's task would stay in place.
            if (task) task->finish();
            done();
        });
}

void AppModel::applicationDidBecomeActive() {
    runOnMainThread([](AppModel& model) { model.scheduleDashboardPermissionRefresh(); });
}

void AppModel::applicationDidResignActive() {
    runOnMainThread([](AppModel& model) {
        // Does not interrupt a read already under way; its result is discarded when the completion
        // finds the task cancelled.
        if (model.dashboardPermissionRefreshTask_) model.dashboardPermissionRefreshTask_->cancel();
    });
}

} // namespace velmora
