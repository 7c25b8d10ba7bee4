#pragma once

#include "Korvane/ASR/TdtDecoderState.h"
#include "Korvane/Shared/AppLogger.h"

#include <exception>
#include <optional>

namespace korvane {

class AsrManager;

// What the sliding-window recognizer does after a failed window or audio
// buffer: it logs the failure and, when the model's decoding may have left
// the decoder state half-written, starts the decoder afresh. Transcripts,
// tokens and buffered audio are never touched, and nothing is thrown.
struct SlidingWindowErrorRecovery {
    SlidingWindowErrorRecovery() = delete;

    static void attemptErrorRecovery(const std::exception_ptr& error, const AsrManager* asrManager,
                                     std::optional<TdtDecoderState>& decoderState, const AppLogger& logger);

    // A zeroed decoder state sized for the recognizer's model; without a
    // recognizer nothing changes. When the state cannot be allocated the
    // failure is logged and the old state kept, so the next window still
    // has one to decode with.
    static void resetDecoderForRecovery(const AsrManager* asrManager, std::optional<TdtDecoderState>& decoderState,
                                        const AppLogger& logger);
};

} // namespace korvane
