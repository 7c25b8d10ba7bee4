/*
 * Makes private folders whose names carry the maker's process id, and deletes them in one of two
 * ways: the destructor removes its own folder, while removeLeftBy searches a base folder for the
 * names another process used. Both build on the same name prefix and end in the same removal,
 * which ignores errors. Only the search detaches mounts before it deletes.
 */
#include "platform/testing/TemporaryDirectory.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace platform::testing {
namespace {

namespace fs = std::filesystem;

// The closing dash keeps one id from matching a longer one: the prefix for 12, "velmora-test-12-",
// does not fit a folder of process 123.
std::string namePrefixOf(pid_t maker) {
    return "velmora-test-" + std::to_string(maker) + "-";
}

// The mount points below `folder`, the deepest first (mountinfo's fifth
// field, with its octal escapes of spaces and the like undone).
std::vector<std::string> mountsBelow(const fs::path& folder) {
    std::vector<std::string> found;
    std::ifstream mounts("/proc/self/mountinfo");
    // With the slash, /tmp/a does not match a mount at /tmp/ab, nor one at /tmp/a itself.
    const std::string prefix = folder.string() + "/";
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        if (!(fields >> id >> parent >> device >> root >> point)) continue;
        std::string unescaped;
        for (std::size_t at = 0; at < point.size(); ++at) {
            // For `\040` the three digits are read as octal, giving 32, a space; the skip of 3 and
            // the loop's own step then pass all four characters.
            if (point[at] == '\\' && at + 3 < point.size()) {
                unescaped += static_cast<char>(std::stoi(point.substr(at + 1, 3), nullptr, 8));
                at += 3;
            } else {
                unescaped += point[at];
            }
        }
        if (unescaped.starts_with(prefix)) found.push_back(unescaped);
    }
    // A mount inside another has the longer path, so sorting by length puts it before the one that
    // holds it.
    std::sort(found.begin(), found.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return found;
}

void removeWhole(const fs::path& folder) {
    std::error_code ignored;
    // Tests may leave folders without permissions behind; open them up first.
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // is_directory follows links, so without the second test a link would get the permissions
        // of its target changed, perhaps outside the folder.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            // This must come before the increment, which is what opens the folder to descend into
            // it.
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(folder, ignored);
}

} // namespace

fs::path TemporaryDirectory::baseFolder() {
    const char* base = std::getenv("TMPDIR");
    return base && *base ? fs::path(base) : fs::path("/tmp");
}

TemporaryDirectory::TemporaryDirectory() {
    std::string pattern = (baseFolder() / (namePrefixOf(::getpid()) + "XXXXXX")).string();
    // mkdtemp writes the final name over the X's in place, so `pattern` is the folder's real path
    // only after this call.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    removeWhole(path_);
}

void TemporaryDirectory::removeLeftBy(pid_t maker, const fs::path& base) {
    const std::string prefix = namePrefixOf(maker);
    std::error_code error;
    for (fs::directory_iterator entry(base, error), end; !error && entry != end; entry.increment(error)) {
        const fs::path folder = entry->path();
        if (!folder.filename().string().starts_with(prefix)) continue;
        struct stat status {};
        if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
            continue;
        }
        // A file system still mounted inside would keep its part of the
        // folder, or be emptied through it.
        for (const std::string& point : mountsBelow(folder)) ::umount2(point.c_str(), MNT_DETACH);
        removeWhole(folder);
    }
}

} // namespace platform::testing
