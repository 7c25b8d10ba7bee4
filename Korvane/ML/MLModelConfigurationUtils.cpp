#include "Korvane/ML/MLModelConfigurationUtils.h"

#include "platform/foundation/StandardDirectories.h"

namespace korvane::MLModelConfigurationUtils {

platform::coreml::MLModelConfiguration defaultConfiguration(platform::coreml::MLComputeUnits computeUnits) {
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

std::filesystem::path defaultModelsDirectory(const std::optional<std::string>& repositoryFolderName) {
    std::filesystem::path directory = platform::foundation::applicationSupportDirectory() / "Korvane" / "Models";
    if (repositoryFolderName) directory /= *repositoryFolderName;
    return directory;
}

} // namespace korvane::MLModelConfigurationUtils
