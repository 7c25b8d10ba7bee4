#include "Korvane/TTS/Shared/TtsCacheDirectory.h"

#include "platform/foundation/StandardDirectories.h"

namespace korvane {

std::filesystem::path TtsCacheDirectory::ensure() {
    const std::filesystem::path folder = platform::foundation::homeDirectory() / ".cache" / "korvane";
    std::error_code error;
    // Any entry counts, a dangling link included: callers get the path back
    // and meet whatever is there when they use it.
    if (std::filesystem::symlink_status(folder, error).type() == std::filesystem::file_type::not_found)
        std::filesystem::create_directories(folder);
    return folder;
}

} // namespace korvane
