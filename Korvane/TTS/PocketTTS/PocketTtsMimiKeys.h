#pragma once

#include "Korvane/Error.h"
#include "platform/coreml/MLModelDescription.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace korvane {

// The feature names of a PocketTTS Mimi decoder: its audio output and each
// streaming-state input paired with the output that carries its next value.
struct PocketTtsMimiKeys {
    class DiscoveryError : public Error {
    public:
        enum class Kind { unmatchedStateInput, missingAudioOutput };

        // "PocketTTS Mimi decoder: no output of shape [..] for state input '<name>'".
        static DiscoveryError unmatchedStateInput(const std::string& name, const std::vector<std::int64_t>& shape);
        // "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output".
        static DiscoveryError missingAudioOutput();

        Kind kind() const { return kind_; }
        std::string_view typeName() const noexcept override { return "PocketTtsMimiKeys.DiscoveryError"; }

    private:
        DiscoveryError(Kind kind, std::string description) : Error(std::move(description)), kind_(kind) {}
        Kind kind_;
    };

    struct StatePair {
        std::string input;
        std::string output;

        bool operator==(const StatePair&) const = default;
    };

    // The [1, 1, 1920] output.
    std::string audioOutput;
    // In the canonical state order.
    std::vector<StatePair> stateMapping;
    // Every multi-array input but "latent", by name.
    std::map<std::string, std::vector<std::int64_t>> stateShapes;

    bool operator==(const PocketTtsMimiKeys&) const = default;

    // The 24 state names in the order the decoder's state is paired.
    static const std::vector<std::string>& canonicalStateOrder();

    // Pairs an input with the output of the same name, else with the next
    // unused output of its exact shape (in trailing-number order). Throws
    // DiscoveryError.
    static PocketTtsMimiKeys discover(const platform::coreml::MLModelDescription& description);
};

} // namespace korvane
