/*
 * Lists the static probes of a binary by running readelf on it and reading its text output. One
 * function spawns the tool and collects its standard output through a pipe, another picks the
 * value out of a "key: value" line, and the public function groups those values into probes.
 */
#include "platform/log/testing/SignpostProbes.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace platform::log::testing {

namespace {

std::string readelfNotes(const std::filesystem::path& file) {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for readelf");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    std::string program = VELMORA_READELF;
    std::string notesOption = "-n";
    std::string path = file.string();
    char* argv[] = {program.data(), notesOption.data(), path.data(), nullptr};
    pid_t child = 0;
    // posix_spawn does not search PATH, so program has to be a path.
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        throw std::runtime_error("cannot run " + program);
    }
    std::string output;
    char buffer[65536];
    // End of file comes only because the parent's write end was closed above. All output is read
    // before waitpid, since readelf would block on a full pipe while this process waited for it to
    // exit.
    for (;;) {
        const ssize_t count = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (count > 0) {
            output.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipeEnds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // An end by a signal counts as a failure, just like a non-zero exit status.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("readelf failed on " + path);
    return output;
}

// The value after "<key>: " on a note's line, if the line is that key's.
bool fieldValue(const std::string& line, std::string_view key, std::string& value) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) return false;
    const std::size_t colon = start + key.size();
    // For "    Provider: libc" and the key Provider, start is 4, colon is 12 and the value begins
    // at 14. Requiring the colon right after the key rejects longer words that begin with it.
    if (line.size() < colon + 2 || line[colon] != ':' || line[colon + 1] != ' ') return false;
    value = line.substr(colon + 2);
    return true;
}

} // namespace

std::vector<SignpostProbe> signpostProbes(const std::filesystem::path& file) {
    std::istringstream notes(readelfNotes(file));
    std::vector<SignpostProbe> probes;
    std::string line;
    std::string value;
    while (std::getline(notes, line)) {
        // A Provider line opens a new probe, and the Name and Arguments lines after it fill that
        // one. Lines before the first provider are passed over.
        if (fieldValue(line, "Provider", value)) {
            probes.push_back({value, {}, {}});
        } else if (!probes.empty() && fieldValue(line, "Name", value)) {
            probes.back().name = value;
        } else if (!probes.empty() && fieldValue(line, "Arguments", value)) {
            probes.back().arguments = value;
        }
    }
    return probes;
}

} // namespace platform::log::testing
