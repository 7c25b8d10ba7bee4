/*
 * Starts programs with posix_spawnp, runs shell commands through popen, and uses these to prepare
 * a desktop and act on its windows as a user would. The window helpers are xprop and xdotool
 * commands run by commandOutput, so they act on the display named in this process's environment.
 * Since windows and processes change on their own time, waiting is done by polling until a
 * deadline. The dictation home is plain file work and needs no display.
 */
#include "Velmora/UI/testing/DesktopTestSupport.h"
#include "platform/foundation/Subprocess.h"
#include "platform/testing/Waiting.h"

#include "worker-protocol/ParakeetIPCJSON.h"
#include "worker-protocol/ParakeetModelReadyMarker.h"
#include "worker-protocol/ParakeetRuntimeContract.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

namespace velmora::testing {

StartedProgram::StartedProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                               const std::filesystem::path& standardError) {
    // The spawn call wants writable char pointers, so the arguments are copied. The pointers in
    // argv lead into these strings, which must stay unchanged until the spawn has returned.
    std::vector<std::string> texts = arguments;
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::map<std::string, std::string> overrides;
    for (const std::string& variable : environment) {
        // An entry without an equals sign sets that name to an empty value. For "A=1" followed by
        // "A=2", emplace leaves the 1 in place.
        const auto equals = variable.find('=');
        // The first of a name holds, as in the C library's own reading.
        overrides.emplace(variable.substr(0, equals), equals == std::string::npos ? "" : variable.substr(equals + 1));
    }
    std::vector<std::string> variables = platform::foundation::environmentWith(overrides);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (standardError.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, standardError.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    }
    // A bare name such as "openbox" is looked up in PATH. The call returns its error number
    // instead of setting errno, and the file actions are released before that result is examined,
    // so both outcomes free them.
    const int result = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // An exception here leaves no finished object, so the destructor does not run and no process
    // is signalled.
    if (result != 0) throw std::runtime_error("could not start " + arguments.front());
}

StartedProgram::~StartedProgram() {
    // Once a program has been reaped, its process identifier may be given to another process, so
    // it must not be signalled or waited for again.
    if (reaped_ || pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

std::optional<int> StartedProgram::waitForExit(int milliseconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + platform::testing::waitLimit(std::chrono::milliseconds(milliseconds));
    while (true) {
        int status = 0;
        // WNOHANG makes waitpid return 0 while the program runs. The check precedes the deadline
        // test, so even a limit of 0 looks at the program once.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            // A program ended by a signal is reported as shells do it: SIGKILL, number 9, gives
            // 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void StartedProgram::signal(int number) const {
    ::kill(pid_, number);
}

namespace {

// A window manager ended by an earlier test leaves its marks on the root
// window: the check window and the active window stay named there. Read
// while the new one is still starting, they would pass for its own, and a
// test would go on before any window manager maps its windows.
std::vector<std::string> openboxOnAFreshDesktop(const std::filesystem::path& configFolder,
                                                WindowManager::Options options) {
    commandOutput("xprop -root -remove _NET_SUPPORTING_WM_CHECK -remove _NET_ACTIVE_WINDOW 2>/dev/null");
    // An earlier one killed a moment ago may still own the screen until the
    // X server has noticed that it is gone.
    std::vector<std::string> arguments{"openbox", "--sm-disable", "--replace"};
    if (!options.focusesNewWindows) {
        // Openbox's built-in defaults hold for everything else (bindings
        // aside, which no test uses).
        const auto file = configFolder / "rc.xml";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // openbox is started with it.
        std::ofstream(file) << R"(<?xml version="1.0" encoding="UTF-8"?>)"
                            << "\n"
                            << R"(<openbox_config xmlns="http://openbox.org/3.4/rc">)"
                            << "<focus><focusNew>no</focusNew></focus></openbox_config>\n";
        arguments.insert(arguments.end(), {"--config-file", file.string()});
    }
    return arguments;
}

} // namespace

// The folder is declared before openbox_, so it exists when the configuration is written and
// outlasts the window manager. The function supplying the arguments clears the root window before
// openbox_ is constructed. If the wait below throws, openbox_ is destroyed and its process ended.
WindowManager::WindowManager(Options options) : openbox_(openboxOnAFreshDesktop(configFolder_.path(), options)) {
    // Generous, for a machine busy with other work.
    const auto deadline = std::chrono::steady_clock::now() + platform::testing::waitLimit(std::chrono::seconds(60));
    while (std::chrono::steady_clock::now() < deadline) {
        const auto check = commandOutput("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null");
        // The text decides, not just the command's success: only a property that names a window
        // shows that a window manager has announced itself.
        if (check && check->find("window id") != std::string::npos) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("the window manager did not start");
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    return platform::testing::eventually(condition, limit, std::chrono::milliseconds(50));
}

std::optional<std::string> commandOutput(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string output;
    char buffer[256];
    while (const size_t count = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, count);
    const int status = ::pclose(pipe);
    // The status is the shell's. For a pipeline it is that of the last command, so a search piped
    // into head that finds nothing gives an empty text and not nullopt.
    if (status != 0) return std::nullopt;
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
    return output;
}

void prepareDictationHome(const std::filesystem::path& home, const std::filesystem::path& dataHome,
                          const std::string& morePreferences, const std::filesystem::path& modelFolder) {
    namespace fs = std::filesystem;
    fs::create_directories(home / ".config" / "com.velmora.app");
    std::ofstream(home / ".config" / "com.velmora.app" / "preferences.json")
        << R"({"velmoraOnboardingCompletedV1":true,"dictationLanguage":"en-US",)"
        << R"("dictationLanguageWasExplicitlySelected":true)" << morePreferences << "}";
    const fs::path model = dataHome / "Velmora" / "Models" / "parakeet-tdt-0.6b-v3";
    fs::create_directories(model.parent_path());
    // The parent folder has to exist before the copy. The create_directories call after it makes
    // the folder when nothing was copied and changes nothing otherwise, so the marker has a place
    // in both cases.
    if (!modelFolder.empty()) fs::copy(modelFolder, model, fs::copy_options::recursive);
    fs::create_directories(model);
    ipc::ParakeetModelReadyMarker marker;
    marker.modelVariant = ipc::ParakeetModelVariant::v3Int8;
    marker.korvaneVersion = std::string(ipc::ParakeetRuntimeContract::korvaneVersion);
    marker.modelRepositoryRevision = std::string(ipc::modelRepositoryRevision(marker.modelVariant));
    marker.artifactManifestID = std::string(ipc::artifactManifestID(marker.modelVariant));
    marker.installedAt = platform::foundation::Date::now();
    ipc::ParakeetIPCJSON::writeAtomically(marker,
                                          model / std::string(ipc::readyMarkerFileNames(marker.modelVariant)[0]));
}

std::string activeWindow() {
    return commandOutput("xdotool getactivewindow 2>/dev/null").value_or("0");
}

namespace {

// The first shown window of `program`, or "".
std::string shownWindowOf(const StartedProgram& program) {
    return commandOutput("xdotool search --all --onlyvisible --pid " + std::to_string(program.processIdentifier()) +
                         " 2>/dev/null | head -1")
        .value_or("");
}

void press(const std::string& window, const std::string& key) {
    // With --sync the key is sent only after the window has become active. The result is dropped,
    // because the callers judge by what the program does and press again.
    commandOutput("xdotool windowactivate --sync " + window + " key --clearmodifiers " + key + " 2>/dev/null");
}

} // namespace

std::optional<int> answerMessageAndWaitForExit(StartedProgram& program, std::chrono::milliseconds limit,
                                               const std::string& key) {
    std::optional<int> ended;
    eventually(
        [&] {
            const std::string window = shownWindowOf(program);
            if (!window.empty()) press(window, key);
            // Each round presses the key if a window is shown, then gives the program 200 ms,
            // lengthened by waitLimit where that applies, to end. A program that shows no window
            // is still waited for, so one that has already ended is noticed.
            return (ended = program.waitForExit(200)).has_value();
        },
        limit);
    return ended;
}

bool answerMessage(StartedProgram& program, const std::string& key, std::chrono::milliseconds limit) {
    std::string window;
    // The window found here is the one the second wait is about. The limit applies to each wait
    // separately, so 5 seconds can become 10 in all.
    if (!eventually([&] { return !(window = shownWindowOf(program)).empty(); }, limit)) return false;
    // Again while that window stays: a key that came before the window
    // could take it is lost. Whatever the program shows next is not
    // answered.
    return eventually(
        [&] {
            press(window, key);
            const std::string shown = commandOutput("xdotool search --all --onlyvisible --pid " +
                                                    std::to_string(program.processIdentifier()) + " 2>/dev/null")
                                          .value_or("");
            // Line breaks around both texts make this a comparison of whole lines: the id 123 is
            // not found in a line reading 41234.
            return ("\n" + shown + "\n").find("\n" + window + "\n") == std::string::npos;
        },
        limit);
}

} // namespace velmora::testing
