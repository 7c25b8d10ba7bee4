/*
 * Reduces a models folder to one text key by making the path absolute, resolving it and trimming a
 * trailing separator.
 */
#include "Korvane/TTS/G2P/G2PRegistryKey.h"

#include "Korvane/TTS/Shared/TtsCacheDirectory.h"

namespace korvane {

std::string g2pRegistryKey(const std::optional<std::filesystem::path>& directory) {
    std::filesystem::path path;
    if (directory) {
        path = *directory;
    } else {
        try {
            path = TtsCacheDirectory::ensure() / "Models";
        } catch (...) {
            return {};
        }
    }
    std::error_code error;
    // Unlike canonical, weakly_canonical accepts a path whose last parts do not exist yet.
    std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
    // The fallback tidies the text alone and follows no links.
    if (error) resolved = std::filesystem::absolute(path, error).lexically_normal();
    // "a/b/" and "a/b" are one folder.
    if (!resolved.has_filename() && resolved.has_parent_path() && resolved != resolved.root_path())
        resolved = resolved.parent_path();
    return resolved.string();
}

} // namespace korvane
