#pragma once

#include "Korvane/ModelHub/Repo.h"
#include "platform/coreml/MLModelConfiguration.h"

#include <filesystem>
#include <optional>
#include <string>

namespace korvane::MLModelConfigurationUtils {

// A new configuration with the given compute units and low-precision
// accumulation on the GPU allowed.
platform::coreml::MLModelConfiguration defaultConfiguration(platform::coreml::MLComputeUnits computeUnits);

// "<application support>/Korvane/Models", followed by a repository's folder
// name when one is given. Neither created nor checked here.
std::filesystem::path defaultModelsDirectory(std::optional<Repo> repository = std::nullopt);

} // namespace korvane::MLModelConfigurationUtils
