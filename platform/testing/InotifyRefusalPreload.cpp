// A system whose user has used up inotify, for programs started with this
// library preloaded: where VELMORA_REFUSED_INOTIFY is "instances", every new
// inotify instance fails with EMFILE; where it is "watches", every new watch
// fails with ENOSPC, as the kernel answers once the user's
// max_user_instances or max_user_watches are taken. The variable and
// LD_PRELOAD are left in the environment, so that the programs the
// preloaded one starts meet the same system.
//
//   LD_PRELOAD=libinotify_refusal.so VELMORA_REFUSED_INOTIFY=watches program
//
// Tests take the environment from inotifyRefusalEnvironment()
// (InotifyRefusal.h).

#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Read once: a program that changes its own environment later keeps its
// system.
const char* refused() {
    static const char* const what = [] {
        const char* text = std::getenv("VELMORA_REFUSED_INOTIFY");
        return text ? text : "";
    }();
    return what;
}

} // namespace

extern "C" int inotify_init1(int flags) {
    if (std::strcmp(refused(), "instances") == 0) {
        errno = EMFILE;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_inotify_init1, flags));
}

extern "C" int inotify_init() {
    return inotify_init1(0);
}

extern "C" int inotify_add_watch(int descriptor, const char* path, std::uint32_t mask) {
    if (std::strcmp(refused(), "watches") == 0) {
        errno = ENOSPC;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_inotify_add_watch, descriptor, path, mask));
}
