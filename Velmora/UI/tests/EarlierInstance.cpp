// A running instance of another build of the program, as far as a launch
// beside it can tell: it holds the history's lock files and answers on the
// instance socket as the build it plays speaks:
//   earlier_instance PROTOCOL SOCKET LOCK...
// PROTOCOL is "closes" (the earliest versions: it reads one line and closes
// the line without an answer), "answers" (earlier versions: "presented" to
// every "present" line, without a build; other lines are closed without an
// answer) or "identifies:<version>:<build>" (this version's protocol: every
// answer says the build, and "quit" is answered "quitting" before it ends).
// Each LOCK file is held with an exclusive flock. It writes "ready" to
// standard error, "read <line>" for each line it reads, and "ended by
// <signal or request>" as it ends, at SIGTERM or a request to quit.
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t terminated = 0;

void say(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, text.data(), text.size());
}

// The first line a connection sends, without its line feed; empty when
// it closes first.
std::string readLine(int connection) {
    std::string line;
    char byte = 0;
    while (line.size() < 4096) {
        pollfd entry{connection, POLLIN, 0};
        if (::poll(&entry, 1, 5000) <= 0) break;
        if (::recv(connection, &byte, 1, 0) != 1) break;
        if (byte == '\n') return line;
        line += byte;
    }
    return {};
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        say("usage: earlier_instance PROTOCOL SOCKET LOCK...");
        return 64;
    }
    const std::string protocol = argv[1];
    std::string identity;
    if (protocol.rfind("identifies:", 0) == 0) {
        const std::string rest = protocol.substr(11);
        const auto colon = rest.find(':');
        identity = "\tversion=" + rest.substr(0, colon) + "\tbuild=" + rest.substr(colon + 1);
    }
    for (int index = 3; index < argc; ++index) {
        const int lock = ::open(argv[index], O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
            say(std::string("cannot lock ") + argv[index] + ": " + std::strerror(errno));
            return 1;
        }
    }
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, argv[2], sizeof address.sun_path - 1);
    ::unlink(argv[2]);
    if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(server, 8) != 0) {
        say(std::string("cannot listen: ") + std::strerror(errno));
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = [](int) { terminated = 1; };
    ::sigaction(SIGTERM, &action, nullptr);
    say("ready");
    std::string endedBy = "SIGTERM";
    while (!terminated) {
        pollfd entry{server, POLLIN, 0};
        if (::poll(&entry, 1, -1) <= 0) continue;
        const int connection = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        const std::string line = readLine(connection);
        say("read " + line);
        std::string answer;
        bool quits = false;
        if (protocol == "answers" && line.rfind("present", 0) == 0) answer = "presented\n";
        if (!identity.empty() && line.rfind("present", 0) == 0) answer = "presented" + identity + "\n";
        if (!identity.empty() && line.rfind("quit", 0) == 0) {
            answer = "quitting" + identity + "\n";
            quits = true;
        }
        if (!answer.empty()) ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(connection);
        if (quits) {
            endedBy = "request";
            break;
        }
    }
    ::unlink(argv[2]);
    say("ended by " + endedBy);
    return 0;
}
