#pragma once

#include "platform/testing/TemporaryDirectory.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace platform::testing {

// Writes `bytes` to `path` as they are, replacing what was there, after
// making the folders it needs.
inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Writes `bytes` to the file `name` in `folder` and gives its path.
inline std::filesystem::path writeFile(const TemporaryDirectory& folder, const std::string& name,
                                       std::string_view bytes) {
    const auto path = folder / name;
    writeFile(path, bytes);
    return path;
}

// The file's bytes; nothing when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// The permission bits of the item itself, a link not followed.
inline unsigned modeOf(const std::filesystem::path& item) {
    struct stat status {};
    ::lstat(item.c_str(), &status);
    return status.st_mode & 07777;
}

} // namespace platform::testing
