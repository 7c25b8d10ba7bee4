#pragma once

#include <filesystem>
#include <optional>

namespace velmora {

// Where the program's own resource files are: "share/velmora" beside the
// folder that holds the executable, in the build tree and when installed
// alike ("<prefix>/bin/velmora" finds "<prefix>/share/velmora"), so the
// installation can be moved as a whole.
struct ApplicationResources {
    // Nothing when the executable cannot be found or has no such folder.
    static std::optional<std::filesystem::path> folder();
    // The same, for the executable at `executablePath`.
    static std::optional<std::filesystem::path> folderForExecutable(const std::filesystem::path& executablePath);
};

} // namespace velmora
