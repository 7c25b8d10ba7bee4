/*
 * Derives the resource folder from the executable's path and answers only if that directory exists
 * at the time of the call; nothing is remembered between calls.
 */
#include "Velmora/Localization/ApplicationResources.h"

#include "platform/foundation/Bundle.h"

#include <system_error>

namespace velmora {

std::optional<std::filesystem::path> ApplicationResources::folder() {
    std::optional<std::filesystem::path> executable = platform::foundation::Bundle::mainExecutablePath();
    if (!executable) return std::nullopt;
    return folderForExecutable(*executable);
}

std::optional<std::filesystem::path>
ApplicationResources::folderForExecutable(const std::filesystem::path& executablePath) {
    std::filesystem::path candidate = executablePath.parent_path().parent_path() / "share" / "velmora";
    // With an error code the check does not throw on a file system error; a failed check counts as
    // no folder.
    std::error_code error;
    if (!std::filesystem::is_directory(candidate, error)) return std::nullopt;
    return candidate;
}

} // namespace velmora
