#include "Velmora/Domain/RecoveryItem.h"

#include <system_error>

namespace velmora {

namespace {

bool isBareFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

bool pathExists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

} // namespace

std::optional<std::filesystem::path> RecoveryItem::audioURL() const {
    if (metadata.audioFileName && isBareFileName(*metadata.audioFileName)) {
        std::filesystem::path named = directoryURL / *metadata.audioFileName;
        std::error_code error;
        if (std::filesystem::symlink_status(named, error).type() == std::filesystem::file_type::regular) return named;
    }
    for (const char* fallback : {"audio.caf", "audio.partial.caf"}) {
        std::filesystem::path candidate = directoryURL / fallback;
        if (pathExists(candidate)) return candidate;
    }
    return std::nullopt;
}

} // namespace velmora
