#pragma once

#include <cstdint>
#include <optional>

namespace velmora {

// Lets a prepared recording start go on only while it is still wanted: each
// step of the asynchronous start checks its token, and a cancellation or the
// end of the cycle clears it. Tokens are never reused.
struct PreparedRecordingStartGate {
    std::optional<uint64_t> activeToken;
    uint64_t lastToken = 0;

    // Hands out a new token and makes it the active one.
    uint64_t begin();
    // Whether the start holding `token` may continue.
    bool allows(uint64_t token) const;
    // Clears the active token when it matches `token`, or whatever it is
    // when no token is given.
    void cancel(std::optional<uint64_t> token = std::nullopt);
    // The dictation cycle ended.
    void finish();

    bool operator==(const PreparedRecordingStartGate&) const = default;
};

} // namespace velmora
