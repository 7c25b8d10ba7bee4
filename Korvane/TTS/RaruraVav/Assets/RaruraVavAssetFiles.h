#pragma once

// File checks the asset sources share, for those sources only.

#include <filesystem>
#include <system_error>

namespace korvane::raruravavassets {

// Whether anything is at `path`, a link counting as itself even when it
// points nowhere.
inline bool existsAt(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found && !error;
}

} // namespace korvane::raruravavassets
