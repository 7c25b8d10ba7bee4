/*
 * Hands ASRError's unsupported-platform case one fixed message, so callers can catch it as an
 * ordinary ASRError.
 */
#include "Korvane/Streaming/NemotronUnsupportedPlatformError.h"

namespace korvane {

NemotronUnsupportedPlatformError::NemotronUnsupportedPlatformError()
    : ASRError(UnsupportedPlatform{
          "Nemotron int8 streaming models require Apple Silicon (ANE). Intel Macs are not supported."}) {}

} // namespace korvane
