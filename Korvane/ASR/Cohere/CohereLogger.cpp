/*
 * Keeps one pipeline logger, built thread-safely on the first call.
 */
#include "Korvane/ASR/Cohere/CohereLogger.h"

namespace korvane {

const AppLogger& coherePipelineLogger() {
    static const AppLogger logger("CoherePipeline");
    return logger;
}

} // namespace korvane
