/*
 * Builds the one-line log text of a configuration: the compute units appear in every text, by name
 * and raw number, while the later parts are added just when their fields differ from the defaults,
 * so a default configuration yields the computeUnits part alone.
 */
#include "platform/coreml/MLModelConfiguration.h"

namespace platform::coreml {

std::string MLModelConfiguration::description() const {
    std::string text = "computeUnits=";
    text += computeUnitsName(computeUnits);
    text += " (raw " + std::to_string(static_cast<int>(computeUnits)) + ", running on the CPU)";
    text += allowLowPrecisionAccumulationOnGPU ? ", lowPrecisionAccumulationOnGPU=allowed" : "";
    if (functionName) text += ", function=" + *functionName;
    if (compressedWeightHandling != CompressedWeightHandling::automatic)
        text += ", compressedWeights=" + std::string(compressedWeightHandlingName(compressedWeightHandling));
    if (vectorProductWeights != VectorProductWeights::automatic)
        text += ", vectorProductWeights=" + std::string(vectorProductWeightsName(vectorProductWeights));
    return text;
}

} // namespace platform::coreml
