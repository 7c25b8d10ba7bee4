#pragma once

#include "platform/testing/TemporaryDirectory.h"

#include <sys/stat.h>

#include <cstdint>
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

// What another hand may put under a name that a peer process was to write:
// a reader that waits on a FIFO, opens a device, follows a link out of its
// folder or reads a file of any size whole is held up, exhausted or misled.
enum class ForeignFile { fifo, linkToDevice, linkOutside, danglingLink, oversized };

inline constexpr ForeignFile allForeignFiles[] = {ForeignFile::fifo, ForeignFile::linkToDevice,
                                                  ForeignFile::linkOutside, ForeignFile::danglingLink,
                                                  ForeignFile::oversized};

inline const char* nameOf(ForeignFile kind) {
    switch (kind) {
    case ForeignFile::fifo:
        return "a FIFO";
    case ForeignFile::linkToDevice:
        return "a link to /dev/zero";
    case ForeignFile::linkOutside:
        return "a link to a file outside the folder";
    case ForeignFile::danglingLink:
        return "a link to nothing";
    case ForeignFile::oversized:
        return "a file of 1 GiB";
    }
    return "?";
}

// Puts `kind` at `path`, which must not exist yet. `outside` is what a link
// outside points to (any file, even one a reader would accept). The 1 GiB
// file is sparse, so it costs no disk.
inline void putForeignFile(ForeignFile kind, const std::filesystem::path& path,
                           const std::filesystem::path& outside = "/etc/hostname") {
    std::filesystem::create_directories(path.parent_path());
    switch (kind) {
    case ForeignFile::fifo:
        ::mkfifo(path.c_str(), 0600);
        break;
    case ForeignFile::linkToDevice:
        std::filesystem::create_symlink("/dev/zero", path);
        break;
    case ForeignFile::linkOutside:
        std::filesystem::create_symlink(outside, path);
        break;
    case ForeignFile::danglingLink:
        std::filesystem::create_symlink(path.string() + ".gone", path);
        break;
    case ForeignFile::oversized:
        std::ofstream(path, std::ios::binary) << "{";
        std::filesystem::resize_file(path, std::uintmax_t{1} << 30);
        break;
    }
}

} // namespace platform::testing
