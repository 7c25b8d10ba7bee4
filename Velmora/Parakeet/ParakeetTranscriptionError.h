#pragma once

#include "worker-protocol/Error.h"
#include "worker-protocol/ParakeetModelVariant.h"
#include "worker-protocol/ParakeetWorkerFailure.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Why the Parakeet engine gave no transcript. The router falls back to the
// platform recognizer on most of these; the texts are shown to the user.
class ParakeetTranscriptionError : public Error {
public:
    enum class Case {
        unsupportedLanguage,
        invalidAudio,
        insufficientScratchStorage,
        workerStartupTimedOut,
        timedOut,
        ipcSetup,
        workerExited,
        invalidResponse,
        workerFailure,
        workerNotFound,
        cancelled,
    };

    // `modelName` names the model asked: "Parakeet v3" or "Parakeet Ultra".
    static ParakeetTranscriptionError unsupportedLanguage(std::string identifier,
                                                          std::string_view modelName = "Parakeet v3");
    static ParakeetTranscriptionError invalidAudio(std::string detail);
    static ParakeetTranscriptionError insufficientScratchStorage(std::int64_t requiredBytes,
                                                                 std::optional<std::int64_t> availableBytes);
    static ParakeetTranscriptionError workerStartupTimedOut(double seconds);
    static ParakeetTranscriptionError timedOut(double seconds, bool includedInitialModelSetup);
    static ParakeetTranscriptionError ipcSetup(std::string detail);
    // Status -1: the worker could not be started, or its exit is not known.
    static ParakeetTranscriptionError workerExited(std::int32_t status, std::optional<std::string> stderrTail);
    // The same, of a worker that ended before it said hello: one that cannot
    // run at all as installed.
    static ParakeetTranscriptionError workerExitedBeforeHello(std::int32_t status,
                                                              std::optional<std::string> stderrTail);
    static ParakeetTranscriptionError invalidResponse(std::string detail);
    static ParakeetTranscriptionError workerFailure(ipc::ParakeetWorkerFailure failure);
    static ParakeetTranscriptionError workerNotFound();
    static ParakeetTranscriptionError cancelled();

    Case errorCase() const { return case_; }
    // The text payload of the cases that carry one (identifier, detail or tail).
    const std::optional<std::string>& detail() const { return detail_; }
    double seconds() const { return seconds_; }
    bool includedInitialModelSetup() const { return includedInitialModelSetup_; }
    std::int32_t status() const { return status_; }
    // A worker that could not be started or ended before its hello.
    bool workerNeverStarted() const { return workerNeverStarted_; }
    std::int64_t requiredBytes() const { return requiredBytes_; }
    const std::optional<std::int64_t>& availableBytes() const { return availableBytes_; }
    const std::optional<ipc::ParakeetWorkerFailure>& failure() const { return failure_; }
    // The model whose service failed, once that service has said so.
    const std::optional<ipc::ParakeetModelVariant>& modelVariant() const { return modelVariant_; }
    ParakeetTranscriptionError failedWith(ipc::ParakeetModelVariant variant) const {
        ParakeetTranscriptionError copy = *this;
        copy.modelVariant_ = variant;
        return copy;
    }

    std::string_view typeName() const noexcept override { return "ParakeetTranscriptionError"; }

private:
    ParakeetTranscriptionError(Case errorCase, const std::string& description);

    Case case_;
    std::optional<std::string> detail_;
    double seconds_ = 0;
    bool includedInitialModelSetup_ = false;
    std::int32_t status_ = 0;
    bool workerNeverStarted_ = false;
    std::int64_t requiredBytes_ = 0;
    std::optional<std::int64_t> availableBytes_;
    std::optional<ipc::ParakeetWorkerFailure> failure_;
    std::optional<ipc::ParakeetModelVariant> modelVariant_;
};

} // namespace velmora
