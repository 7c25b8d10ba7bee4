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
    : url_(std::move(url)), retryDelay_(retryDelay) {
    record_.appVersion = appVersion;
    try {
        std::error_code error;
        if (!fs::exists(url_, error)) return;
        const auto stored = ipc::ParakeetIPCJSON::read<Record>(url_);
        if (stored.schemaVersion == 1 && stored.appVersion == appVersion && stored.failedAttempts >= 0 &&
            stored.failedAttempts <= maximumFailedAttempts)
            record_ = stored;
    } catch (...) {
        // An unreadable or foreign record is replaced by a fresh one at the next change.
    }
}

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

bool ParakeetUpgradeState::ultraGateHolds(Date now) const {
    return record_.failedAttempts <= maximumFailedAttempts - 1 && (!record_.retryAfter || *record_.retryAfter <= now);
}

bool ParakeetUpgradeState::shouldUseUltra(bool v3IsReady, bool ultraIsReady, Date now) {
    std::lock_guard lock(mutex_);
    if (!v3IsReady) return true;
    return ultraIsReady && ultraGateHolds(now);
}

bool ParakeetUpgradeState::beginBackgroundAttempt(bool v3IsReady, bool ultraIsReady, Date now) {
    std::lock_guard lock(mutex_);
    if (!v3IsReady || ultraIsReady || backgroundAttemptIsRunning_ || !ultraGateHolds(now)) return false;
    backgroundAttemptIsRunning_ = true;
    return true;
}

bool ParakeetUpgradeState::noteFailure(const std::exception_ptr& error, Date now) {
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
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    writerWakes_.notify_all();
    if (writer_.joinable()) writer_.join();
}

void ParakeetUpgradeState::finishBackgroundAttempt(bool succeeded, std::exception_ptr error, Date now) {
    std::lock_guard lock(mutex_);
    backgroundAttemptIsRunning_ = false;
    if (succeeded) return;
    if (noteFailure(error, now)) persist();
}

void ParakeetUpgradeState::noteUltraTranscriptionFailure(std::exception_ptr error, Date now) {
    std::lock_guard lock(mutex_);
    if (!noteFailure(error, now)) return;
    // The v3 model may only go while Ultra's latest transcription worked.
    record_.ultraTranscriptionSucceeded = false;
    persist();
}

void ParakeetUpgradeState::noteUltraTranscriptionSuccess() {
    std::lock_guard lock(mutex_);
    if (record_.ultraTranscriptionSucceeded) return;
    Record before = record_;
    record_.ultraTranscriptionSucceeded = true;
    record_.retryAfter.reset();
    persist(std::move(before));
}

bool ParakeetUpgradeState::beginV3Session() {
    std::lock_guard lock(mutex_);
    if (v3CleanupIsRunning_ || v3WasRemoved_) return false;
    ++activeV3Sessions_;
    return true;
}

void ParakeetUpgradeState::endV3Session() {
    std::lock_guard lock(mutex_);
    activeV3Sessions_ = std::max<std::int64_t>(activeV3Sessions_ - 1, 0);
}

bool ParakeetUpgradeState::mayRemoveV3() {
    std::lock_guard lock(mutex_);
    return record_.ultraTranscriptionSucceeded;
}

bool ParakeetUpgradeState::beginV3Cleanup() {
    std::lock_guard lock(mutex_);
    if (!record_.ultraTranscriptionSucceeded || activeV3Sessions_ != 0 || v3CleanupIsRunning_ || v3WasRemoved_)
        return false;
    v3CleanupIsRunning_ = true;
    return true;
}

void ParakeetUpgradeState::finishV3Cleanup(bool removed) {
    std::lock_guard lock(mutex_);
    v3CleanupIsRunning_ = false;
    v3WasRemoved_ = removed;
}

ParakeetUpgradeState::Record ParakeetUpgradeState::record() const {
    std::lock_guard lock(mutex_);
    return record_;
}

void ParakeetUpgradeState::persist(std::optional<Record> before) {
    // A newer change replaces one not yet written; what it would put back
    // goes with it.
    unwritten_ = record_;
    restoredOnFailure_ = std::move(before);
    if (!writer_.joinable()) writer_ = std::thread([this] { writeRecords(); });
    writerWakes_.notify_all();
}

void ParakeetUpgradeState::waitUntilWritten() {
    std::unique_lock lock(mutex_);
    writerWakes_.wait(lock, [this] { return !unwritten_ && !writing_; });
}

void ParakeetUpgradeState::writeRecords() {
    std::unique_lock lock(mutex_);
    for (;;) {
        writerWakes_.wait(lock, [this] { return unwritten_ || ending_; });
        // At the end, what is still unwritten is written first.
        if (!unwritten_) return;
        const Record record = *std::exchange(unwritten_, std::nullopt);
        const std::optional<Record> restored = std::exchange(restoredOnFailure_, std::nullopt);
        writing_ = true;
        lock.unlock();
        std::optional<std::string> failure;
        try {
            platform::foundation::createPrivateDirectories(url_.parent_path());
            ipc::ParakeetIPCJSON::writeAtomically(record, url_);
        } catch (const std::exception& error) {
            failure = error.what();
        } catch (...) {
            failure = "unknown error";
        }
        if (failure) {
            RuntimeDiagnostics::transcription().log(platform::log::LogType::error,
                                                    "The speech model upgrade's record could not be written to " +
                                                        url_.string() + ": " + *failure);
        }
        lock.lock();
        writing_ = false;
        // A success that did not reach the drive does not count, unless a
        // later change has replaced it meanwhile.
        if (failure && restored && record_ == record) record_ = *restored;
        writerWakes_.notify_all();
    }
}

} // namespace velmora
