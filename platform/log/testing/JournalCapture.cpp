/*
 * Stands in for the systemd journal by binding a datagram socket where clients expect the
 * journal's, and decodes what arrives into field maps. One way forks a child, hides /run there,
 * runs a function and passes the raw datagrams back through a file that is parsed afterwards. The
 * other keeps a socket and a reader thread in this process and wraps the command line of a program
 * so that it sees this socket. In both, a byte written to a pipe tells the reader to stop, and the
 * reader is joined before its results or descriptors are finally dealt with.
 */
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
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace platform::log::testing {

namespace {

// Child status that captureJournal turns into an empty result; every other non-zero status makes
// it throw.
constexpr int namespaceUnavailable = 77;

// Repeats short writes until all bytes are out and retries when a signal interrupts; false means
// that some bytes may already have been written.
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

// Runs in the child and returns its status: 0 for success, namespaceUnavailable when the private
// mounts cannot be made, and 2 to 8 for the step that failed, 7 being a body that threw.
int runCapturingChild(const std::function<void()>& body, int entriesFd, int stderrFd) {
    if (::unshare(CLONE_NEWNS) != 0) return namespaceUnavailable;
    // A new mount namespace can still share mount events with its parent. Making every mount
    // private first keeps the tmpfs below from appearing over the machine's own /run.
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
            // Once stopping, the wait is skipped and the loop only drains the queue. The first
            // recv that finds it empty then ends the thread, so entries sent before the stop byte
            // are kept.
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
            // Each datagram is stored behind its length as 8 bytes in host order, which
            // captureJournal reads back: a datagram of 100 bytes takes 108 in the file.
            const auto length = static_cast<std::uint64_t>(n);
            if (!writeAll(entriesFd, &length, sizeof length) || !writeAll(entriesFd, datagram.data(), length)) {
                writeFailed = true;
                return;
            }
        }
    });

    int result = 0;
    // From here on failures are noted in result rather than returned, because the reader is
    // running and destroying a joinable std::thread ends the process.
    if (::dup2(stderrFd, STDERR_FILENO) < 0) result = 6;
    if (result == 0) {
        try {
            body();
        } catch (...) {
            result = 7;
        }
    }
    // Pushes out text the body left in stdio buffers, so that it is in the stderr file however the
    // child then ends.
    std::fflush(nullptr);
    const char stop = 0;
    (void)writeAll(stopPipe[1], &stop, 1);
    // The join makes it sound to read writeFailed without a lock. A failed write outranks the
    // body's own result, since the entries are then incomplete.
    reader.join();
    if (writeFailed) return 8;
    return result;
}

// Native protocol: "NAME=value\n", or for values that may hold line breaks
// "NAME\n" + 64-bit little-endian length + value + "\n".
JournalEntry parseEntry(const std::string& datagram) {
    JournalEntry entry;
    std::size_t position = 0;
    // Each turn consumes one field. For "PRIORITY=6\n" at position 0, end is 8 and lineEnd is 10,
    // so the value is "6" and the next field starts at 11. A name sent twice keeps its last value,
    // as the entry is a map.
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
            // For the name MESSAGE and a value of 3 bytes, end is 7, the length fills bytes 8 to
            // 15, the value starts at 16 and the next field at 20. The length is copied out
            // because it may lie at an unaligned address.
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

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// Run in the program's own mount namespace: the journal's folder is a
// tmpfs of its own (over systemd's runtime folder where there is one, so
// that the rest of /run stays), with this journal's socket bound into it.
constexpr const char* journalInPrivateNamespace =
    "set -e\n"
    "if [ -d /run/systemd ]; then mount -t tmpfs -o mode=0755 tmpfs /run/systemd;\n"
    "else mount -t tmpfs -o mode=0755 tmpfs /run; mkdir /run/systemd; fi\n"
    "mkdir /run/systemd/journal\n"
    ": > /run/systemd/journal/socket\n"
    "mount --bind \"$0\" /run/systemd/journal/socket\n"
    "exec \"$@\"\n";

} // namespace

// What the reader thread shares with its owner. The mutex guards entries alone; the path, the
// descriptors and the flag are set before the thread starts and stay unchanged until it has been
// joined.
struct ProgramJournal::State {
    std::filesystem::path socketPath;
    int socket = -1;
    int stopPipe[2] = {-1, -1};
    bool namespaces = false;
    mutable std::mutex mutex;
    std::vector<JournalEntry> entries;
    std::thread reader;
};

ProgramJournal::ProgramJournal(const std::filesystem::path& folder) : state_(std::make_shared<State>()) {
    std::filesystem::create_directories(folder);
    state_->socketPath = folder / "journal.socket";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its terminating zero must both fit: sun_path holds 108 bytes on Linux, so 107
    // characters is the longest path accepted.
    if (state_->socketPath.string().size() >= sizeof address.sun_path)
        throw std::runtime_error("journal socket path too long: " + state_->socketPath.string());
    std::strcpy(address.sun_path, state_->socketPath.c_str());
    state_->socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // bind fails when the socket file already exists, so two journals cannot use the same folder
    // at once.
    if (state_->socket < 0 || ::bind(state_->socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot make a journal socket at " + state_->socketPath.string());
    int bufferSize = 4 << 20;
    (void)::setsockopt(state_->socket, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
    if (::pipe2(state_->stopPipe, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    // unshare is tried in a child so that this process keeps its own mount namespace. The unshare
    // program is needed too, because command() builds on it.
    state_->namespaces = platform::testing::runInChild([] { return ::unshare(CLONE_NEWNS) == 0 ? 0 : 1; }) == 0 &&
                         std::filesystem::exists("/usr/bin/unshare");
    // The thread gets a plain pointer to the state, which holds because the destructor joins it
    // before letting the state go.
    state_->reader = std::thread([state = state_.get()] {
        std::vector<char> datagram(1 << 20);
        for (;;) {
            pollfd fds[2] = {{state->socket, POLLIN, 0}, {state->stopPipe[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Waiting datagrams are taken before the stop byte is looked at, so entries already
            // queued when the destructor signals are still read.
            if (fds[0].revents & POLLIN) {
                const ssize_t n = ::recv(state->socket, datagram.data(), datagram.size(), MSG_DONTWAIT);
                if (n > 0) {
                    try {
                        JournalEntry entry = parseEntry(std::string(datagram.data(), static_cast<std::size_t>(n)));
                        // Parsing is done by now, so the lock is held only for the append and
                        // entries() waits little.
                        std::lock_guard lock(state->mutex);
                        state->entries.push_back(std::move(entry));
                    } catch (const std::runtime_error&) {
                        // Not an entry of the native protocol: none of ours.
                    }
                }
                continue;
            }
            if (fds[1].revents != 0) return;
        }
    });
}

// The reader is stopped and joined before the descriptors are closed; otherwise it could poll a
// number that had been closed or given to another file. Removing the socket file last frees the
// folder for another journal.
ProgramJournal::~ProgramJournal() {
    const char stop = 0;
    (void)writeAll(state_->stopPipe[1], &stop, 1);
    state_->reader.join();
    for (int fd : {state_->socket, state_->stopPipe[0], state_->stopPipe[1]})
        if (fd >= 0) ::close(fd);
    std::error_code ignored;
    std::filesystem::remove(state_->socketPath, ignored);
}

std::optional<std::vector<std::string>> ProgramJournal::command(const std::vector<std::string>& program) const {
    if (!state_->namespaces) return std::nullopt;
    std::vector<std::string> command = {"/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh"};
    // With sh -c, the first argument after the script becomes $0 and the rest become "$@". The
    // socket path is therefore $0, and the program's arguments pass through without any quoting.
    // The script's exec replaces the shell with the program.
    command.insert(command.end(), {"-c", journalInPrivateNamespace, state_->socketPath.string()});
    command.insert(command.end(), program.begin(), program.end());
    return command;
}

std::vector<JournalEntry> ProgramJournal::entries() const {
    // A copy is returned under the lock, so the caller can read it while more entries arrive.
    std::lock_guard lock(state_->mutex);
    return state_->entries;
}

std::optional<JournalCapture> captureJournal(const std::function<void()>& body) {
    platform::testing::TemporaryDirectory directory;
    const auto entriesPath = directory / "entries";
    const auto stderrPath = directory / "stderr";
    // Opened before the child hides /run, in case the temporary folder lives there.
    int entriesFd = ::open(entriesPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    int stderrFd = ::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (entriesFd < 0 || stderrFd < 0) throw std::runtime_error("cannot create capture files");
    // The body works on the child's copy of memory, so variables it changes are unchanged here;
    // what it did comes back only through the two files and the status.
    int status = platform::testing::runInChild([&] { return runCapturingChild(body, entriesFd, stderrFd); });
    ::close(entriesFd);
    ::close(stderrFd);
    if (status == namespaceUnavailable) return std::nullopt;
    if (status != 0) throw std::runtime_error("journal capture child failed with status " + std::to_string(status));

    JournalCapture capture;
    capture.standardError = readFile(stderrPath);
    const std::string raw = readFile(entriesPath);
    std::size_t position = 0;
    // Walks the length-prefixed records: a record of 30 bytes at position 0 has its length in
    // bytes 0 to 7 and its data from 8, and the next begins at 38. A tail shorter than a length is
    // ignored.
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
