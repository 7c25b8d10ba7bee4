#include "Velmora/Domain/RecoveryItem.h"

#include <system_error>

namespace velmora {

namespace {

bool isBareFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// A regular file, not followed through a link: a FIFO under a recording's
// name would block whoever opens it, and a link or folder is no recording.
bool isRegularFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::regular;
}

} // namespace

std::optional<std::filesystem::path> RecoveryItem::audioURL() const {
    if (metadata.audioFileName && isBareFileName(*metadata.audioFileName)) {
        std::filesystem::path named = directoryURL / *metadata.audioFileName;
        if (isRegularFile(named)) return named;
    }
    for (const char* fallback : {"audio.caf", "audio.partial.caf", "audio.wav", "audio.m4a"}) {
        std::filesystem::path candidate = directoryURL / fallback;
        if (isRegularFile(candidate)) return candidate;
    }
    return std::nullopt;
}

} // namespace velmora
