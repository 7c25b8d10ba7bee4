/*
 * Holds one optional random token under a mutex: a set token means busy, and releasing twice or
 * with an old token changes nothing.
 */
#include "Velmora/Transcription/ExclusiveOperationGate.h"

namespace velmora {

std::optional<platform::foundation::Uuid> ExclusiveOperationGate::acquire() {
    std::lock_guard guard(lock_);
    if (activeToken_) return std::nullopt;
    activeToken_ = platform::foundation::Uuid::random();
    return activeToken_;
}

void ExclusiveOperationGate::release(const platform::foundation::Uuid& token) {
    std::lock_guard guard(lock_);
    if (activeToken_ && *activeToken_ == token) activeToken_.reset();
}

} // namespace velmora
