/*
 * Starts a FUSE server program as a child process, waits until its mount shows, and hands out an
 * object that owns both the mount and the process. What the server does comes back through the
 * call log, which calls() parses from the start each time. The destructor detaches the mount first
 * and ends the server after that.
 */
#include "platform/testing/SlowHome.h"

#include "platform/testing/ChildProcess.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace platform::testing {

namespace {

// A mounted file system has a device number of its own, so an st_dev other than the one seen
// before the fork means the mount is in place. A failed stat counts as not mounted yet.
bool isMountedOver(const std::filesystem::path& mountPoint, dev_t below) {
    struct stat status {};
    return ::stat(mountPoint.c_str(), &status) == 0 && status.st_dev != below;
}

} // namespace

std::unique_ptr<SlowHome> SlowHome::mount(const std::filesystem::path& backing, const std::filesystem::path& mountPoint,
                                          std::string& whyNot, int minimumMilliseconds, int maximumMilliseconds,
                                          const std::filesystem::path& callLog) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        whyNot = std::string("no FUSE device to mount a slow home with (/dev/fuse: ") + std::strerror(errno) + ")";
        return nullptr;
    }
    std::filesystem::create_directories(mountPoint);
    struct stat below {};
    if (::stat(mountPoint.c_str(), &below) != 0) {
        whyNot = "the mount point " + mountPoint.string() + " cannot be looked at";
        return nullptr;
    }
    const std::string minimum = std::to_string(minimumMilliseconds);
    const std::string maximum = std::to_string(maximumMilliseconds);
    const pid_t server = ::fork();
    if (server < 0) {
        whyNot = std::string("fork: ") + std::strerror(errno);
        return nullptr;
    }
    // If exec fails, the child leaves through _exit, so it neither runs the parent's exit handlers
    // nor flushes its copied stdio buffers; the loop below then sees it end.
    if (server == 0) {
        if (!callLog.empty()) ::setenv("VELMORA_SLOW_HOME_LOG", callLog.c_str(), 1);
        ::execl(VELMORA_SLOW_HOME_FS, VELMORA_SLOW_HOME_FS, backing.c_str(), mountPoint.c_str(), minimum.c_str(),
                maximum.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!isMountedOver(mountPoint, below.st_dev)) {
        int status = 0;
        // WNOHANG keeps the loop polling while the server runs. A server that has ended is reaped
        // by this call, so this branch has no process left to end.
        if (::waitpid(server, &status, WNOHANG) == server) {
            whyNot = "the slow home's file system did not mount (exit status " + std::to_string(status) +
                     "): this machine lets no FUSE file system be mounted here";
            return nullptr;
        }
        if (std::chrono::steady_clock::now() > until) {
            endChildProcess(server, std::chrono::seconds(2));
            whyNot = "the slow home's file system did not mount within 30 s";
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The constructor is private, out of reach for std::make_unique.
    return std::unique_ptr<SlowHome>(new SlowHome(mountPoint, server, callLog));
}

std::filesystem::path SlowHome::readerProgram() {
    return VELMORA_SLOW_HOME_READER;
}

std::vector<SlowHome::Call> SlowHome::calls() const {
    std::vector<Call> calls;
    if (callLog_.empty()) return calls;
    std::ifstream log(callLog_);
    std::string time;
    Call call;
    std::string rest;
    // The line "12.345 open /a b" gives the name "open" and the rest " /a b"; dropping the first
    // character leaves "/a b", spaces inside the path included. The path keeps its leading slash,
    // so joining it to mountPoint() with the / operator would discard the mount point.
    while (log >> time >> call.name && std::getline(log, rest)) {
        call.path = rest.empty() ? std::filesystem::path("/") : std::filesystem::path(rest.substr(1));
        calls.push_back(call);
    }
    return calls;
}

SlowHome::~SlowHome() {
    // Lazily: a program that still holds a file inside does not keep it.
    ::umount2(mountPoint_.c_str(), MNT_DETACH);
    endChildProcess(server_, std::chrono::seconds(5));
}

} // namespace platform::testing
