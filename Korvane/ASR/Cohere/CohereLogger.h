#pragma once

#include "Korvane/Shared/AppLogger.h"

namespace korvane {

// The logger every part of the Cohere pipeline writes to, category
// "CoherePipeline", made on first use under the package's default subsystem
// of that moment.
const AppLogger& coherePipelineLogger();

} // namespace korvane
