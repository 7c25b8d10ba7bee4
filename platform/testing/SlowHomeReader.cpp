// Reads a file as a program reads its model, a page at a time, and then
// runs another program in its place, in the same process:
//
//   slow_home_reader read|map FILE PROGRAM [ARGUMENTS...]
//
// "read" asks for each page with a read of its own, "map" touches each page
// of a mapping of the file. Read-ahead is off, so that on a slow home every
// page is a call of its own to the drive, answered late; the process spends
// the time waiting in the kernel, using next to no processor time.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

int main(int argc, char** argv) {
    if (argc < 4 || (std::string_view(argv[1]) != "read" && std::string_view(argv[1]) != "map")) {
        std::fprintf(stderr, "usage: %s read|map FILE PROGRAM [ARGUMENTS...]\n", argv[0]);
        return 2;
    }
    const int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    if (std::string_view(argv[1]) == "read") {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
        char buffer[65536];
        for (std::size_t at = 0; at < size; at += page) {
            if (::pread(fd, buffer, page, static_cast<off_t>(at)) < 0) {
                std::perror("pread");
                return 1;
            }
        }
    } else if (size > 0) {
        void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (mapping == MAP_FAILED) {
            std::perror("mmap");
            return 1;
        }
        ::madvise(mapping, size, MADV_RANDOM);
        const auto* bytes = static_cast<const volatile char*>(mapping);
        char sum = 0;
        for (std::size_t at = 0; at < size; at += page) sum = static_cast<char>(sum + bytes[at]);
        (void)sum;
        ::munmap(mapping, size);
    }
    ::close(fd);
    ::execv(argv[3], argv + 3);
    std::fprintf(stderr, "%s: %s\n", argv[3], std::strerror(errno));
    return 127;
}
