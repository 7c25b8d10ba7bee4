/*
 * Finds a process's descendants through /proc and writes the thread stacks of the whole tree to a
 * descriptor. writeProcessTreeStacks lists the tree first, then hands one process after the other
 * to writeProcessStacks with the time left until a common deadline. That function looks at the
 * state in /proc and either runs gdb through gdbStacks or falls back to procStacks, naming the
 * reason. No state is kept between calls. A file that cannot be read yields empty text, which
 * statAt turns into state '\0', the sign that a process is gone.
 */
#include "platform/testing/ProcessStacks.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

// POSIX leaves this declaration to the program; gdbStacks hands it on, so gdb runs with this
// process's environment.
extern char** environ;

namespace platform::testing {
namespace {

using namespace std::chrono_literals;

// Read with plain calls: a stream's locale and buffers have no place in a
// dump taken while the test's own threads may hold who knows what.
std::string fileText(const std::string& path, std::size_t limit = 1 << 16) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return {};
    std::string text;
    char buffer[4096];
    // The limit is checked before each read, so the text can pass it by almost one buffer. Files
    // in /proc report no useful size, hence reading until the end.
    while (text.size() < limit) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(descriptor);
    return text;
}

// Drops '\0' as well as blanks, because /proc ends each argument in cmdline with one.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

void writeAll(int output, std::string_view text) {
    // A write may take only part of the text, so the rest is offered again. An error other than an
    // interruption drops the remainder silently: a dump has nowhere to report it.
    while (!text.empty()) {
        const ssize_t written = ::write(output, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

struct Stat {
    // Stays '\0' when the stat file could not be read or parsed; callers test this field, not
    // `parent`, to learn whether the process exists.
    char state = '\0';
    pid_t parent = 0;
};

// "pid (name) state ppid ...": the name may itself hold spaces and brackets.
Stat statAt(const std::string& folder) {
    const std::string stat = fileText(folder + "/stat");
    // The last bracket ends the name, whatever the name holds. In "12 (a) b) S 7" it is at index
    // 8, so the state is read at 10 and the parent from 11, where atol skips the blank and gives
    // 7.
    const auto close = stat.rfind(')');
    Stat result;
    if (close == std::string::npos || close + 2 >= stat.size()) return result;
    result.state = stat[close + 2];
    result.parent = static_cast<pid_t>(std::atol(stat.c_str() + close + 3));
    return result;
}

// Process ids under /proc or thread ids under a task folder, in ascending order; entries such as
// "self" are passed over. A folder that cannot be opened, as when its process has ended, gives an
// empty list.
std::vector<pid_t> numberedEntries(const std::string& folder) {
    std::vector<pid_t> numbers;
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return numbers;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos)
            numbers.push_back(static_cast<pid_t>(std::atol(entry->d_name)));
    }
    ::closedir(listing);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// The value of a "Name:\tvalue" line of /proc/<pid>/status.
std::string statusField(const std::string& status, std::string_view name) {
    std::size_t at = 0;
    while (at < status.size()) {
        // find gives npos, the largest value, for a last line without a newline; min turns that
        // into the end of the text.
        const std::size_t end = std::min(status.find('\n', at), status.size());
        const std::string_view line(status.data() + at, end - at);
        // The colon must follow directly, so that a name does not match a longer field that merely
        // begins with it.
        if (line.substr(0, name.size()) == name && line.size() > name.size() && line[name.size()] == ':') {
            std::string_view value = line.substr(name.size() + 1);
            while (!value.empty() && (value.front() == '\t' || value.front() == ' ')) value.remove_prefix(1);
            // Only the first column is kept: "Uid:\t1000\t1000\t1000\t1000" gives "1000", the real
            // user. Without a further tab, find gives npos and the whole value is returned.
            return std::string(value.substr(0, value.find('\t')));
        }
        at = end + 1;
    }
    return {};
}

// The frames of one thread as gdb printed them, and what they share with
// another thread's when only addresses and pointers differ.
struct ThreadStack {
    std::string header;
    std::string frames;
    // The key under which groupedStacks recognises a repeated stack; it is never printed.
    std::string likeness;
};

// Removes each "0x" with the hex digits after it: "#1  0x00007f3a in poll ()" becomes "#1   in
// poll ()". Decimal arguments stay, so threads that differ in those count as different.
std::string withoutAddresses(std::string_view line) {
    std::string kept;
    for (std::size_t at = 0; at < line.size();) {
        if (line.compare(at, 2, "0x") == 0) {
            at += 2;
            while (at < line.size() && std::isxdigit(static_cast<unsigned char>(line[at]))) ++at;
            continue;
        }
        kept += line[at++];
    }
    return kept;
}

std::vector<ThreadStack> threadStacksIn(const std::string& gdbOutput) {
    std::vector<ThreadStack> threads;
    std::size_t at = 0;
    while (at < gdbOutput.size()) {
        const std::size_t end = std::min(gdbOutput.find('\n', at), gdbOutput.size());
        const std::string_view line(gdbOutput.data() + at, end - at);
        at = end + 1;
        // A header opens a new thread and the frame lines after it belong to that one. Everything
        // before the first header, and notices in between, is left out, so an empty result means
        // that gdb showed no thread. The lengths given to substr must equal those of the literals
        // beside them.
        if (line.substr(0, 7) == "Thread ") {
            threads.push_back({std::string(line), {}, {}});
        } else if (!threads.empty() && (line.substr(0, 1) == "#" || line.substr(0, 11) == "(More stack" ||
                                        line.substr(0, 17) == "Backtrace stopped")) {
            threads.back().frames.append(line).append("\n");
            threads.back().likeness.append(withoutAddresses(line)).append("\n");
        }
    }
    return threads;
}

// "Thread 7" of "Thread 7 (Thread 0x… (LWP 123) "name"):".
std::string threadNumber(const std::string& header) {
    // Position 7 is just past "Thread ", so the blank found is the one after the number. Without
    // one, the whole header is returned.
    const std::size_t space = header.find(' ', 7);
    return header.substr(0, space);
}

std::string withoutTrailingColon(std::string header) {
    if (!header.empty() && header.back() == ':') header.pop_back();
    return header;
}

std::string groupedStacks(const std::vector<ThreadStack>& threads) {
    std::map<std::string, std::string> firstWithFrames;
    std::string text;
    for (const ThreadStack& thread : threads) {
        // try_emplace leaves an existing entry alone, so each later match refers to the thread
        // whose frames were printed in full, never to another reference. Order matters only in
        // that the first of a group is the one shown.
        const auto [first, isNew] = firstWithFrames.try_emplace(thread.likeness, threadNumber(thread.header));
        if (isNew) {
            text += thread.header + "\n" + thread.frames + "\n";
        } else {
            // The header's own colon is taken off so that the line reads "Thread 7 (...): the
            // frames of Thread 9".
            text += withoutTrailingColon(thread.header) + ": the frames of " + first->second + "\n";
        }
    }
    return text;
}

// gdb's complaint when it showed no thread ("ptrace: Operation not
// permitted.", "Could not attach to process…").
std::string gdbComplaint(const std::string& output) {
    std::string last;
    std::size_t at = 0;
    while (at < output.size()) {
        const std::size_t end = std::min(output.find('\n', at), output.size());
        const std::string line = output.substr(at, end - at);
        at = end + 1;
        // The first line that speaks of attaching wins at once. Otherwise the last line that is
        // neither empty nor a warning serves, as a program that gives up tends to say why at its
        // end.
        if (line.find("ptrace") != std::string::npos || line.find("attach") != std::string::npos) return line;
        if (!line.empty() && line.rfind("warning:", 0) != 0) last = line;
    }
    return last.empty() ? "gdb printed nothing" : last;
}

// gdb's stacks of `pid`, or nothing (and why) when it gave none within
// `limit`. gdb writes into a memory file rather than a pipe: with the
// reader stopped or slow, a pipe's buffer would hold gdb up.
std::optional<std::string> gdbStacks(pid_t pid, std::chrono::milliseconds limit, std::string& failure) {
    // Close-on-exec keeps this descriptor out of other programs started meanwhile; gdb receives
    // its copies through the dup2 actions below, which do not carry that flag.
    const int capture = ::memfd_create("gdb-stacks", MFD_CLOEXEC);
    if (capture < 0) {
        failure = "no memory file for gdb's output";
        return std::nullopt;
    }
    const std::string process = std::to_string(pid);
    // Both strings have to outlive the spawn, since the argument list holds only pointers into
    // them. A positive count makes bt print the innermost frames.
    const std::string backtrace = "thread apply all bt " + std::to_string(ProcessStacksConstants::framesPerThread);
    // Symbols from this machine only (no look-ups on the network), and no
    // pretty printers, whose Python would only cost time.
    std::vector<const char*> arguments{"gdb",
                                       "-nx",
                                       "-batch",
                                       "-iex",
                                       "set debuginfod enabled off",
                                       "-iex",
                                       "set auto-load python-scripts off",
                                       "-ex",
                                       "set pagination off",
                                       "-ex",
                                       "set print entry-values no",
                                       "-p",
                                       process.c_str(),
                                       "-ex",
                                       backtrace.c_str(),
                                       nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // gdb must not read from the test's own input or wait for an answer there.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Both copies share one file offset with `capture`, so errors and output follow each other
    // instead of overwriting. For the same reason the offset stands at the end afterwards and must
    // be set back before reading.
    posix_spawn_file_actions_adddup2(&actions, capture, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, capture, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own group, so that a kill at the limit reaches whatever it started.
    posix_spawnattr_setpgroup(&attributes, 0);
    // The group set above takes effect only with this flag. Group 0 means the child's own pid,
    // which is why the kill below can address -gdb.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    pid_t gdb = -1;
    // posix_spawnp returns the error number itself and need not set errno, so `started` is what
    // strerror gets.
    const int started =
        ::posix_spawnp(&gdb, "gdb", &actions, &attributes, const_cast<char* const*>(arguments.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (started != 0) {
        ::close(capture);
        failure = "gdb could not be started (" + std::string(::strerror(started)) + ")";
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    bool ended = false;
    for (;;) {
        const pid_t reaped = ::waitpid(gdb, &status, WNOHANG);
        // A failed wait counts as an end too, for example when the child was already reaped
        // elsewhere; waiting on would only use up the limit. The exit status is not looked at: the
        // threads found in the output decide.
        ended = reaped == gdb || (reaped < 0 && errno != EINTR);
        if (ended) break;
        // Checked after the wait, so a gdb that finished just at the limit still counts.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-gdb, SIGKILL);
            // Reaps the killed gdb, so that it does not remain as a zombie child of the test.
            while (::waitpid(gdb, &status, 0) < 0 && errno == EINTR) {
            }
            // A tracer killed at its attach can leave the stop it sent.
            ::kill(pid, SIGCONT);
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    std::string output;
    char buffer[16384];
    ::lseek(capture, 0, SEEK_SET);
    ssize_t got = 0;
    // Stops at about 8 MiB, so a runaway output cannot fill the test's memory; an interrupted read
    // is tried again.
    while (output.size() < (8u << 20) &&
           ((got = ::read(capture, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)))
        if (got > 0) output.append(buffer, static_cast<std::size_t>(got));
    ::close(capture);
    const std::vector<ThreadStack> threads = threadStacksIn(output);
    // After a kill the output may break off in the middle of a stack, so it is dropped even if
    // some threads were complete, and the caller turns to /proc.
    if (!ended) {
        failure = "gdb gave no stacks within " + std::to_string(limit.count() / 1000) + " s";
        return std::nullopt;
    }
    if (threads.empty()) {
        failure = gdbComplaint(output);
        return std::nullopt;
    }
    return groupedStacks(threads);
}

// What /proc tells of each thread: its name, state, the kernel function it
// waits in, and its kernel stack where this process may read it (root).
std::string procStacks(pid_t pid) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/task/";
    std::map<std::string, pid_t> firstWithStack;
    std::string text;
    for (const pid_t thread : numberedEntries(folder)) {
        const std::string taskFolder = folder + std::to_string(thread);
        const std::string name = trimmed(fileText(taskFolder + "/comm"));
        const char state = statAt(taskFolder).state;
        std::string waitsIn = trimmed(fileText(taskFolder + "/wchan"));
        // wchan reads "0" for a thread that is not waiting, and the text is empty when the file
        // cannot be read; both show as "-".
        if (waitsIn.empty() || waitsIn == "0") waitsIn = "-";
        std::string kernel;
        const std::string stack = fileText(taskFolder + "/stack");
        for (std::size_t at = 0; at < stack.size();) {
            const std::size_t end = std::min(stack.find('\n', at), stack.size());
            kernel += "    " + stack.substr(at, end - at) + "\n";
            at = end + 1;
        }
        const std::string line = "thread " + std::to_string(thread) + " \"" + name + "\" state " + state;
        // Threads are alike when state, wait function and kernel stack agree. Where the stack may
        // not be read, `kernel` is empty and the first two alone decide, so the grouping is
        // coarser.
        const std::string likeness = std::string(1, state) + waitsIn + kernel;
        const auto [first, isNew] = firstWithStack.try_emplace(likeness, thread);
        if (isNew) {
            text += line + ", waits in " + waitsIn + "\n" + kernel;
        } else {
            text += line + ": as thread " + std::to_string(first->second) + "\n";
        }
    }
    return text;
}

std::string commandLine(pid_t pid) {
    std::string command = trimmed(fileText("/proc/" + std::to_string(pid) + "/cmdline", 4096));
    // trimmed has already removed the final '\0', so only those between arguments turn into
    // blanks: "ls\0-l\0" becomes "ls -l".
    std::replace(command.begin(), command.end(), '\0', ' ');
    if (command.size() > 300) command = command.substr(0, 300) + "…";
    return command;
}

// State 'D' is a sleep that signals do not interrupt. The main thread's state alone would not do,
// since another thread can be the one held.
bool anyThreadInTheKernel(pid_t pid) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/task/";
    for (const pid_t thread : numberedEntries(folder))
        if (statAt(folder + std::to_string(thread)).state == 'D') return true;
    return false;
}

void writeProcessStacks(pid_t pid, int output, std::chrono::milliseconds timeLeft) {
    const std::string folder = "/proc/" + std::to_string(pid);
    const Stat stat = statAt(folder);
    if (stat.state == '\0') return; // gone meanwhile
    const std::string status = fileText(folder + "/status");
    const std::string tracer = statusField(status, "TracerPid");
    const bool inTheKernel = anyThreadInTheKernel(pid);
    // The command line of a process held in the kernel can take the lock
    // that holds it; its short name cannot.
    const std::string command = inTheKernel ? "[" + trimmed(fileText(folder + "/comm")) + "]" : commandLine(pid);
    writeAll(output, "--- process " + std::to_string(pid) + " (parent " + std::to_string(stat.parent) + ", user " +
                         statusField(status, "Uid") + ", state " + stat.state + "): " + command + "\n");
    std::string whyNotGdb;
    // A zombie has no memory or threads left to show, so neither gdb nor /proc is asked for
    // stacks.
    if (stat.state == 'Z') {
        writeAll(output, "ended, not reaped yet\n\n");
        return;
    }
    // The cases that would make gdb hang or fail are sorted out first, each leaving its reason in
    // whyNotGdb. Only the last one starts gdb, with the smaller of the time left and the limit for
    // one process: with 45 s in hand and 30 s used up by the first process, the next gets at most
    // 15 s. On failure gdbStacks fills in the reason itself.
    if (inTheKernel) {
        whyNotGdb = "a thread is held in the kernel (state D), where gdb would wait for it";
    } else if (stat.state == 'T' || stat.state == 't') {
        whyNotGdb = "it is stopped";
    } else if (!tracer.empty() && tracer != "0") {
        whyNotGdb = "process " + tracer + " traces it";
    } else if (timeLeft < 1s) {
        whyNotGdb = "the time for stacks is spent";
    } else if (const auto stacks = gdbStacks(
                   pid, std::min<std::chrono::milliseconds>(timeLeft, ProcessStacksConstants::oneProcessLimit),
                   whyNotGdb)) {
        writeAll(output, *stacks);
        return;
    }
    // Looked up again because the process may have ended while gdb tried; gdb's complaint would
    // then mislead.
    if (statAt(folder).state == '\0') {
        writeAll(output, "ended meanwhile\n\n");
        return;
    }
    writeAll(output, "no stacks from gdb: " + whyNotGdb + "; what /proc says:\n" + procStacks(pid) + "\n");
}

} // namespace

char processState(pid_t pid) {
    return statAt("/proc/" + std::to_string(pid)).state;
}

pid_t parentOf(pid_t pid) {
    const Stat stat = statAt("/proc/" + std::to_string(pid));
    return stat.state == '\0' ? 0 : stat.parent;
}

std::vector<pid_t> descendantsOf(pid_t root) {
    // Built from one pass over /proc, so a process that starts or changes its parent meanwhile may
    // be missed. Equal keys keep their order of insertion, which leaves siblings in ascending
    // order.
    std::multimap<pid_t, pid_t> children;
    for (const pid_t pid : numberedEntries("/proc")) {
        const Stat stat = statAt("/proc/" + std::to_string(pid));
        if (stat.state != '\0') children.emplace(stat.parent, pid);
    }
    std::vector<pid_t> found;
    // Taking parents from the front goes through the tree level by level. With 1 the parent of 2
    // and 3, and 2 the parent of 4, the result is 2, 3, 4; the root itself is not in it.
    std::deque<pid_t> waiting{root};
    while (!waiting.empty()) {
        const pid_t parent = waiting.front();
        waiting.pop_front();
        const auto [first, last] = children.equal_range(parent);
        for (auto child = first; child != last; ++child) {
            found.push_back(child->second);
            waiting.push_back(child->second);
        }
    }
    return found;
}

void writeProcessTreeStacks(pid_t root, int output, std::chrono::milliseconds budget) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    std::vector<pid_t> processes{root};
    // The tree is listed before the first gdb run, as a child whose parent ends in the meantime is
    // given another and could no longer be found from the root.
    for (const pid_t descendant : descendantsOf(root)) processes.push_back(descendant);
    for (const pid_t pid : processes) {
        // Negative once the deadline has passed, which writeProcessStacks treats like any time
        // under a second: no gdb, only /proc.
        const auto timeLeft =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        writeProcessStacks(pid, output, timeLeft);
        // Held where it was read: the programs it started are read while it
        // would otherwise go on, end them or end itself as if in time.
        if (pid == root) ::kill(root, SIGSTOP);
    }
}

} // namespace platform::testing
