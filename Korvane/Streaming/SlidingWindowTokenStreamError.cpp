/*
 * Turns each refusal kind into the message handed to the base Error, while the kind itself is kept
 * for callers and for comparison.
 */
#include "Korvane/Streaming/SlidingWindowTokenStreamError.h"

namespace korvane {

// The base is initialised before kind_, so describe is static and works from the parameter alone.
SlidingWindowTokenStreamError::SlidingWindowTokenStreamError(Kind kind) : Error(describe(kind)), kind_(kind) {}

std::string SlidingWindowTokenStreamError::describe(Kind kind) {
    switch (kind) {
    case Kind::multipleSubscribers:
        return "The token stream already has a subscriber";
    case Kind::unavailableJob:
        return "The token stream is not available for this streaming job";
    case Kind::invalidNativeUpdate:
        return "The recognizer could not form a token update for a window";
    case Kind::invalidLineage:
        return "A token revision would break the token stream's lineage";
    }
    return "Token stream error";
}

} // namespace korvane
