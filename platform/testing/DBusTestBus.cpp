/*
 * Runs a dbus-daemon as a child process on a socket inside the object's own folder. The
 * constructor writes the configuration, forks and execs the daemon, then polls until the socket
 * accepts a connection, so a constructed object has a bus that answers. The destructor ends and
 * reaps that child through the stored process id.
 */
#include "platform/testing/DBusTestBus.h"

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

DBusTestBus::DBusTestBus() {
    const std::string socket = (folder_ / "bus").string();
    address_ = "unix:path=" + socket;
    const std::string config = (folder_ / "bus.conf").string();
    {
        // The stream's scope closes before the fork, which flushes the configuration to disk
        // before the daemon reads it.
        std::ofstream out(config);
        out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            << " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            << "<busconfig>\n"
            << "  <type>session</type>\n"
            << "  <listen>" << address_ << "</listen>\n"
            << "  <auth>EXTERNAL</auth>\n"
            << "  <policy context=\"default\">\n"
            << "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            << "    <allow eavesdrop=\"true\"/>\n"
            << "    <allow own=\"*\"/>\n"
            << "  </policy>\n"
            << "</busconfig>\n";
    }
    const std::string logPath = (folder_ / "daemon.log").string();
    std::vector<std::string> arguments = {"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile"};
    // These pointers refer into `arguments`, which must stay unchanged until the exec; execvp
    // needs the closing null.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Close-on-exec drops this descriptor in the daemon, while the dup2 copies on standard output
    // and error stay open.
    const int logFile = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (logFile < 0) throw std::runtime_error("cannot create " + logPath);
    const pid_t parent = ::getpid();

    daemon_ = ::fork();
    if (daemon_ < 0) {
        ::close(logFile);
        throw std::runtime_error("fork failed for the D-Bus daemon");
    }
    if (daemon_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before prctl took effect would send no signal, so a changed parent id
        // ends the child here.
        if (::getppid() != parent) ::_exit(126);
        ::dup2(logFile, STDOUT_FILENO);
        ::dup2(logFile, STDERR_FILENO);
        ::execvp("dbus-daemon", argv.data());
        ::_exit(127);
    }
    ::close(logFile);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A failed exec also surfaces in this loop, as a child that exited with 127.
    while (!socketAcceptsConnections(socket)) {
        int status = 0;
        if (::waitpid(daemon_, &status, WNOHANG) == daemon_) {
            daemon_ = -1;
            std::ifstream log(logPath);
            throw std::runtime_error("The D-Bus daemon ended at start: " +
                                     std::string(std::istreambuf_iterator<char>(log), {}));
        }
        // The destructor does not run when a constructor throws, so the child is killed and reaped
        // here.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(daemon_, SIGKILL);
            ::waitpid(daemon_, &status, 0);
            daemon_ = -1;
            throw std::runtime_error("The D-Bus daemon did not answer");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

DBusTestBus::~DBusTestBus() {
    if (daemon_ <= 0) return;
    ::kill(daemon_, SIGTERM);
    int status = 0;
    ::waitpid(daemon_, &status, 0);
}

} // namespace platform::testing
