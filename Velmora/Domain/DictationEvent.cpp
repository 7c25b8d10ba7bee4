/*
 * Gives events their textual names by using the variant's index to look up a table, and adds the
 * identifier for an arm event.
 */
#include "Velmora/Domain/DictationEvent.h"

#include <array>

namespace velmora {

std::string_view DictationEvent::caseName() const {
    // Must keep the order of the alternatives in Case, since nothing but the position links a name
    // to its type.
    static constexpr std::array<std::string_view, std::variant_size_v<Case>> names{
        "arm",
        "recordingStarted",
        "captureFinished",
        "transcriptionStarted",
        "transcriptionCompleted",
        "insertionStarted",
        "delivered",
        "failed",
        "reset",
        "cancel",
    };
    return names[value.index()];
}

std::string DictationEvent::description() const {
    if (const auto* arm = std::get_if<Arm>(&value)) {
        return std::string(caseName()) + "(" + arm->sessionID.uuidString() + ")";
    }
    return std::string(caseName());
}

} // namespace velmora
