#pragma once

#include "platform/foundation/Uuid.h"

#include <mutex>
#include <optional>

namespace velmora {

// Admits one recognition at a time and never queues: while a token is out,
// every further request is refused at once, so a dictation that is still
// being stopped cannot pile up work behind it.
class ExclusiveOperationGate {
public:
    // A fresh token when the gate was free; nothing when it is held.
    std::optional<platform::foundation::Uuid> acquire();
    // Frees the gate only for the token that holds it, so a stale token cannot
    // free a later holder.
    void release(const platform::foundation::Uuid& token);

private:
    std::mutex lock_;
    std::optional<platform::foundation::Uuid> activeToken_;
};

} // namespace velmora
