#include "worker-protocol/ParakeetStagingHygiene.h"

#include "platform/foundation/PosixError.h"
#include "platform/foundation/Uuid.h"
#include "worker-protocol/ParakeetStagingHygieneError.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace velmora::ipc {

namespace {

using platform::foundation::PosixError;

// A failure inside the walk; reported as enumerationFailed of the root.
struct WalkFailed {};

// An open folder of the tree, read through its own descriptor.
class Folder {
public:
    // Takes over `descriptor`; throws WalkFailed when it is not an open folder.
    explicit Folder(int descriptor) {
        if (descriptor < 0) throw WalkFailed{};
        stream_ = ::fdopendir(descriptor);
        if (stream_ == nullptr) {
            ::close(descriptor);
            throw WalkFailed{};
        }
    }
    ~Folder() { ::closedir(stream_); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    int descriptor() const { return ::dirfd(stream_); }

    std::vector<std::string> entryNames() {
        std::vector<std::string> names;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(stream_);
            if (entry == nullptr) {
                if (errno != 0) throw WalkFailed{};
                return names;
            }
            std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
    }

private:
    DIR* stream_ = nullptr;
};

// Entries are listed before any is removed, so removing never disturbs the
// listing; every item is looked at through its folder's descriptor without
// following links, so nothing outside the tree is ever reached.
std::int64_t walk(Folder& folder, uid_t owner) {
    const int folderDescriptor = folder.descriptor();
    std::int64_t removed = 0;
    for (const std::string& name : folder.entryNames()) {
        struct stat status {};
        if (::fstatat(folderDescriptor, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) throw WalkFailed{};
        if (S_ISLNK(status.st_mode)) continue;
        if (S_ISDIR(status.st_mode)) {
            Folder child(::openat(folderDescriptor, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            removed += walk(child, owner);
            continue;
        }
        if (S_ISREG(status.st_mode) && ParakeetStagingHygiene::isStaleDownloadFileName(name)) {
            if (status.st_uid != owner) continue;
            if (::unlinkat(folderDescriptor, name.c_str(), 0) != 0) throw WalkFailed{};
            ++removed;
        }
    }
    return removed;
}

} // namespace

bool ParakeetStagingHygiene::isStaleDownloadFileName(std::string_view name) {
    constexpr std::string_view suffix = ".download";
    if (!name.starts_with('.') || !name.ends_with(suffix)) return false;
    std::string_view stem = name.substr(0, name.size() - suffix.size());
    std::size_t lastDot = stem.rfind('.');
    if (lastDot == std::string_view::npos || lastDot == 0) return false;
    return platform::foundation::Uuid::parse(stem.substr(lastDot + 1)).has_value();
}

std::int64_t ParakeetStagingHygiene::purgeStaleDownloadFiles(const std::filesystem::path& root) {
    const std::string path = root.string();
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) throw PosixError::fromErrno();
    const uid_t owner = ::geteuid();
    if (!S_ISDIR(status.st_mode) || status.st_uid != owner) throw ParakeetStagingHygieneError::invalidRoot(path);

    try {
        Folder folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        return walk(folder, owner);
    } catch (const WalkFailed&) {
        throw ParakeetStagingHygieneError::enumerationFailed(path);
    }
}

} // namespace velmora::ipc
