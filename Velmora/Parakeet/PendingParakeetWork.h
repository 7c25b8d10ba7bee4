#pragma once

#include "Velmora/Parakeet/ParakeetTranscriptionError.h"
#include "platform/foundation/Uuid.h"
#include "worker-protocol/AudioFileIdentity.h"
#include "worker-protocol/ParakeetModelSetupProgress.h"
#include "worker-protocol/ParakeetTranscriptionLanguageMode.h"
#include "worker-protocol/ParakeetTranscriptionResponse.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <variant>

namespace velmora {

// A transcription waiting on the supervisor's queue. Its continuation is
// resumed exactly once, with the worker's response or an error.
struct PendingParakeetJob {
    // Given by the caller, which cancels the job by it.
    platform::foundation::Uuid jobID;
    std::filesystem::path executableURL;
    std::filesystem::path audioURL;
    // The recording as it was when the job was made; the worker compares it.
    ipc::AudioFileIdentity audioIdentity;
    double audioDuration = 0;
    ipc::ParakeetTranscriptionLanguageMode languageMode;
    // No valid ready marker existed: the budget includes the first download.
    bool includesInitialModelSetup = false;
    std::shared_ptr<std::promise<ipc::ParakeetTranscriptionResponse>> continuation;

    void resumeCancelled() const {
        continuation->set_exception(std::make_exception_ptr(ParakeetTranscriptionError::cancelled()));
    }
};

// A worker start with its model set up, without a recording.
struct PendingParakeetPreparation {
    platform::foundation::Uuid jobID;
    std::filesystem::path executableURL;
    bool includesInitialModelSetup = false;
    // May be empty; callable from any thread.
    std::function<void(const ipc::ParakeetModelSetupProgress&)> progressHandler;
    std::shared_ptr<std::promise<void>> continuation;

    void resumeCancelled() const {
        continuation->set_exception(std::make_exception_ptr(ParakeetTranscriptionError::cancelled()));
    }
};

// One item of the supervisor's queue.
using PendingParakeetWork = std::variant<PendingParakeetPreparation, PendingParakeetJob>;

} // namespace velmora
