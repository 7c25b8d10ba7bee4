/*
 * Keeps a single active token, so beginning a new start also revokes the one before.
 */
#include "Velmora/HotKeys/PreparedRecordingStartGate.h"

namespace velmora {

uint64_t PreparedRecordingStartGate::begin() {
    ++lastToken;
    activeToken = lastToken;
    return lastToken;
}

bool PreparedRecordingStartGate::allows(uint64_t token) const {
    return activeToken == token;
}

void PreparedRecordingStartGate::cancel(std::optional<uint64_t> token) {
    // A late cancellation of token 1 leaves an active token 2 alone.
    if (activeToken && (!token || *token == *activeToken)) activeToken.reset();
}

void PreparedRecordingStartGate::finish() {
    activeToken.reset();
}

} // namespace velmora
