/*
 * Builds a Core ML configuration from the caller's compute units and composes the path under which
 * models are kept; the two functions share no state.
 */
#include "Korvane/ML/MLModelConfigurationUtils.h"

#include "platform/foundation/StandardDirectories.h"

namespace korvane::MLModelConfigurationUtils {

platform::coreml::MLModelConfiguration defaultConfiguration(platform::coreml::MLComputeUnits computeUnits) {
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

std::filesystem::path defaultModelsDirectory(std::optional<Repo> repository) {
    std::filesystem::path directory = platform::foundation::applicationSupportDirectory() / "Korvane" / "Models";
    // Without a repository the result is the common parent of the per-repository folders.
    if (repository) directory /= folderName(*repository);
    return directory;
}

} // namespace korvane::MLModelConfigurationUtils
