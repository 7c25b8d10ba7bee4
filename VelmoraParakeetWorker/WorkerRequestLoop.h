#pragma once

#include "Korvane/ASR/ASRResult.h"
#include "Korvane/ASR/TdtDecoderState.h"
#include "Korvane/Shared/Language.h"
#include "VelmoraParakeetWorker/WorkerSessionLayout.h"
#include "platform/foundation/Uuid.h"
#include "worker-protocol/ParakeetModelVariant.h"
#include "worker-protocol/ParakeetTranscriptionResponse.h"

#include <unistd.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velmora::worker {

// The worker's life after its ready record: one request file name per line
// of standard input, each answered with a response file in Outbox before
// the next line is read, until "shutdown.v1", the end of input, a response
// that asks for a restart, or a failure that leaves no one to answer to.
// The loop itself never ends the process; it says how the worker must end.
class WorkerRequestLoop {
public:
    // The recognizer's file entry: audio file, a fresh decoder state, and the
    // language of a fixed-language request.
    using Recognizer =
        std::function<korvane::ASRResult(const std::filesystem::path& audio, korvane::TdtDecoderState& decoderState,
                                         std::optional<korvane::Language> language)>;

    // What the startup hands over.
    struct Session {
        WorkerSessionLayout layout;
        platform::foundation::Uuid sessionID;
        platform::foundation::Uuid workerInstanceID;
        ipc::ParakeetModelVariant modelVariant = ipc::ParakeetModelVariant::v3Int8;
        bool modelWasAlreadyInstalled = false;
    };

    struct End {
        enum class Kind {
            // "shutdown.v1": exit 0, the session folder stays.
            shutdown,
            // Standard input ended: the session folder goes, then exit 0.
            endOfInput,
            // A response with disposition "restart" is on disk: exit 21.
            restart,
            // No response could be addressed or written: the startup-failure
            // record for `error` (stage validation), then exit 20.
            fatal,
        };
        Kind kind = Kind::shutdown;
        std::exception_ptr error;
    };

    WorkerRequestLoop(Session session, Recognizer recognizer, int inputDescriptor = STDIN_FILENO);

    // Serves requests until the worker must end.
    End run();

    // The sequence the next request must carry; 1 at the start.
    std::uint64_t expectedSequence() const { return expectedSequence_; }

private:
    // Next line without its line feed; nothing at the end of input.
    std::optional<std::string> readLine();
    // Answers one request, already read and named correctly.
    ipc::ParakeetTranscriptionResponse answer(const ipc::ParakeetTranscriptionRequest& request);

    Session session_;
    Recognizer recognizer_;
    int input_;
    std::uint64_t expectedSequence_ = 1;
    std::string buffered_;
    bool inputEnded_ = false;
};

} // namespace velmora::worker
