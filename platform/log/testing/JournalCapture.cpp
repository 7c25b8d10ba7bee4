#include "platform/log/testing/JournalCapture.h"

#include "platform/testing/ChildProcess.h"
#include "platform/testing/TemporaryDirectory.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

namespace platform::log::testing {

namespace {

constexpr int namespaceUnavailable = 77;

bool writeAll(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

int runCapturingChild(const std::function<void()>& body, int entriesFd, int stderrFd) {
    if (::unshare(CLONE_NEWNS) != 0) return namespaceUnavailable;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return namespaceUnavailable;
    if (::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) return namespaceUnavailable;
    if (::mkdir("/run/systemd", 0755) != 0 || ::mkdir("/run/systemd/journal", 0755) != 0) return 2;

    int journal = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (journal < 0) return 3;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/run/systemd/journal/socket");
    if (::bind(journal, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 4;
    int bufferSize = 4 << 20;
    (void)::setsockopt(journal, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);

    // A journal socket queues only a few datagrams, so they are read while
    // the body runs rather than after it.
    int stopPipe[2];
    if (::pipe2(stopPipe, O_CLOEXEC) != 0) return 5;
    bool writeFailed = false;
    std::thread reader([&] {
        std::vector<char> datagram(1 << 20);
        bool stopping = false;
        for (;;) {
            pollfd fds[2] = {{journal, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
            if (!stopping && ::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0) stopping = true;
            ssize_t n = ::recv(journal, datagram.data(), datagram.size(), MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (stopping) return;
                continue;
            }
            const auto length = static_cast<std::uint64_t>(n);
            if (!writeAll(entriesFd, &length, sizeof length) || !writeAll(entriesFd, datagram.data(), length)) {
                writeFailed = true;
                return;
            }
        }
    });

    int result = 0;
    if (::dup2(stderrFd, STDERR_FILENO) < 0) result = 6;
    if (result == 0) {
        try {
            body();
        } catch (...) {
            result = 7;
        }
    }
    std::fflush(nullptr);
    const char stop = 0;
    (void)writeAll(stopPipe[1], &stop, 1);
    reader.join();
    if (writeFailed) return 8;
    return result;
}

// Native protocol: "NAME=value\n", or for values that may hold line breaks
// "NAME\n" + 64-bit little-endian length + value + "\n".
JournalEntry parseEntry(const std::string& datagram) {
    JournalEntry entry;
    std::size_t position = 0;
    while (position < datagram.size()) {
        std::size_t end = datagram.find_first_of("=\n", position);
        if (end == std::string::npos) throw std::runtime_error("truncated journal field");
        std::string name = datagram.substr(position, end - position);
        if (datagram[end] == '=') {
            std::size_t lineEnd = datagram.find('\n', end + 1);
            if (lineEnd == std::string::npos) throw std::runtime_error("unterminated journal field");
            entry[name] = datagram.substr(end + 1, lineEnd - end - 1);
            position = lineEnd + 1;
        } else {
            std::uint64_t length = 0;
            if (end + 1 + sizeof length > datagram.size()) throw std::runtime_error("truncated journal length");
            std::memcpy(&length, datagram.data() + end + 1, sizeof length);
            std::size_t valueStart = end + 1 + sizeof length;
            if (valueStart + length + 1 > datagram.size()) throw std::runtime_error("truncated journal value");
            entry[name] = datagram.substr(valueStart, length);
            position = valueStart + length + 1;
        }
    }
    return entry;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

} // namespace

std::optional<JournalCapture> captureJournal(const std::function<void()>& body) {
    if (!platform::testing::forkedChildMayStartThreads()) {
        std::fprintf(stderr, "no journal capture: under ThreadSanitizer a child forked from a process with threads "
                             "cannot start threads\n");
        return std::nullopt;
    }
    platform::testing::TemporaryDirectory directory;
    const auto entriesPath = directory / "entries";
    const auto stderrPath = directory / "stderr";
    // Opened before the child hides /run, in case the temporary folder lives there.
    int entriesFd = ::open(entriesPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    int stderrFd = ::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (entriesFd < 0 || stderrFd < 0) throw std::runtime_error("cannot create capture files");
    int status = platform::testing::runInChild([&] { return runCapturingChild(body, entriesFd, stderrFd); });
    ::close(entriesFd);
    ::close(stderrFd);
    if (status == namespaceUnavailable) return std::nullopt;
    if (status != 0) throw std::runtime_error("journal capture child failed with status " + std::to_string(status));

    JournalCapture capture;
    capture.standardError = readFile(stderrPath);
    const std::string raw = readFile(entriesPath);
    std::size_t position = 0;
    while (position + sizeof(std::uint64_t) <= raw.size()) {
        std::uint64_t length = 0;
        std::memcpy(&length, raw.data() + position, sizeof length);
        position += sizeof length;
        capture.entries.push_back(parseEntry(raw.substr(position, length)));
        position += length;
    }
    return capture;
}

} // namespace platform::log::testing
