/*
 * Builds the German error text once, at construction, and keeps the phase and event beside it.
 */
#include "Velmora/Domain/StateMachineError.h"

namespace velmora {

// The base class is initialised before event_, so the description is read before the event is
// moved from.
StateMachineError::StateMachineError(DictationPhase from, DictationEvent event)
    : Error("Ungültiger Zustandswechsel von " + std::string(rawValue(from)) + " durch " + event.description() + "."),
      from_(from), event_(std::move(event)) {}

StateMachineError StateMachineError::invalidTransition(DictationPhase from, DictationEvent event) {
    return StateMachineError(from, std::move(event));
}

} // namespace velmora
