#pragma once

namespace velmora {

// Where a capture is on its way from start to stop. The cases are ordered:
// a state past `receivingAudio` takes no more buffers.
struct AudioCaptureStartupPolicy {
    enum class State { awaitingFirstBuffer, receivingAudio, interrupted, stopped };

    State state = State::awaitingFirstBuffer;
};

} // namespace velmora
