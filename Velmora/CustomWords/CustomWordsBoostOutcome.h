#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmora {

enum class CustomWordsBoostUnavailableReason {
    modelMissing,
    notReady,
    workerUnavailable,
    workerFailed,
    timedOut,
    rejected
};

// The case name, as logs show it.
std::string_view toString(CustomWordsBoostUnavailableReason reason);

// The result of one re-decoding job: a text, or why there is none.
struct CustomWordsBoostOutcome {
    struct Transcribed {
        std::string text;
        // From writing the request to reading the response.
        double seconds = 0;
        bool operator==(const Transcribed&) const = default;
    };
    struct Unavailable {
        CustomWordsBoostUnavailableReason reason;
        bool operator==(const Unavailable&) const = default;
    };

    std::variant<Transcribed, Unavailable> value;

    static CustomWordsBoostOutcome transcribed(std::string text, double seconds) {
        return {Transcribed{std::move(text), seconds}};
    }
    static CustomWordsBoostOutcome unavailable(CustomWordsBoostUnavailableReason reason) {
        return {Unavailable{reason}};
    }

    const Transcribed* transcription() const { return std::get_if<Transcribed>(&value); }
    std::optional<CustomWordsBoostUnavailableReason> unavailableReason() const {
        if (const auto* unavailable = std::get_if<Unavailable>(&value)) return unavailable->reason;
        return std::nullopt;
    }

    bool operator==(const CustomWordsBoostOutcome&) const = default;
};

} // namespace velmora
