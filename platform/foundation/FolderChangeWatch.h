#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace platform::foundation {

// Tells of changes to the entries of one folder through the kernel's inotify:
// a descriptor that turns readable when an entry was written, made, moved in
// or out or removed, for an event loop to wait on, so that nothing wakes
// while nothing changes. A link to a folder is followed.
class FolderChangeWatch {
public:
    // Nothing, with the system's reason in `reason`, where the kernel gives
    // no watch (the user's inotify instances or watches are used up, no
    // folder there).
    static std::unique_ptr<FolderChangeWatch> make(const std::filesystem::path& folder, std::string* reason = nullptr);
    ~FolderChangeWatch();
    FolderChangeWatch(const FolderChangeWatch&) = delete;
    FolderChangeWatch& operator=(const FolderChangeWatch&) = delete;

    // Readable while changes wait to be taken.
    int descriptor() const { return descriptor_; }
    // Takes every change told so far and answers whether one of them was the
    // entry `name`'s; a queue that overflowed may have held it, and counts.
    bool takeChangesOf(const std::string& name);
    // The folder itself went (removed, moved or unmounted): nothing is told
    // any more.
    bool folderIsGone() const { return folderIsGone_; }

private:
    explicit FolderChangeWatch(int descriptor) : descriptor_(descriptor) {}

    int descriptor_ = -1;
    bool folderIsGone_ = false;
};

} // namespace platform::foundation
