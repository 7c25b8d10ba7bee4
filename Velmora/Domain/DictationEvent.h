/*
 * Represents the events that drive the dictation state machine as a variant of small types, built
 * through the static functions. The type alone tells the state machine which rule to apply. A
 * successful dictation passes through the first seven alternatives in their declared order, while
 * the last three end it early or clear it.
 */
#pragma once

#include "platform/foundation/Uuid.h"

#include <string>
#include <string_view>
#include <variant>

namespace velmora {

// One step of the dictation cycle, as the controller reports it to the
// state machine. Only `arm` carries a value: the new session's identifier.
struct DictationEvent {
    // The state machine stores this identifier only once it has accepted the event.
    struct Arm {
        platform::foundation::Uuid sessionID;
        bool operator==(const Arm&) const = default;
    };
    // This and the other empty alternatives differ by type alone, so two events of the same one
    // are always equal.
    struct RecordingStarted {
        bool operator==(const RecordingStarted&) const = default;
    };
    struct CaptureFinished {
        bool operator==(const CaptureFinished&) const = default;
    };
    struct TranscriptionStarted {
        bool operator==(const TranscriptionStarted&) const = default;
    };
    struct TranscriptionCompleted {
        bool operator==(const TranscriptionCompleted&) const = default;
    };
    struct InsertionStarted {
        bool operator==(const InsertionStarted&) const = default;
    };
    struct Delivered {
        bool operator==(const Delivered&) const = default;
    };
    // Accepted from arming through inserting and leads to the recoverable phase; a dictation that
    // is idle or already ended rejects it.
    struct Failed {
        bool operator==(const Failed&) const = default;
    };
    // Accepted in every phase; it also clears the session identifier.
    struct Reset {
        bool operator==(const Reset&) const = default;
    };
    // Accepted only while arming or recording. Once the capture has finished, the state machine
    // rejects it.
    struct Cancel {
        bool operator==(const Cancel&) const = default;
    };
    using Case = std::variant<Arm, RecordingStarted, CaptureFinished, TranscriptionStarted, TranscriptionCompleted,
                              InsertionStarted, Delivered, Failed, Reset, Cancel>;

    // The index of the alternative held selects the name in caseName(), so a change to the order
    // of Case needs the same change there.
    Case value;

    static DictationEvent arm(platform::foundation::Uuid sessionID) { return {Arm{sessionID}}; }
    static DictationEvent recordingStarted() { return {RecordingStarted{}}; }
    static DictationEvent captureFinished() { return {CaptureFinished{}}; }
    static DictationEvent transcriptionStarted() { return {TranscriptionStarted{}}; }
    static DictationEvent transcriptionCompleted() { return {TranscriptionCompleted{}}; }
    static DictationEvent insertionStarted() { return {InsertionStarted{}}; }
    static DictationEvent delivered() { return {Delivered{}}; }
    static DictationEvent failed() { return {Failed{}}; }
    static DictationEvent reset() { return {Reset{}}; }
    static DictationEvent cancel() { return {Cancel{}}; }

    // "arm", "recordingStarted", ...
    std::string_view caseName() const;
    // The case name, and for `arm` the identifier in parentheses:
    // "arm(1B4E28BA-2FA1-11D2-883F-0016D3CCA427)".
    std::string description() const;

    bool operator==(const DictationEvent&) const = default;
};

} // namespace velmora
