/*
 * Turns the reason for an unavailable result into a fixed text spelled like its enumerator.
 */
#include "Velmora/CustomWords/CustomWordsBoostOutcome.h"

namespace velmora {

std::string_view toString(CustomWordsBoostUnavailableReason reason) {
    using R = CustomWordsBoostUnavailableReason;
    switch (reason) {
    case R::modelMissing:
        return "modelMissing";
    case R::notReady:
        return "notReady";
    case R::workerUnavailable:
        return "workerUnavailable";
    case R::workerFailed:
        return "workerFailed";
    case R::timedOut:
        return "timedOut";
    case R::rejected:
        return "rejected";
    }
    // Reached only by a value that no case matches, so that the function still returns a text.
    return "rejected";
}

} // namespace velmora
