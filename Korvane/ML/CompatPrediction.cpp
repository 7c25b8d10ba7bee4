/*
 * Blocks the calling thread in get(), so the caller's input and options stay alive while the
 * prediction runs.
 */
#include "Korvane/ML/CompatPrediction.h"

namespace korvane {

std::unique_ptr<platform::coreml::MLFeatureProvider>
compatPrediction(const platform::coreml::MLModel& model, const platform::coreml::MLFeatureProvider& input,
                 const platform::coreml::MLPredictionOptions& options) {
    return model.predictionAsync(input, options).get();
}

} // namespace korvane
