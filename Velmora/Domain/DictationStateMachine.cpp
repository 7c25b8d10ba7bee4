/*
 * Decides whether an event is legal in the current phase and, if so, records the new phase and
 * session. The rule is worked out by a function without side effects, which apply() calls before
 * it changes anything. An illegal move therefore surfaces as an exception with the state
 * untouched.
 */
#include "Velmora/Domain/DictationStateMachine.h"

#include "Velmora/Domain/StateMachineError.h"

#include <initializer_list>

namespace velmora {

namespace {

using P = DictationPhase;

bool isOneOf(P phase, std::initializer_list<P> phases) {
    for (P candidate : phases) {
        if (candidate == phase) return true;
    }
    return false;
}

// The phase after `event` in `phase`, or nothing when the move is illegal.
std::optional<P> successor(P phase, const DictationEvent::Case& event) {
    using E = DictationEvent;
    // Holds the current phase and has one overload for each event type, so an event type without a
    // rule does not compile.
    struct Rule {
        P from;
        std::optional<P> operator()(const E::Arm&) const {
            // A new dictation may start from rest or after any ended one, without a reset in
            // between; during a running one it is refused.
            if (isOneOf(from, {P::idle, P::delivered, P::recoverable, P::cancelled})) return P::arming;
            return std::nullopt;
        }
        // Serves the events that have a single legal origin. For example, CaptureFinished gives
        // captured in recording and nothing in arming.
        std::optional<P> step(P required, P next) const {
            return from == required ? std::optional<P>(next) : std::nullopt;
        }
        std::optional<P> operator()(const E::RecordingStarted&) const { return step(P::arming, P::recording); }
        std::optional<P> operator()(const E::CaptureFinished&) const { return step(P::recording, P::captured); }
        std::optional<P> operator()(const E::TranscriptionStarted&) const { return step(P::captured, P::transcribing); }
        std::optional<P> operator()(const E::TranscriptionCompleted&) const {
            return step(P::transcribing, P::transcribed);
        }
        std::optional<P> operator()(const E::InsertionStarted&) const { return step(P::transcribed, P::inserting); }
        std::optional<P> operator()(const E::Delivered&) const { return step(P::inserting, P::delivered); }
        std::optional<P> operator()(const E::Failed&) const {
            if (isOneOf(from, {P::arming, P::recording, P::captured, P::transcribing, P::transcribed, P::inserting})) {
                return P::recoverable;
            }
            return std::nullopt;
        }
        // Ignores the current phase, so a reset cannot fail, even in idle.
        std::optional<P> operator()(const E::Reset&) const { return P::idle; }
        std::optional<P> operator()(const E::Cancel&) const {
            if (isOneOf(from, {P::arming, P::recording})) return P::cancelled;
            return std::nullopt;
        }
    };
    return std::visit(Rule{phase}, event);
}

} // namespace

void DictationStateMachine::apply(const DictationEvent& event) {
    std::optional<P> next = successor(phase, event.value);
    // The exception is created from the old phase, so it names the phase that refused the event.
    if (!next) throw StateMachineError::invalidTransition(phase, event);
    phase = *next;
    // Other events leave the identifier alone, so a failed or cancelled dictation can still be
    // found by it.
    if (const auto* arm = std::get_if<DictationEvent::Arm>(&event.value)) {
        sessionID = arm->sessionID;
    } else if (std::holds_alternative<DictationEvent::Reset>(event.value)) {
        sessionID.reset();
    }
}

} // namespace velmora
