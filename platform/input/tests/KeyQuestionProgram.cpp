// A program that asks whether a press of a key is taken elsewhere, and
// stops itself the moment each of its grabs has reached the X server, as a
// program stopped there from outside would be (Ctrl+Z, a debugger, a frozen
// cgroup):
//   key_question_program DISPLAY KEYNAME
// It writes "ready" to standard error; at each line "ask" on its standard
// input it asks once, stopping (SIGSTOP) after every write to the server
// that carries a grab (and saying "stopping" first), and then writes
// "taken" or "free". It ends at the end of its input.
#include "platform/input/RawInputMonitor.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::atomic<bool> stopAtGrabs{false};

// The core protocol's grab requests.
constexpr std::uint8_t grabKeyboardRequest = 31;
constexpr std::uint8_t grabKeyRequest = 33;

// Whether the requests in `bytes` (whole requests in the client's byte
// order, little-endian here) include a grab.
bool carriesAGrab(const std::vector<std::uint8_t>& bytes) {
    std::size_t at = 0;
    while (at + 4 <= bytes.size()) {
        const std::uint8_t opcode = bytes[at];
        if (opcode == grabKeyboardRequest || opcode == grabKeyRequest) return true;
        std::size_t units = bytes[at + 2] | (bytes[at + 3] << 8);
        // A big request gives its length in the next four bytes.
        if (units == 0 && at + 8 <= bytes.size()) {
            units = bytes[at + 4] | (bytes[at + 5] << 8) | (bytes[at + 6] << 16) |
                    (static_cast<std::size_t>(bytes[at + 7]) << 24);
        }
        if (units == 0) return false;
        at += units * 4;
    }
    return false;
}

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

void say(const char* line) {
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line, std::char_traits<char>::length(line));
}

} // namespace

// Every write of the process, and so every request the X library sends,
// comes through here.
extern "C" ssize_t writev(int fd, const struct iovec* vector, int count) {
    const auto written = static_cast<ssize_t>(::syscall(SYS_writev, fd, vector, count));
    if (written <= 0 || !stopAtGrabs) return written;
    std::vector<std::uint8_t> sent;
    for (int index = 0; index < count && sent.size() < static_cast<std::size_t>(written); ++index) {
        const auto* base = static_cast<const std::uint8_t*>(vector[index].iov_base);
        const std::size_t take = std::min(vector[index].iov_len, static_cast<std::size_t>(written) - sent.size());
        sent.insert(sent.end(), base, base + take);
    }
    if (carriesAGrab(sent)) {
        say("stopping\n");
        ::raise(SIGSTOP);
    }
    return written;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        say("usage: key_question_program DISPLAY KEYNAME\n");
        return 64;
    }
    platform::input::RawInputMonitor monitor([](const platform::input::RawInputEvent&) {}, argv[1]);
    const unsigned keycode = monitor.keycode(argv[2]);
    if (keycode == 0) {
        say("no such key\n");
        return 1;
    }
    say("ready\n");
    std::string line;
    while (readLine(line)) {
        if (line != "ask") continue;
        stopAtGrabs = true;
        const bool taken = monitor.isKeyTakenElsewhere(keycode);
        stopAtGrabs = false;
        say(taken ? "taken\n" : "free\n");
    }
    return 0;
}
