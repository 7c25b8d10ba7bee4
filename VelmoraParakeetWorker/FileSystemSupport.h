#pragma once

#include <filesystem>

namespace velmora::worker {

// The few file-system steps the worker takes, with the system's own error
// (PosixError) as their failure, so every message names the errno text.
// Its folders are made by the platform's private-folder rule
// (createPrivateDirectories).
struct FileSystemSupport {
    // Removes the item and, for a folder, everything in it; symbolic links
    // are removed, never followed. Nothing at the path is fine.
    static void removeItem(const std::filesystem::path& item);
    // The same, ignoring every failure.
    static void removeItemQuietly(const std::filesystem::path& item) noexcept;
    static void setPermissions(const std::filesystem::path& item, unsigned mode);
};

} // namespace velmora::worker
