// The installed application started over a settings file that cannot be
// read as settings, or in a settings folder it cannot write: every launch
// shows a window within seconds and keeps running, the damaged file is set
// aside beside itself, and standard error (the journal's mirror) says so.
// Each start runs with a cap on the program's address space, so that a
// runaway read fails there rather than on the machine.
#include "Velmora/UI/testing/DesktopTestSupport.h"
#include "Velmora/UI/testing/UnprivilegedStart.h"

#include "platform/foundation/SanitizedBuild.h"
#include "platform/foundation/Subprocess.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/DBusTestBus.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"
#include "platform/testing/XvfbTestServer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::readFile;
using platform::testing::writeFile;

// The user of the starts that run unprivileged where the tests run as root.
constexpr uid_t unprivilegedUser = 65534;

// The program as installed, and the display its starts share.
struct InstalledProgram {
    platform::testing::TemporaryDirectory folder;
    fs::path program;
    platform::testing::XvfbTestServer display{"1280x800x24"};
    // The starts' session bus, as a desktop session has one: without it the
    // D-Bus library forks a launcher of a bus for the display from a thread
    // of the program, which a sanitized build's allocator, held by another
    // thread at the fork, can leave hung (seen with the unprivileged user's
    // start). That user cannot reach this bus and goes on without one.
    platform::testing::DBusTestBus bus;
    // For the unprivileged user's starts.
    std::vector<std::string> unprivilegedSanitizerOptions;
    // Why the unprivileged user cannot start the program here, or empty.
    std::string unprivilegedStartFails;

    InstalledProgram() {
        platform::foundation::Subprocess::Options options;
        options.executable = CMAKE_COMMAND;
        options.arguments = {"--install",   VELMORA_BUILD_FOLDER, "--prefix", (folder / "prefix").string(),
                             "--component", "application"};
        const auto started = platform::foundation::Subprocess::launch(options);
        const auto end = started->waitForExit(300s);
        if (!end || end->status != 0) throw std::runtime_error("cmake --install failed");
        program = folder / "prefix" / "bin" / "Velmora";
        // The starts run as the unprivileged user where the tests run as root.
        fs::permissions(folder.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
        unprivilegedSanitizerOptions = testing::sanitizerOptionsReadableFrom(folder.path());
        if (::geteuid() == 0) {
            std::vector<fs::path> suppressions;
            for (const auto& entry : fs::directory_iterator(folder.path())) {
                if (entry.is_regular_file()) suppressions.push_back(entry.path());
            }
            unprivilegedStartFails = testing::whyUserCannotStart(unprivilegedUser, {program}, suppressions);
        }
    }
};

// A file of `bytes` bytes that is one JSON object, as settings are.
void writeLargeSettings(const fs::path& file, std::size_t bytes) {
    std::ofstream out(file, std::ios::binary);
    out << R"({"interfaceLanguage":"en","padding":")";
    const std::string block(1 << 20, 'x');
    for (std::size_t written = 0; written + 64 < bytes; written += block.size()) out << block;
    out << "\"}";
}

// Whether the program shows a window of its own on `display`.
bool showsAWindow(pid_t program, const std::string& display) {
    return testing::commandOutput("DISPLAY=" + display + " xdotool search --onlyvisible --pid " +
                                  std::to_string(program) + " 2>/dev/null")
        .has_value();
}

std::vector<fs::path> setAsideBeside(const fs::path& file) {
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(file.parent_path(), error)) {
        if (entry.path().filename().string().rfind("preferences.corrupt-", 0) == 0) found.push_back(entry.path());
    }
    return found;
}

TEST(DamagedSettingsLaunchTest, EveryLaunchShowsAWindowSetsTheDamagedFileAsideAndSaysSo) {
    static InstalledProgram installed;
    const bool root = ::geteuid() == 0;

    struct Case {
        std::string name;
        std::function<void(const fs::path& file)> place;
        // Set aside, or read and left in place while writes fail.
        bool setAside = true;
        // The unprivileged user's start, in a folder that is theirs.
        bool unprivileged = false;
        // The settings folder is root's, so its user cannot write there.
        bool folderIsRoots = false;
    };
    const auto content = [](std::string bytes) { return [bytes](const fs::path& file) { writeFile(file, bytes); }; };
    const std::vector<Case> cases = {
        {"truncated", content(R"({"interfaceLanguage":"en",)")},
        {"empty", content("")},
        {"invalid UTF-8", content("{\"interfaceLanguage\":\"\xff\xfe\"}")},
        {"not an object", content(R"(["interfaceLanguage","en"])")},
        {"nested 200000 deep", content("{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + "}")},
        {"a folder", [](const fs::path& file) { fs::create_directories(file / "inside"); }},
        {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }},
        {"10 MB", [](const fs::path& file) { writeLargeSettings(file, 10'000'000); }},
        {"100 MB", [](const fs::path& file) { writeLargeSettings(file, 100'000'000); }},
        {"unreadable to its user",
         [](const fs::path& file) {
             writeFile(file, R"({"interfaceLanguage":"en"})");
             fs::permissions(file, fs::perms::none);
         },
         true, true},
        {"a folder its user cannot write",
         [](const fs::path& file) {
             writeFile(file, R"({"interfaceLanguage":"en"})");
             fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
         },
         false, true, true},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.folderIsRoots && !root) {
            std::cerr << "skipped \"" << c.name << "\": only root can keep a folder from its user\n";
            continue;
        }
        if (c.unprivileged && !installed.unprivilegedStartFails.empty()) {
            std::cerr << "skipped \"" << c.name << "\": " << installed.unprivilegedStartFails << "\n";
            continue;
        }
        platform::testing::TemporaryDirectory caseFolder;
        fs::permissions(caseFolder.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
        const fs::path home = caseFolder / "home";
        const fs::path runtime = caseFolder / "run";
        const fs::path file = home / ".config" / "com.velmora.app" / "preferences.json";
        fs::create_directories(file.parent_path());
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        if (c.unprivileged && root) {
            for (const fs::path& owned : {home, home / ".config", file.parent_path(), runtime}) {
                ASSERT_EQ(::chown(owned.c_str(), unprivilegedUser, unprivilegedUser), 0);
            }
        }
        c.place(file);
        if (c.folderIsRoots) {
            ASSERT_EQ(::chown(file.parent_path().c_str(), 0, 0), 0);
            fs::permissions(file.parent_path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        }
        const std::string before = c.setAside ? std::string() : readFile(file);

        // The start: standard error into a file, the address space capped
        // (a sanitizer reserves more than any cap allows), the user dropped.
        const fs::path errors = caseFolder / "stderr";
        std::vector<std::string> command;
        if (platform::foundation::sanitizedSlowdownFactor == 1) {
            command.insert(command.end(), {"prlimit", "--as=" + std::to_string(std::uint64_t{6} << 30), "--"});
        }
        if (c.unprivileged && root) {
            const auto asUser = testing::commandAsUser(unprivilegedUser);
            command.insert(command.end(), asUser.begin(), asUser.end());
        }
        command.push_back(installed.program.string());
        std::vector<std::string> environment = {"DISPLAY=" + installed.display.displayName(),
                                                "HOME=" + home.string(),
                                                "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                                "XDG_DATA_HOME=" + (home / ".local" / "share").string(),
                                                "XDG_RUNTIME_DIR=" + runtime.string(),
                                                "QT_QPA_PLATFORM=xcb",
                                                "DBUS_SESSION_BUS_ADDRESS=" + installed.bus.address()};
        if (c.unprivileged && root) {
            environment.insert(environment.end(), installed.unprivilegedSanitizerOptions.begin(),
                               installed.unprivilegedSanitizerOptions.end());
        }
        testing::StartedProgram program(command, environment, errors);

        // A program that ends before it shows a window is seen at once.
        std::optional<int> endedEarly;
        const bool shown = testing::eventually(
            [&] {
                if (showsAWindow(program.processIdentifier(), installed.display.displayName())) return true;
                endedEarly = program.waitForExit(0);
                return endedEarly.has_value();
            },
            20s);
        if (endedEarly) {
            ADD_FAILURE() << "the program ended with " << *endedEarly
                          << " before it showed a window: " << readFile(errors);
            continue;
        }
        EXPECT_TRUE(shown) << readFile(errors);
        EXPECT_EQ(program.waitForExit(500), std::nullopt) << "the program ended: " << readFile(errors);
        const std::string said = readFile(errors);
        if (c.setAside) {
            const auto setAside = setAsideBeside(file);
            EXPECT_EQ(setAside.size(), 1u);
            if (!setAside.empty()) {
                EXPECT_NE(said.find("set aside as " + setAside.front().string()), std::string::npos) << said;
            }
        } else {
            EXPECT_TRUE(setAsideBeside(file).empty());
            EXPECT_EQ(readFile(file), before);
            EXPECT_NE(said.find(file.string() + " could not be written"), std::string::npos) << said;
        }
        program.signal(SIGTERM);
        EXPECT_EQ(program.waitForExit(15000), 0) << readFile(errors);
        fs::permissions(file.parent_path(), fs::perms::owner_all);
    }
}

} // namespace
} // namespace velmora
