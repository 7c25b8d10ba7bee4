#pragma once

#include <unistd.h>

#include <string>

namespace platform::testing {

// Where a descriptor leads, by its entry in /proc; empty when that cannot
// be read. For the test doubles that act on some files only.
inline std::string pathOfDescriptor(int descriptor) {
    char target[4096];
    const std::string entry = "/proc/self/fd/" + std::to_string(descriptor);
    const ssize_t length = ::readlink(entry.c_str(), target, sizeof target);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// Whether `path` is `folder` or lies below it; any path, for no folder.
inline bool isAtOrBelow(const std::string& path, const std::string& folder) {
    return folder.empty() || path == folder || path.starts_with(folder + "/");
}

} // namespace platform::testing
