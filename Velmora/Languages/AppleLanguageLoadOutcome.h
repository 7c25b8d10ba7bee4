#pragma once

#include "Velmora/Languages/AppLanguage.h"

#include <variant>
#include <vector>

namespace velmora {

// The catalog in time, or the news that it was not ready by the deadline.
struct AppleLanguageLoadOutcome {
    struct Loaded {
        std::vector<AppLanguage> languages;
        bool operator==(const Loaded&) const = default;
    };
    struct TimedOut {
        bool operator==(const TimedOut&) const = default;
    };

    std::variant<Loaded, TimedOut> value;

    static AppleLanguageLoadOutcome loaded(std::vector<AppLanguage> languages) {
        return {Loaded{std::move(languages)}};
    }
    static AppleLanguageLoadOutcome timedOut() { return {TimedOut{}}; }

    bool operator==(const AppleLanguageLoadOutcome&) const = default;
};

} // namespace velmora
