#pragma once

#include "Velmora/CustomWords/CustomWordsBoostOutcome.h"
#include "Velmora/Domain/TranscriptionResult.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// What the custom-words pass did with one transcript, for the controller's
// log and the text it goes on with.
struct CustomWordsBoostRefinement {
    struct Decision {
        enum class Kind {
            unavailable,
            switchedOff,
            otherEngine,
            modelMissing,
            noMatchingWords,
            noLanguage,
            applied,
            keptFastTranscript,
            noNewCustomWord,
        };
        Kind kind = Kind::switchedOff;
        // `unavailable` only.
        std::optional<CustomWordsBoostUnavailableReason> reason;

        static Decision of(Kind kind) { return {kind, std::nullopt}; }
        static Decision unavailable(CustomWordsBoostUnavailableReason reason) { return {Kind::unavailable, reason}; }
        bool operator==(const Decision&) const = default;
    };

    TranscriptionResult result;
    Decision decision;
    // Best first; empty for decisions taken before or at the selection.
    std::vector<std::string> terms;
    // Time of the worker call, 0 when the worker was not called.
    double seconds = 0;

    bool operator==(const CustomWordsBoostRefinement&) const = default;
};

// The decision's case name ("unavailable(notReady)" with its reason).
std::string toString(const CustomWordsBoostRefinement::Decision& decision);

} // namespace velmora
