#pragma once

namespace velmora {

// Remembers that the local speech model should be released as soon as the
// application is idle (set on memory pressure, cleared after a release).
struct ModelResourceLifecycle {
    bool hasPendingRelease = false;

    bool operator==(const ModelResourceLifecycle&) const = default;
};

} // namespace velmora
