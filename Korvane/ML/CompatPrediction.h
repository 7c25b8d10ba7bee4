#pragma once

#include "platform/coreml/MLModel.h"

#include <memory>

namespace korvane {

// Runs the model's asynchronous prediction and waits for its result or error.
std::unique_ptr<platform::coreml::MLFeatureProvider>
compatPrediction(const platform::coreml::MLModel& model, const platform::coreml::MLFeatureProvider& input,
                 const platform::coreml::MLPredictionOptions& options);

} // namespace korvane
