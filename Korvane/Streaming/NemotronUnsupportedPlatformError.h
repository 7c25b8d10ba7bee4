#pragma once

#include "Korvane/ASR/ASRError.h"
#include "Korvane/ModelHub/ModelCachePreservingError.h"

namespace korvane {

// The Nemotron streaming recognizer's refusal on a host that cannot run its
// models: ASRError::unsupportedPlatform to callers, and a failure that keeps
// the model cache, since no fresh download changes the host.
class NemotronUnsupportedPlatformError : public ASRError, public ModelCachePreservingError {
public:
    NemotronUnsupportedPlatformError();

    bool shouldPreserveModelCache() const override { return true; }
};

} // namespace korvane
