/*
 * Pins down the dictation state machine as a full table of phases and events, together with the
 * session identifier it carries, its German error texts and the phase names used in JSON. An
 * illegal event makes apply() throw a StateMachineError and leaves the machine as it was. The grid
 * test depends on matching orders: rows follow allDictationPhases and columns follow everyEvent().
 * A new phase or event therefore needs its row or column in the grid and its place in those lists.
 */
#include "Velmora/Domain/DictationStateMachine.h"

#include "Velmora/Domain/StateMachineError.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonWriter.h"

#include <gtest/gtest.h>

#include <array>

namespace velmora {
namespace {

using platform::foundation::Uuid;
using P = DictationPhase;

// Two distinct identifiers let a test tell a kept session from a replaced one. Both literals must
// parse, since the results are dereferenced at once, and the second recurs letter for letter in an
// expected error text below.
const Uuid firstSession = *Uuid::parse("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
const Uuid secondSession = *Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");

// The order is that of the grid's columns, so moving an event would pair it with another event's
// results. Arm carries the second session because the grid's machines start with the first.
std::array<DictationEvent, 10> everyEvent() {
    return {DictationEvent::arm(secondSession),
            DictationEvent::recordingStarted(),
            DictationEvent::captureFinished(),
            DictationEvent::transcriptionStarted(),
            DictationEvent::transcriptionCompleted(),
            DictationEvent::insertionStarted(),
            DictationEvent::delivered(),
            DictationEvent::failed(),
            DictationEvent::reset(),
            DictationEvent::cancel()};
}

TEST(DictationStateMachine, StartsIdleWithoutASession) {
    DictationStateMachine machine;
    EXPECT_EQ(machine.phase, P::idle);
    EXPECT_EQ(machine.sessionID, std::nullopt);
}

// Rows: phase before; columns: the events in case order; cells: phase after,
// or nothing where the move is illegal.
TEST(DictationStateMachine, FollowsTheTransitionGridExactly) {
    // Shorthand that keeps the grid readable: an empty cell is an illegal move.
    constexpr std::optional<P> x = std::nullopt;
    // Some patterns to keep when editing: reset leads to idle from all ten phases, and arm is
    // accepted in idle and in the three end phases. Failed leads to recoverable from arming
    // through inserting, while cancel works only in arming and recording. To read a cell, take row
    // captured and the fourth column, transcriptionStarted, which gives transcribing.
    const std::array<std::array<std::optional<P>, 10>, 10> grid = {{
        /* idle         */ {P::arming, x, x, x, x, x, x, x, P::idle, x},
        /* arming       */ {x, P::recording, x, x, x, x, x, P::recoverable, P::idle, P::cancelled},
        /* recording    */ {x, x, P::captured, x, x, x, x, P::recoverable, P::idle, P::cancelled},
        /* captured     */ {x, x, x, P::transcribing, x, x, x, P::recoverable, P::idle, x},
        /* transcribing */ {x, x, x, x, P::transcribed, x, x, P::recoverable, P::idle, x},
        /* transcribed  */ {x, x, x, x, x, P::inserting, x, P::recoverable, P::idle, x},
        /* inserting    */ {x, x, x, x, x, x, P::delivered, P::recoverable, P::idle, x},
        /* delivered    */ {P::arming, x, x, x, x, x, x, x, P::idle, x},
        /* recoverable  */ {P::arming, x, x, x, x, x, x, x, P::idle, x},
        /* cancelled    */ {P::arming, x, x, x, x, x, x, x, P::idle, x},
    }};
    const auto events = everyEvent();
    for (std::size_t row = 0; row < allDictationPhases.size(); ++row) {
        for (std::size_t column = 0; column < events.size(); ++column) {
            const P from = allDictationPhases[row];
            const DictationEvent& event = events[column];
            // Names the phase and the event on failure, since the assertions are shared by all 100
            // cells.
            SCOPED_TRACE(std::string(rawValue(from)) + " + " + event.description());
            // A fresh machine for each cell keeps the cells independent. It holds a session even
            // in idle, so a reset there can be seen to clear it.
            DictationStateMachine machine{from, firstSession};
            const std::optional<P> expected = grid[row][column];
            if (!expected) {
                try {
                    machine.apply(event);
                    // Records the failure without leaving the test, so the remaining cells still
                    // run; FAIL would return here.
                    ADD_FAILURE() << "accepted";
                } catch (const StateMachineError& error) {
                    EXPECT_EQ(error, StateMachineError::invalidTransition(from, event));
                    EXPECT_EQ(error.from(), from);
                    EXPECT_EQ(error.event(), event);
                    EXPECT_EQ(error.errorDescription(), "Ungültiger Zustandswechsel von " +
                                                            std::string(rawValue(from)) + " durch " +
                                                            event.description() + ".");
                }
                // A rejected event must change neither field. For a rejected arm this means that
                // the new session has not slipped in before the throw.
                EXPECT_EQ(machine, (DictationStateMachine{from, firstSession}));
                // The checks below dereference the expected phase, which is empty for an illegal
                // move.
                continue;
            }
            machine.apply(event);
            EXPECT_EQ(machine.phase, *expected);
            // Only arm and reset touch the session. The other events keep it, failed and cancel
            // included, so a recoverable or cancelled dictation still knows which session it
            // belongs to.
            std::optional<Uuid> expectedSession = firstSession;
            if (std::holds_alternative<DictationEvent::Arm>(event.value)) expectedSession = secondSession;
            if (std::holds_alternative<DictationEvent::Reset>(event.value)) expectedSession = std::nullopt;
            EXPECT_EQ(machine.sessionID, expectedSession);
        }
    }
}

TEST(DictationStateMachine, DescribesRejectedEventsInGerman) {
    DictationStateMachine idle;
    // Caught through the base type to show that the German text and the type name survive when a
    // caller knows only Error.
    try {
        idle.apply(DictationEvent::failed());
        FAIL();
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Ungültiger Zustandswechsel von idle durch failed.");
        EXPECT_EQ(error.localizedDescription(), error.what());
        EXPECT_EQ(error.typeName(), "StateMachineError");
    }

    DictationStateMachine arming;
    arming.apply(DictationEvent::arm(firstSession));
    try {
        // A second arm is illegal while arming. Unlike the plain failed above, this event is
        // described with its session in brackets.
        arming.apply(DictationEvent::arm(secondSession));
        FAIL();
    } catch (const StateMachineError& error) {
        EXPECT_EQ(error.errorDescription(),
                  "Ungültiger Zustandswechsel von arming durch arm(6F9619FF-8B86-D011-B42D-00C04FC964FF).");
    }
    // The machine still belongs to the session armed first.
    EXPECT_EQ(arming.sessionID, firstSession);
}

TEST(DictationStateMachine, ConsecutiveDictationsNeedNoReset) {
    DictationStateMachine machine;
    // Reset is legal even on a fresh machine and leaves it equal to a default one.
    machine.apply(DictationEvent::reset());
    EXPECT_EQ(machine, DictationStateMachine{});

    machine.apply(DictationEvent::arm(firstSession));
    // Each step is legal only in the phase that the one before it produced, so the order cannot
    // change: arming, recording, captured, transcribing, transcribed, inserting, delivered.
    for (const DictationEvent& step :
         {DictationEvent::recordingStarted(), DictationEvent::captureFinished(), DictationEvent::transcriptionStarted(),
          DictationEvent::transcriptionCompleted(), DictationEvent::insertionStarted(), DictationEvent::delivered()}) {
        machine.apply(step);
    }
    EXPECT_EQ(machine, (DictationStateMachine{P::delivered, firstSession}));

    // Delivered accepts arm directly, and the new session replaces the old one. Cancel then keeps
    // that session, and only the reset clears it.
    machine.apply(DictationEvent::arm(secondSession));
    machine.apply(DictationEvent::cancel());
    EXPECT_EQ(machine, (DictationStateMachine{P::cancelled, secondSession}));
    machine.apply(DictationEvent::reset());
    EXPECT_EQ(machine, DictationStateMachine{});
}

TEST(DictationStateMachine, ErrorsAndEventsCompareWithTheirIdentifiers) {
    EXPECT_EQ(DictationEvent::arm(firstSession), DictationEvent::arm(firstSession));
    EXPECT_NE(DictationEvent::arm(firstSession), DictationEvent::arm(secondSession));
    EXPECT_NE(DictationEvent::failed(), DictationEvent::reset());
    EXPECT_EQ(StateMachineError::invalidTransition(P::arming, DictationEvent::arm(firstSession)),
              StateMachineError::invalidTransition(P::arming, DictationEvent::arm(firstSession)));
    // Errors compare by phase and by the whole event, so two rejected arms with different sessions
    // are different errors. The last check varies only the phase.
    EXPECT_FALSE(StateMachineError::invalidTransition(P::arming, DictationEvent::arm(firstSession)) ==
                 StateMachineError::invalidTransition(P::arming, DictationEvent::arm(secondSession)));
    EXPECT_FALSE(StateMachineError::invalidTransition(P::idle, DictationEvent::failed()) ==
                 StateMachineError::invalidTransition(P::delivered, DictationEvent::failed()));
}

// A minimal record that carries a phase through the JSON coder. The default of idle matters below:
// a bad name must throw, not leave this default in place.
struct PhaseRecord {
    DictationPhase phase = DictationPhase::idle;
    static constexpr auto jsonFields() {
        return std::tuple{platform::foundation::jsonField("phase", &PhaseRecord::phase)};
    }
};

TEST(DictationPhase, RawValuesAreTheExactCaseNames) {
    // The names are listed in the order of allDictationPhases, with which they are compared by
    // index. Decoding accepts only the exact name, so after a renaming, JSON written with the old
    // name would no longer be read.
    const std::array<std::string_view, 10> names = {"idle",         "arming",      "recording", "captured",
                                                    "transcribing", "transcribed", "inserting", "delivered",
                                                    "recoverable",  "cancelled"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(rawValue(allDictationPhases[i]), names[i]);
        EXPECT_EQ(dictationPhaseFromRawValue(names[i]), allDictationPhases[i]);
        auto record = platform::foundation::decodeJson<PhaseRecord>(
            platform::foundation::parseJson("{\"phase\":\"" + std::string(names[i]) + "\"}"));
        EXPECT_EQ(record.phase, allDictationPhases[i]);
        // Compares the exact text, so the round trip also fixes the compact form without spaces.
        EXPECT_EQ(platform::foundation::writeJson(platform::foundation::encodeJson(record)),
                  "{\"phase\":\"" + std::string(names[i]) + "\"}");
    }
    // Near misses in case, a leading space, the empty string and the spelling with one l are all
    // refused: nothing is trimmed or folded. The lookup answers with an empty optional, while the
    // decoder throws.
    for (const char* wrong : {"Idle", "IDLE", "Delivered", "", " idle", "canceled"}) {
        EXPECT_EQ(dictationPhaseFromRawValue(wrong), std::nullopt) << wrong;
        EXPECT_THROW(platform::foundation::decodeJson<PhaseRecord>(
                         platform::foundation::parseJson("{\"phase\":\"" + std::string(wrong) + "\"}")),
                     platform::foundation::JsonDecodingError)
            << wrong;
    }
}

} // namespace
} // namespace velmora
