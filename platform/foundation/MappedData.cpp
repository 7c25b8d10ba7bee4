/*
 * Loads a file's bytes as a private read-only mapping or, when it is not a regular file with a
 * size, by reading to the end. readMappedIfSafe opens and examines the file, fromDescriptor picks
 * the way, and mapped_ tells the destructor whether there is a mapping to end. A mapping outlives
 * its descriptor, so the file is closed on return.
 */
#include "platform/foundation/MappedData.h"

#include "platform/foundation/PosixError.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform::foundation {

namespace {

struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

std::shared_ptr<const MappedData> MappedData::readMappedIfSafe(const std::filesystem::path& path) {
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) throw PosixError::fromErrno();
    struct stat status {};
    // Asks the open descriptor, not the path, so type and size belong to the very file that gets
    // mapped.
    if (::fstat(file.fd, &status) != 0) throw PosixError::fromErrno();
    return fromDescriptor(file.fd, status);
}

std::shared_ptr<const MappedData> MappedData::fromDescriptor(int fd, const struct stat& status) {
    if (S_ISDIR(status.st_mode)) throw PosixError(EISDIR);

    std::shared_ptr<MappedData> result(new MappedData());
    if (S_ISREG(status.st_mode) && status.st_size > 0) {
        auto size = static_cast<std::size_t>(status.st_size);
        void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (address == MAP_FAILED) throw PosixError::fromErrno();
        result->data_ = static_cast<const std::byte*>(address);
        result->size_ = size;
        result->mapped_ = true;
        return result;
    }

    // Pipes, devices and kernel files (which report no size) are read as
    // they come.
    std::vector<std::byte>& content = result->owned_;
    std::byte block[65536];
    for (;;) {
        ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw PosixError::fromErrno();
        }
        if (n == 0) break;
        content.insert(content.end(), block, block + n);
    }
    // Taken only after the last insert, since growing the vector can move its bytes.
    result->data_ = content.data();
    result->size_ = content.size();
    return result;
}

MappedData::~MappedData() {
    if (mapped_) ::munmap(const_cast<std::byte*>(data_), size_);
}

} // namespace platform::foundation
