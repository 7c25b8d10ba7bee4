#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace korvane {

// The key under which a grapheme-to-phoneme model registry keeps the model
// of a models folder: the folder resolved through links, "." and "..", with
// no trailing separator, so every spelling of one folder shares one model.
// No folder means the synthesis cache's "Models"; when that cannot be made
// the key is empty.
std::string g2pRegistryKey(const std::optional<std::filesystem::path>& directory);

} // namespace korvane
