#pragma once

namespace velmora::worker {

// The part of the worker's work in which a failure arose; it decides the
// failure kind, the message's prefix and whether the worker must end.
enum class WorkerStage {
    // Startup checks before any download, request checks and fatal failures
    // of the request loop.
    validation,
    // The model download and the verification right after it.
    installation,
    // From the "preparing" record to the ready record.
    loading,
    // Decoder state, recognition and the audio check after it.
    recognition,
};

} // namespace velmora::worker
