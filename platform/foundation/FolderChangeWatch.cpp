/*
 * Wraps one inotify instance holding a single watch on a folder. make() hands out an object only
 * once both exist, and the object then owns the descriptor until its destructor closes it.
 * takeChangesOf() empties the queue, so that the descriptor stops being readable, and on the way
 * notes the end of the folder itself for folderIsGone().
 */
#include "platform/foundation/FolderChangeWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace platform::foundation {

std::unique_ptr<FolderChangeWatch> FolderChangeWatch::make(const std::filesystem::path& folder, std::string* reason) {
    const int descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor < 0) {
        if (reason) *reason = std::string("no inotify instance: ") + std::strerror(errno);
        return nullptr;
    }
    // Written and closed, or moved into place, is how a file gets its new
    // contents; made, moved away and removed are the rest of its life.
    constexpr std::uint32_t events = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    if (::inotify_add_watch(descriptor, folder.c_str(), events) < 0) {
        // Composed before the close, which may change errno.
        if (reason) *reason = "no watch of " + folder.string() + ": " + std::strerror(errno);
        ::close(descriptor);
        return nullptr;
    }
    return std::unique_ptr<FolderChangeWatch>(new FolderChangeWatch(descriptor));
}

FolderChangeWatch::~FolderChangeWatch() {
    ::close(descriptor_);
}

bool FolderChangeWatch::takeChangesOf(const std::string& name) {
    bool changed = false;
    // Aligned because events are read in place, with room for sixteen events of the longest name:
    // a read fails when the next event does not fit.
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        const ssize_t length = ::read(descriptor_, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR) continue;
        if (length <= 0) break;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) changed = true;
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) folderIsGone_ = true;
            // Names come padded with null bytes, hence the comparison as a C string; an event on
            // the folder itself carries none.
            if (event->len > 0 && name == event->name) changed = true;
        }
    }
    return changed;
}

} // namespace platform::foundation
