/*
 * Runs Weston as a child process inside an X server of its own and holds the constructor back
 * until the Wayland socket takes connections. The X server is a member set up before the
 * constructor's body, so its display name is ready for the child's environment. The wait ends in
 * one of three ways: the socket answers, the child exits, or a minute passes; the last two throw
 * with Weston's log as the message.
 */
#include "platform/testing/WestonTestServer.h"

#include "platform/testing/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace platform::testing {

WestonTestServer::WestonTestServer(const std::filesystem::path& runtimeFolder, int width, int height)
    : xvfb_(std::to_string(width) + "x" + std::to_string(height) + "x24") {
    const std::filesystem::path log = runtimeFolder / "weston.log";
    std::vector<std::string> arguments = {"weston",
                                          "--backend=x11-backend.so",
                                          "--use-pixman",
                                          "--width=" + std::to_string(width),
                                          "--height=" + std::to_string(height),
                                          "--socket=" + socketName_,
                                          "--no-config",
                                          "--idle-time=0",
                                          "--log=" + log.string()};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::string display = xvfb_.displayName();
    const std::string runtime = runtimeFolder.string();
    const pid_t parent = ::getpid();

    compositor_ = ::fork();
    if (compositor_ < 0) throw std::runtime_error("fork failed for Weston");
    if (compositor_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after the prctl call; one that died
        // before it shows here as a changed parent.
        if (::getppid() != parent) ::_exit(126);
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            ::dup2(devNull, STDIN_FILENO);
            ::dup2(devNull, STDOUT_FILENO);
            ::dup2(devNull, STDERR_FILENO);
        }
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::execvp("weston", argv.data());
        ::_exit(127);
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!socketAcceptsConnections(runtimeFolder / socketName_)) {
        int status = 0;
        const bool ended = ::waitpid(compositor_, &status, WNOHANG) == compositor_;
        if (ended || std::chrono::steady_clock::now() > deadline) {
            // A child that has ended was already reaped by the waitpid above, so its number may be
            // reused and must not be signalled.
            if (!ended) {
                ::kill(compositor_, SIGKILL);
                ::waitpid(compositor_, &status, 0);
            }
            compositor_ = -1;
            // The log is read once the process is gone, so nothing more is being added to it.
            std::ifstream file(log);
            throw std::runtime_error("Weston did not start: " + std::string(std::istreambuf_iterator<char>(file), {}));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

WestonTestServer::~WestonTestServer() {
    // This runs before the members are destroyed, so the compositor ends while its X server is
    // still up.
    endChildProcess(compositor_, std::chrono::seconds(20));
}

} // namespace platform::testing
