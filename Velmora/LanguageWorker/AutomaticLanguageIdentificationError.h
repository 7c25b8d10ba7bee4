/*
 * Describes a failed identification as a case plus the values belonging to it. Instances start
 * from the static factories, since the constructor is private, and the accessors only read. Check
 * errorCase() before the other accessors, because values that a case does not carry stay at their
 * defaults.
 */
#pragma once

#include "worker-protocol/AutomaticLanguageIDWorkerFailure.h"
#include "worker-protocol/Error.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

// Why a spoken-language identification gave no answer; the router falls
// back to the system language on every case but `cancelled`.
class AutomaticLanguageIdentificationError : public Error {
public:
    enum class Case {
        invalidWorker,
        invalidAudio,
        modelUnavailable,
        invalidModel,
        ipcSetup,
        timedOut,
        workerExited,
        workerFailure,
        invalidResponse,
        workerNotFound,
        cancelled,
    };

    static AutomaticLanguageIdentificationError invalidWorker(std::string path);
    static AutomaticLanguageIdentificationError invalidAudio(std::string detail);
    static AutomaticLanguageIdentificationError modelUnavailable(std::string detail);
    static AutomaticLanguageIdentificationError invalidModel(std::string detail);
    static AutomaticLanguageIdentificationError ipcSetup(std::string detail);
    static AutomaticLanguageIdentificationError timedOut(double seconds);
    // The tail is optional, so a worker that wrote nothing can be reported too.
    static AutomaticLanguageIdentificationError workerExited(std::int32_t status,
                                                             std::optional<std::string> stderrTail);
    static AutomaticLanguageIdentificationError workerFailure(ipc::AutomaticLanguageIDWorkerFailure failure);
    static AutomaticLanguageIdentificationError invalidResponse(std::string detail);
    static AutomaticLanguageIdentificationError workerNotFound();
    static AutomaticLanguageIdentificationError cancelled();

    Case errorCase() const { return case_; }
    // The text payload of the cases that carry one (path, detail or tail).
    const std::optional<std::string>& detail() const { return detail_; }
    // Set by timedOut alone and unrounded, unlike the message; 0 in the other cases.
    double seconds() const { return seconds_; }
    // Set by workerExited alone. The default 0 can also be a real exit status, so it does not tell
    // the case.
    std::int32_t status() const { return status_; }
    // Present only for workerFailure, and holds the complete failure, of which the description
    // shows just the message.
    const std::optional<ipc::AutomaticLanguageIDWorkerFailure>& failure() const { return failure_; }

    std::string_view typeName() const noexcept override { return "AutomaticLanguageIdentificationError"; }

private:
    AutomaticLanguageIdentificationError(Case errorCase, std::string description);

    // Has no default, so the constructor must supply it.
    Case case_;
    std::optional<std::string> detail_;
    double seconds_ = 0;
    std::int32_t status_ = 0;
    std::optional<ipc::AutomaticLanguageIDWorkerFailure> failure_;
};

} // namespace velmora
