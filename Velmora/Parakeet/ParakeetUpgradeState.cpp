/*
 * Decides when the Ultra model may be tried and when the v3 folder may go, and keeps the part of
 * that state which must outlast a restart in a JSON file. Callers change the record under one
 * mutex and hand a copy to persist, which a writer thread started on first use picks up. The
 * writer does its file work with the mutex released, so decisions go on during a slow write.
 * Beginning a background attempt, a v3 session or a clean-up claims something that the matching
 * finish or end call must give back.
 */
#include "Velmora/Parakeet/ParakeetUpgradeState.h"

#include "Velmora/Diagnostics/RuntimeDiagnostics.h"
#include "Velmora/Domain/TranscriptionError.h"
#include "Velmora/Parakeet/ParakeetTranscriptionError.h"
#include "platform/foundation/FileContents.h"
#include "worker-protocol/ParakeetIPCJSON.h"

#include <algorithm>
#include <utility>

namespace velmora {

namespace fs = std::filesystem;
using platform::foundation::Date;

ParakeetUpgradeState::ParakeetUpgradeState(fs::path url, std::string appVersion, double retryDelay)
    : retryDelay_(retryDelay) {
    shared_->url = std::move(url);
    const fs::path& url_ = shared_->url;
    Record& record_ = shared_->record;
    record_.appVersion = appVersion;
    try {
        // With the error_code overload, a path that cannot be examined counts as absent instead of
        // throwing, and the fresh record stays.
        std::error_code error;
        if (!fs::exists(url_, error)) return;
        const auto stored = ipc::ParakeetIPCJSON::read<Record>(url_);
        // A record of another application version is passed over, so three failures noted under
        // one version do not keep Ultra blocked under the next. A count of -1 or 4 is out of range
        // and discards the whole record.
        if (stored.schemaVersion == 1 && stored.appVersion == appVersion && stored.failedAttempts >= 0 &&
            stored.failedAttempts <= maximumFailedAttempts)
            record_ = stored;
    } catch (...) {
        // An unreadable or foreign record is replaced by a fresh one at the next change.
    }
}

// Rethrows the stored exception to sort it by type. Counted failures use up one of the limited
// attempts, back-off failures only delay the next one, and ignored ones leave the record
// untouched.
ParakeetUpgradeState::Disposition ParakeetUpgradeState::failureDisposition(const std::exception_ptr& error) {
    if (!error) return Disposition::backOffOnly;
    try {
        std::rethrow_exception(error);
    } catch (const ParakeetTranscriptionError& failure) {
        using Case = ParakeetTranscriptionError::Case;
        switch (failure.errorCase()) {
        case Case::workerExited:
        case Case::invalidResponse:
        case Case::workerNotFound:
            return Disposition::counted;
        case Case::workerFailure: {
            using Kind = ipc::ParakeetWorkerFailureKind;
            switch (failure.failure()->kind) {
            case Kind::invalidRequest:
            case Kind::modelLoad:
            case Kind::transcription:
            case Kind::internalFailure:
                return Disposition::counted;
            case Kind::emptyResult:
                return Disposition::ignored;
            default:
                return Disposition::backOffOnly;
            }
        }
        default:
            return Disposition::backOffOnly;
        }
    } catch (const TranscriptionError& failure) {
        return failure.errorCase() == TranscriptionError::Case::emptyResult ? Disposition::ignored
                                                                            : Disposition::backOffOnly;
    } catch (...) {
        return Disposition::backOffOnly;
    }
}

// The caller must hold the mutex. Two failed attempts still pass once retryAfter is reached, the
// exact moment included; at three the gate stays shut whatever the time.
bool ParakeetUpgradeState::ultraGateHolds(Date now) const {
    const Record& record_ = shared_->record;
    return record_.failedAttempts <= maximumFailedAttempts - 1 && (!record_.retryAfter || *record_.retryAfter <= now);
}

bool ParakeetUpgradeState::shouldUseUltra(bool v3IsReady, bool ultraIsReady, Date now) {
    std::lock_guard lock(shared_->mutex);
    // Without a ready v3 there is nothing to fall back to, so Ultra is chosen even when it is not
    // ready or its gate is shut.
    if (!v3IsReady) return true;
    return ultraIsReady && ultraGateHolds(now);
}

bool ParakeetUpgradeState::beginBackgroundAttempt(bool v3IsReady, bool ultraIsReady, Date now) {
    std::lock_guard lock(shared_->mutex);
    if (!v3IsReady || ultraIsReady || backgroundAttemptIsRunning_ || !ultraGateHolds(now)) return false;
    // Claims the single attempt slot. Until finishBackgroundAttempt releases it, each further call
    // returns false.
    backgroundAttemptIsRunning_ = true;
    return true;
}

// Runs with the mutex held and leaves persisting to the caller. With a retryDelay of 60, a first
// counted failure at time 1000 gives one failed attempt and a retryAfter of 1060. The third clears
// retryAfter, since the count alone then shuts the gate.
bool ParakeetUpgradeState::noteFailure(const std::exception_ptr& error, Date now) {
    Record& record_ = shared_->record;
    const Disposition disposition = failureDisposition(error);
    if (disposition == Disposition::ignored) return false;
    if (disposition == Disposition::counted)
        record_.failedAttempts = std::min(record_.failedAttempts + 1, maximumFailedAttempts);
    if (record_.failedAttempts == maximumFailedAttempts)
        record_.retryAfter.reset();
    else
        record_.retryAfter = Date{now.timeIntervalSinceReferenceDate + retryDelay_};
    return true;
}

ParakeetUpgradeState::~ParakeetUpgradeState() {
    {
        // The flag is set under the mutex so that the writer cannot miss it between testing its
        // condition and going to sleep.
        std::lock_guard lock(shared_->mutex);
        shared_->ending = true;
    }
    shared_->writerWakes.notify_all();
    if (!writer_.joinable()) return;
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(endWaitSeconds));
    if (waitUntilWritten(deadline)) {
        // Nothing is unwritten and ending is set, so the writer returns as soon as it wakes and
        // this join is short.
        writer_.join();
    } else {
        // It writes on with the record it holds and ends after that write.
        writer_.detach();
    }
}

void ParakeetUpgradeState::finishBackgroundAttempt(bool succeeded, std::exception_ptr error, Date now) {
    std::lock_guard lock(shared_->mutex);
    backgroundAttemptIsRunning_ = false;
    if (succeeded) return;
    if (noteFailure(error, now)) persist();
}

void ParakeetUpgradeState::noteUltraTranscriptionFailure(std::exception_ptr error, Date now) {
    std::lock_guard lock(shared_->mutex);
    Record& record_ = shared_->record;
    // An ignored failure, such as an empty result, leaves an earlier success standing.
    if (!noteFailure(error, now)) return;
    // The v3 model may only go while Ultra's latest transcription worked.
    record_.ultraTranscriptionSucceeded = false;
    persist();
}

void ParakeetUpgradeState::noteUltraTranscriptionSuccess() {
    std::lock_guard lock(shared_->mutex);
    Record& record_ = shared_->record;
    // Repeated successes cause no further write. The first one clears the back-off but keeps
    // failedAttempts.
    if (record_.ultraTranscriptionSucceeded) return;
    Record before = record_;
    record_.ultraTranscriptionSucceeded = true;
    record_.retryAfter.reset();
    persist(std::move(before));
}

// Each call that returned true needs one endV3Session, because an open session holds off the
// clean-up.
bool ParakeetUpgradeState::beginV3Session() {
    std::lock_guard lock(shared_->mutex);
    if (v3CleanupIsRunning_ || v3WasRemoved_) return false;
    ++activeV3Sessions_;
    return true;
}

void ParakeetUpgradeState::endV3Session() {
    std::lock_guard lock(shared_->mutex);
    activeV3Sessions_ = std::max<std::int64_t>(activeV3Sessions_ - 1, 0);
}

bool ParakeetUpgradeState::mayRemoveV3() {
    std::lock_guard lock(shared_->mutex);
    Record& record_ = shared_->record;
    return record_.ultraTranscriptionSucceeded;
}

bool ParakeetUpgradeState::beginV3Cleanup() {
    std::lock_guard lock(shared_->mutex);
    Record& record_ = shared_->record;
    // The test and the mark share one lock, so no session can slip in between; beginV3Session
    // refuses from then on.
    if (!record_.ultraTranscriptionSucceeded || activeV3Sessions_ != 0 || v3CleanupIsRunning_ || v3WasRemoved_)
        return false;
    v3CleanupIsRunning_ = true;
    return true;
}

void ParakeetUpgradeState::finishV3Cleanup(bool removed) {
    std::lock_guard lock(shared_->mutex);
    v3CleanupIsRunning_ = false;
    // After a failed removal, sessions and another clean-up are possible again; after a successful
    // one, both are refused for the life of this object.
    v3WasRemoved_ = removed;
}

ParakeetUpgradeState::Record ParakeetUpgradeState::record() const {
    std::lock_guard lock(shared_->mutex);
    const Record& record_ = shared_->record;
    return record_;
}

void ParakeetUpgradeState::persist(std::optional<Record> before) {
    // A newer change replaces one not yet written; what it would put back
    // goes with it.
    shared_->unwritten = shared_->record;
    shared_->restoredOnFailure = std::move(before);
    // Called with the mutex held, so only one thread is ever started. The lambda holds its own
    // shared_ptr, which keeps the shared data alive after a detach.
    if (!writer_.joinable()) writer_ = std::thread([shared = shared_] { writeRecords(shared); });
    shared_->writerWakes.notify_all();
}

void ParakeetUpgradeState::waitUntilWritten() {
    std::unique_lock lock(shared_->mutex);
    // Both conditions are needed: during a write the record has already left unwritten.
    shared_->writerWakes.wait(lock, [this] { return !shared_->unwritten && !shared_->writing; });
}

bool ParakeetUpgradeState::waitUntilWritten(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(shared_->mutex);
    return shared_->writerWakes.wait_until(lock, deadline, [this] { return !shared_->unwritten && !shared_->writing; });
}

void ParakeetUpgradeState::stopWaitingForFlushes() {
    shared_->flushes.waive();
}

void ParakeetUpgradeState::writeRecords(const std::shared_ptr<Shared>& shared) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->writerWakes.wait(lock, [&] { return shared->unwritten || shared->ending; });
        // At the end, what is still unwritten is written first.
        if (!shared->unwritten) return;
        // Taking the record out frees the slot, so a change made during the write is stored there
        // and written on the next round.
        const Record record = *std::exchange(shared->unwritten, std::nullopt);
        const std::optional<Record> restored = std::exchange(shared->restoredOnFailure, std::nullopt);
        shared->writing = true;
        lock.unlock();
        std::optional<std::string> failure;
        // An exception leaving the thread function would end the process, so each one becomes a
        // log message.
        try {
            platform::foundation::createPrivateDirectories(shared->url.parent_path());
            platform::foundation::AtomicWriteOptions options;
            options.flush = shared->flushes.waived() ? platform::foundation::FileFlush::deferred
                                                     : platform::foundation::FileFlush::durable;
            options.sync = shared->flushes.sync();
            platform::foundation::writeFileAtomically(ipc::ParakeetIPCJSON::encode(record), shared->url, options);
        } catch (const std::exception& error) {
            failure = error.what();
        } catch (...) {
            failure = "unknown error";
        }
        if (failure) {
            RuntimeDiagnostics::transcription().log(platform::log::LogType::error,
                                                    "The speech model upgrade's record could not be written to " +
                                                        shared->url.string() + ": " + *failure);
        }
        lock.lock();
        shared->writing = false;
        // A success that did not reach the drive does not count, unless a
        // later change has replaced it meanwhile.
        if (failure && restored && shared->record == record) shared->record = *restored;
        // Wakes those waiting for the write as well as the writer's own condition, hence
        // notify_all. A failed write also ends their wait.
        shared->writerWakes.notify_all();
    }
}

} // namespace velmora
