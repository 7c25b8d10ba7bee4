#pragma once

#include "Velmora/Domain/DictationEvent.h"
#include "Velmora/Domain/DictationPhase.h"
#include "platform/foundation/Uuid.h"

#include <optional>

namespace velmora {

// The one table of legal moves between dictation phases. It only checks and
// records; starting the recorder, saving and inserting are the caller's.
struct DictationStateMachine {
    DictationPhase phase = DictationPhase::idle;
    // The dictation in progress or last finished; it names the session's
    // folder and record, and stays readable until the next arm or a reset.
    std::optional<platform::foundation::Uuid> sessionID;

    // Moves to the event's phase, or throws StateMachineError and changes
    // nothing, so the caller can report it and carry on.
    void apply(const DictationEvent& event);

    bool operator==(const DictationStateMachine&) const = default;
};

} // namespace velmora
