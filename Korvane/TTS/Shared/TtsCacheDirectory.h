#pragma once

#include <filesystem>

namespace korvane {

// The folder below which the synthesis families and the grapheme-to-phoneme
// models keep their downloaded model repositories.
struct TtsCacheDirectory {
    // `~/.cache/korvane`, created with its missing parents when nothing is
    // there yet; whatever already exists there is returned as it is. Throws
    // std::filesystem::filesystem_error when the folder cannot be made.
    static std::filesystem::path ensure();
};

} // namespace korvane
