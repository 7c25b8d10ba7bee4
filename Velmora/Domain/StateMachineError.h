#pragma once

#include "Velmora/Domain/DictationEvent.h"
#include "Velmora/Domain/DictationPhase.h"
#include "worker-protocol/Error.h"

namespace velmora {

// An event the dictation state machine does not accept in its phase. It
// carries the phase at the attempt and the rejected event.
class StateMachineError : public Error {
public:
    enum class Case { invalidTransition };

    static StateMachineError invalidTransition(DictationPhase from, DictationEvent event);

    Case errorCase() const { return Case::invalidTransition; }
    DictationPhase from() const { return from_; }
    const DictationEvent& event() const { return event_; }

    std::string errorDescription() const { return what(); }
    std::string_view typeName() const noexcept override { return "StateMachineError"; }

    bool operator==(const StateMachineError& other) const { return from_ == other.from_ && event_ == other.event_; }

private:
    StateMachineError(DictationPhase from, DictationEvent event);

    DictationPhase from_;
    DictationEvent event_;
};

} // namespace velmora
