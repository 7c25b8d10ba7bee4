// A program of a user that crowds a Unix socket with idle connections, as a
// runaway or hostile program of a desktop's user may:
//   socket_crowd [--name NAME] SOCKET COUNT
// With --name it runs under that process name (as the kernel lists it). It
// writes "ready" to standard error; at the line "connect" on its standard
// input it opens COUNT connections to SOCKET one after another and holds
// them open, sending nothing, and writes
//   made <connections> refused <attempts> <error of the first refusal, or ->
// then, once the other side has closed every connection it made,
//   closed <connections> busy <of them answered "busy">
// It ends at the end of its input.
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Connection {
    int fd = -1;
    std::string answer;
    bool closed = false;
};

// The line read from standard input; false at its end.
bool readLine(std::string& line) {
    line.clear();
    char byte = 0;
    while (true) {
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        if (byte == '\n') return true;
        line += byte;
    }
}

} // namespace

int main(int argc, char** argv) {
    int next = 1;
    if (argc > 2 && std::strcmp(argv[1], "--name") == 0) {
        ::prctl(PR_SET_NAME, argv[2], 0, 0, 0);
        next = 3;
    }
    if (argc != next + 2) {
        std::fprintf(stderr, "usage: socket_crowd [--name NAME] SOCKET COUNT\n");
        return 64;
    }
    const char* socketPath = argv[next];
    const int count = std::atoi(argv[next + 1]);
    // A desktop program may have all the descriptors its user may.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    std::fprintf(stderr, "ready\n");

    std::string line;
    while (line != "connect") {
        if (!readLine(line)) return 0;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath, sizeof address.sun_path - 1);
    std::vector<Connection> connections;
    int refused = 0;
    int firstError = 0;
    for (int attempt = 0; attempt < count; ++attempt) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            connections.push_back({fd});
            continue;
        }
        if (!firstError) firstError = errno;
        ++refused;
        if (fd >= 0) ::close(fd);
    }
    std::fprintf(stderr, "made %zu refused %d %s\n", connections.size(), refused,
                 firstError ? std::strerror(firstError) : "-");

    std::size_t closed = 0;
    int busy = 0;
    bool reported = false;
    bool inputOpen = true;
    while (inputOpen) {
        if (!reported && closed == connections.size()) {
            std::fprintf(stderr, "closed %zu busy %d\n", closed, busy);
            reported = true;
        }
        std::vector<pollfd> watched{{STDIN_FILENO, POLLIN, 0}};
        std::vector<Connection*> open;
        for (Connection& connection : connections) {
            if (connection.closed) continue;
            watched.push_back({connection.fd, POLLIN, 0});
            open.push_back(&connection);
        }
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (watched[0].revents) {
            char buffer[256];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) inputOpen = false;
        }
        for (std::size_t index = 1; index < watched.size(); ++index) {
            if (!watched[index].revents) continue;
            Connection& connection = *open[index - 1];
            char buffer[256];
            const ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                connection.answer.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            // Closed by the other side; the descriptor stays held.
            connection.closed = true;
            ++closed;
            if (connection.answer == "busy\n") ++busy;
        }
    }
    return 0;
}
