/*
 * Runs a separate PulseAudio daemon on sockets in folder_, playing a sine into a null sink whose
 * monitor is the default source. The constructor writes the daemon's script, forks and executes
 * the program, and returns only once `pactl info` succeeds; otherwise it throws. The later
 * controls either run pactl against that daemon or signal the process in daemon_, which the
 * destructor ends and reaps.
 */
#include "platform/testing/PulseAudioTestServer.h"

#include "platform/foundation/Subprocess.h"

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace platform::testing {
namespace {

// Starting a daemon on a loaded machine can take a while; waiting longer
// costs nothing when it is quick.
constexpr auto startLimit = std::chrono::seconds(60);

// The result points into `strings`, which must stay alive and unchanged until the program has
// started. The null at the end is what exec and spawn take as the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> vector;
    for (auto& string : strings) vector.push_back(string.data());
    vector.push_back(nullptr);
    return vector;
}

// The program's path found along PATH, so that the child need not search.
std::string locate(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        std::string candidate = folder + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    // Nothing found: execve does not search PATH, so the bare name normally fails there and the
    // child leaves with 127, which the constructor reports as an end at start.
    return program;
}

} // namespace

PulseAudioTestServer::PulseAudioTestServer(int sineFrequency, int sineRate) {
    std::string socket = (folder_ / "pulse.sock").string();
    address_ = "unix:" + socket;
    std::string refusingSocket = (folder_ / "refusing.sock").string();
    refusingAddress_ = "unix:" + refusingSocket;
    // Other users may pass through the folder to reach the sockets, so that
    // a child running as another user meets the refusing one.
    ::chmod(folder_.path().c_str(), 0711);
    std::string config = (folder_ / "daemon.pa").string();
    {
        // The inner scope closes the stream, so the script is complete on disk before the daemon
        // reads it. The order of its lines counts as well: the null sinks must exist before the
        // loopback and the sine that name them.
        std::ofstream out(config);
        // A sine played into a null sink, captured from the sink's monitor:
        // the monitor follows the latency a recording asks for, where the
        // server's own sine source hands out two-second blocks.
        out << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket << "\n"
            << "load-module module-native-protocol-unix auth-anonymous=0 auth-cookie-enabled=0 socket="
            << refusingSocket << "\n"
            << "load-module module-null-sink sink_name=sine rate=" << sineRate << " channels=1\n"
            << "load-module module-null-sink sink_name=discard\n"
            << "load-module module-loopback source=sine.monitor sink=discard latency_msec=20\n"
            << "load-module module-sine sink=sine frequency=" << sineFrequency << "\n"
            << "set-default-source sine.monitor\n";
    }
    std::string logPath = (folder_ / "daemon.log").string();
    std::string runtime = folder_.path().string();
    pid_t parent = ::getpid();

    // Everything the child needs is made before the fork: other threads may
    // hold locks that the child could never take.
    std::string program = locate("pulseaudio");
    // With --daemonize=no the server stays the forked process itself, so daemon_ is the right one
    // to wait for and signal. The idle time of -1 keeps it running while no client is connected.
    std::vector<std::string> arguments = {"pulseaudio",
                                          "-n",
                                          "-F",
                                          config,
                                          "--exit-idle-time=-1",
                                          "--daemonize=no",
                                          "--use-pid-file=no",
                                          "--realtime=no",
                                          "--high-priority=no",
                                          "--log-target=stderr",
                                          "--log-level=warning"};
    std::vector<std::string> environment = platform::foundation::environmentWith(
        {{"XDG_RUNTIME_DIR", runtime}, {"HOME", runtime}, {"PULSE_SERVER", address_}});
    auto argv = pointers(arguments);
    auto envp = pointers(environment);
    // Append mode lets the daemon's two output streams share the file. The descriptor itself
    // closes at exec; the copies made by dup2 stay open.
    int logFile = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (logFile < 0) throw std::runtime_error("cannot create " + logPath);

    daemon_ = ::fork();
    if (daemon_ < 0) {
        ::close(logFile);
        throw std::runtime_error("fork failed for the PulseAudio daemon");
    }
    if (daemon_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after the prctl call; a changed parent
        // pid shows that it died before. Linux ties that signal to the thread that forked, so this
        // object must be built on a thread that outlives the daemon's use.
        if (::getppid() != parent) ::_exit(126);
        ::dup2(logFile, STDOUT_FILENO);
        ::dup2(logFile, STDERR_FILENO);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(logFile);

    auto deadline = std::chrono::steady_clock::now() + startLimit;
    while (pactl({"info"}) != 0) {
        int status = 0;
        // A daemon that has already ended will never answer, so this is told at once with its log
        // instead of after the full limit.
        if (::waitpid(daemon_, &status, WNOHANG) == daemon_) {
            daemon_ = -1;
            throw std::runtime_error("The PulseAudio daemon ended at start:\n" + log());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // A destructor does not run for an object whose constructor throws, so the child has
            // to be killed and reaped here.
            std::string written = log();
            ::kill(daemon_, SIGKILL);
            ::waitpid(daemon_, &status, 0);
            daemon_ = -1;
            throw std::runtime_error("The PulseAudio daemon did not answer:\n" + written);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The sink goes through one suspend and resume; the resume must come last, so that the source
    // is left running. The results are not checked.
    suspendSource(true);
    suspendSource(false);
}

PulseAudioTestServer::~PulseAudioTestServer() {
    // Also keeps kill from being called with -1 or 0, which would signal every process within
    // reach or the test's own group.
    if (daemon_ <= 0) return;
    // A frozen daemon takes its end only once it runs again.
    ::kill(daemon_, SIGCONT);
    ::kill(daemon_, SIGTERM);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Zero means that the child still runs. It gets 20 seconds to end by itself before it is
    // killed.
    while (::waitpid(daemon_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(daemon_, SIGKILL);
            ::waitpid(daemon_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Returns pactl's exit code, or -1 when it could not be started, could not be waited for or was
// ended by a signal. It waits without a time limit of its own.
int PulseAudioTestServer::pactl(const std::vector<std::string>& arguments) const {
    std::string logPath = (folder_ / "pactl.log").string();
    std::vector<std::string> all = {"pactl"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment =
        platform::foundation::environmentWith({{"PULSE_SERVER", address_}, {"HOME", folder_.path().string()}});
    auto argv = pointers(all);
    auto envp = pointers(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Follows the open action, because the actions run in order and this one copies the output
    // just opened.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t child = -1;
    int failed = ::posix_spawnp(&child, "pactl", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True means that the signal was sent, not that the daemon has already stopped.
bool PulseAudioTestServer::freeze(bool frozen) const {
    return daemon_ > 0 && ::kill(daemon_, frozen ? SIGSTOP : SIGCONT) == 0;
}

// Acts on the sink, since the source that tests record is that sink's monitor.
bool PulseAudioTestServer::suspendSource(bool suspended) const {
    return pactl({"suspend-sink", "sine", suspended ? "1" : "0"}) == 0;
}

bool PulseAudioTestServer::muteSource(bool muted) const {
    return pactl({"set-source-mute", "sine.monitor", muted ? "1" : "0"}) == 0;
}

// Unloading by name takes both null sinks the constructor loaded, and the monitor goes with its
// sink.
bool PulseAudioTestServer::removeSource() const {
    return pactl({"unload-module", "module-null-sink"}) == 0;
}

// The caller feeds the source by writing 16-bit little-endian mono samples into the returned pipe:
// a rate of 48000 takes 96000 bytes a second. An empty path means that one of the two commands
// failed.
std::filesystem::path PulseAudioTestServer::addPipeSource(int rate) const {
    std::filesystem::path pipe = folder_ / "fed.fifo";
    if (pactl({"load-module", "module-pipe-source", "source_name=fed", "file=" + pipe.string(), "format=s16le",
               "rate=" + std::to_string(rate), "channels=1"}) != 0 ||
        pactl({"set-default-source", "fed"}) != 0) {
        return {};
    }
    return pipe;
}

std::string PulseAudioTestServer::log() const {
    std::ifstream in(folder_ / "daemon.log");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace platform::testing
