#pragma once

#include <cstdint>

namespace velmora {

// Hands out the registration identifiers of the shortcut drivers: 1, 2, …,
// wrapping past the largest value back to 1, never 0. Not locked; the
// drivers share one instance under their own lock.
struct HotKeyRegistrationIdentifiers {
    uint32_t lastIdentifier = 0;

    uint32_t next() {
        uint32_t identifier = lastIdentifier + 1;
        if (identifier == 0) identifier = 1;
        lastIdentifier = identifier;
        return identifier;
    }
};

} // namespace velmora
