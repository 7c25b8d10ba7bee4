/*
 * Starts GNOME's settings program on one panel, detached from this process, and reports whether
 * the hand-over worked. The panel name is checked first, then both programs are looked up in PATH,
 * and only then is a child spawned. That child is setsid, which is waited for here; the settings
 * program it forks off is not.
 */
#include "platform/system/DesktopSettings.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace platform::system {

namespace {

// Returns the first match in PATH order, or an empty path when no folder has one, which the caller
// must test.
std::filesystem::path locate(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // An empty or relative entry would search the working folder.
        if (folder.empty() || folder.front() != '/') continue;
        std::filesystem::path candidate = std::filesystem::path(folder) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

} // namespace

bool DesktopSettings::openPanel(std::string_view panel) {
    // A leading "-" would be taken for an option.
    const bool wellFormed =
        !panel.empty() && panel.front() != '-' && std::all_of(panel.begin(), panel.end(), [](char character) {
            // "universal-access" passes; "Sound" and "wifi2" do not.
            return (character >= 'a' && character <= 'z') || character == '-';
        });
    if (!wellFormed) return false;
    const std::filesystem::path program = locate("gnome-control-center");
    const std::filesystem::path detacher = locate("setsid");
    if (program.empty() || detacher.empty()) return false;
    // The settings window lives on its own: setsid forks it off and ends at
    // once, so that it is no child of this process, and nothing here waits
    // for it or reads what it writes.
    std::vector<std::string> texts{detacher.string(), "--fork", program.string(), std::string(panel)};
    // These pointers reach into the strings of `texts`, so `texts` must stay unchanged until the
    // spawn.
    std::vector<char*> arguments;
    for (std::string& text : texts) arguments.push_back(text.data());
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    int failed = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    for (int output : {1, 2}) {
        // The first error sticks and skips the later steps, so the spawn runs only with everything
        // set up.
        failed = failed ? failed : posix_spawn_file_actions_addopen(&actions, output, "/dev/null", O_WRONLY, 0);
    }
    // Otherwise the settings window could inherit open files and sockets and hold them as long as
    // it runs.
    failed = failed ? failed : posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    // A blocked signal mask and an ignored SIGPIPE both survive exec, so each is reset for the new
    // program.
    sigaddset(&defaults, SIGPIPE);
    failed = failed ? failed : posix_spawnattr_setsigmask(&attributes, &empty);
    failed = failed ? failed : posix_spawnattr_setsigdefault(&attributes, &defaults);
    failed = failed ? failed : posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = -1;
    if (!failed)
        failed = ::posix_spawn(&child, texts.front().c_str(), &actions, &attributes, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed) return false;
    int status = 0;
    // A signal may interrupt the wait; giving up on EINTR would leave the child unreaped.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace platform::system
