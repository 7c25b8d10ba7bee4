// Dictation on a machine the user shares: the program runs as an
// unprivileged user in that user's desktop session (its runtime folder and
// buses), while another user of the machine runs a program under the former
// product's name and tries to reach the user's instance socket, and a
// program of the user's own holds a thousand idle connections to it.
// Nothing of that costs the user a dictation, or a later launch its
// hand-over.
#include "DictationDesktopSupport.h"

#include "Velmora/UI/testing/UnprivilegedStart.h"
#include "platform/accessibility/testing/AccessibleControls.h"
#include "platform/foundation/Subprocess.h"
#include "platform/testing/TestFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::foundation::Subprocess;
using testing::eventually;

// The user who dictates: one the system lists (the session bus looks its
// user up), which no service runs as; not "nobody", as whom the brand
// migration's tests, which may run meanwhile, start processes under the
// former product's name. Only root can run programs as that user.
std::optional<uid_t> dictatingUser() {
    if (::geteuid() != 0) return std::nullopt;
    const passwd* entry = ::getpwnam("games");
    if (!entry) return std::nullopt;
    return entry->pw_uid;
}

// Another user of the machine, neither of the two the brand migration's
// tests run such processes as (65534 and 65533).
constexpr uid_t otherUser = 65532;
constexpr int crowdSize = 1000;

// The former product's process name.
constexpr char formerProductName[] = "tessival";

// A program of `user` that crowds `socket` with `count` idle connections
// once told to (see SocketCrowd), under the process name `name` where one
// is given; nothing, and a failure of the test, when it never started.
std::unique_ptr<Subprocess> startSocketCrowd(const testing::DictationDesktopSession& session, uid_t user,
                                             const fs::path& program, const fs::path& socket, int count,
                                             const std::string& name = "") {
    const std::vector<std::string> command = testing::commandAsUser(user);
    Subprocess::Options options;
    options.executable = command.front();
    options.arguments.assign(command.begin() + 1, command.end());
    options.arguments.push_back(program.string());
    if (!name.empty()) options.arguments.insert(options.arguments.end(), {"--name", name});
    options.arguments.insert(options.arguments.end(), {socket.string(), std::to_string(count)});
    for (const std::string& variable : session.userSanitizerOptions) {
        const auto equals = variable.find('=');
        options.environmentOverrides[variable.substr(0, equals)] = variable.substr(equals + 1);
    }
    auto crowd = Subprocess::launch(options);
    const auto said = [&] { return crowd->standardErrorTail()->bytes(); };
    if (!eventually([&] { return said().find("ready\n") != std::string::npos; }, 30s)) {
        ADD_FAILURE() << "the socket crowd of user " << user << " never started: " << said();
        crowd->terminate(2s);
        return nullptr;
    }
    return crowd;
}

// The words of the line of `crowd`'s report that starts with `word`, once
// it wrote one within `limit`; nothing, and a failure of the test, when it
// did not.
std::optional<std::vector<std::string>> crowdReport(Subprocess& crowd, const std::string& word,
                                                    std::chrono::milliseconds limit) {
    std::vector<std::string> words;
    const bool reported = eventually(
        [&] {
            std::istringstream lines(crowd.standardErrorTail()->bytes());
            for (std::string line; std::getline(lines, line);) {
                if (line.rfind(word + " ", 0) != 0 || lines.eof()) continue;
                std::istringstream fields(line);
                words.clear();
                for (std::string field; fields >> field;) words.push_back(field);
                return true;
            }
            return false;
        },
        limit);
    if (!reported) {
        ADD_FAILURE() << "the socket crowd never reported \"" << word << "\": " << crowd.standardErrorTail()->bytes();
        return std::nullopt;
    }
    return words;
}

// The names of the program's accessible elements that hold `text`.
std::vector<std::string> elementsSaying(pid_t program, const std::string& text) {
    std::vector<std::string> found;
    for (const auto& element : platform::accessibility::testing::accessibleElements(program))
        if (element.name.find(text) != std::string::npos) found.push_back(element.name);
    return found;
}

// Where the tests run as root, the dictation is the unprivileged user's in
// that user's own desktop session; elsewhere no program can run as another
// user, and the test skips.
class SharedMachineDictationTest : public testing::X11DictationDesktop {
protected:
    SharedMachineDictationTest() : X11DictationDesktop(dictatingUser()) {}
};

TEST_F(SharedMachineDictationTest, AnotherUsersFormerProductAndAThousandIdleConnectionsCostNoDictation) {
    if (!user) GTEST_SKIP() << "only root can run programs as other users, one of them the system's user \"games\"";
    ASSERT_TRUE(bus->enableAccessibility());
    routeSpeechToTheMicrophone();
    testing::prepareDictationHome(home, dataHome, "",
                                  fs::path(VELMORA_PARAKEET_FIXTURE_MODELS) / "parakeet-tdt-0.6b-v3");
    giveToUser(home);
    const fs::path speech = folder.path() / "speech.wav";
    ASSERT_TRUE(testing::commandOutput("espeak-ng -w '" + speech.string() + "' 'hello world'"));
    const fs::path installed = installApplication(VELMORA_PARAKEET_WORKER_TEST_FLAVOUR_PROGRAM);
    const fs::path crowdProgram = placeProgram(SOCKET_CROWD);
    std::string unreachable =
        whyTheUserCannotStart({installed, installed.parent_path() / "Helpers" / "VelmoraParakeetWorker", crowdProgram});
    if (unreachable.empty()) unreachable = testing::whyUserCannotStart(otherUser, {crowdProgram}, {});
    if (!unreachable.empty()) GTEST_SKIP() << unreachable;
    const fs::path socket = runtime / "velmora" / "instance.socket";
    const std::string refusal = testing::englishText("status.legacy_remove");

    // The other user's program under the former product's name runs from
    // before the launch on.
    auto former = startSocketCrowd(*this, otherUser, crowdProgram, socket, crowdSize, formerProductName);
    ASSERT_TRUE(former);
    ASSERT_TRUE(eventually(
        [&] {
            return platform::testing::readFile("/proc/" + std::to_string(former->pid()) + "/comm") ==
                   std::string(formerProductName) + "\n";
        },
        10s))
        << "the other user's program never ran as " << formerProductName;

    auto window = openTextWindow();
    ASSERT_TRUE(window);
    const fs::path errors = folder.path() / "program-stderr";
    const auto program = startProgram(installed, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"}, {}, errors);
    const pid_t pid = program->processIdentifier();
    ASSERT_TRUE(eventually([&] { return !testing::shownDashboardOf(pid).empty(); }, 60s))
        << "the dashboard never opened: " << platform::testing::readFile(errors);
    ASSERT_TRUE(eventually([&] { return fs::exists(socket); }, 60s)) << "the program never listened at " << socket;

    // The other user tries to reach the socket in the user's private
    // runtime folder; a program of the user's own holds a thousand idle
    // connections to it, of which the instance keeps a few for a moment
    // and turns the rest away as busy.
    former->writeToStandardInput("connect\n");
    auto idle = startSocketCrowd(*this, *user, crowdProgram, socket, crowdSize);
    ASSERT_TRUE(idle);
    idle->writeToStandardInput("connect\n");
    const auto tried = crowdReport(*former, "made", 120s);
    ASSERT_TRUE(tried);
    EXPECT_EQ((*tried)[1], "0") << "the other user reached the socket: " << ::testing::PrintToString(*tried);
    const auto made = crowdReport(*idle, "made", 300s);
    ASSERT_TRUE(made);
    EXPECT_EQ((*made)[1], std::to_string(crowdSize)) << "of the idle connections, the instance refused some";
    const auto closed = crowdReport(*idle, "closed", 120s);
    ASSERT_TRUE(closed) << "the instance holds some of the idle connections for ever";
    EXPECT_GT(std::stoi((*closed)[3]), 0) << "the instance answered none of the idle connections as busy";
    std::cerr << "of " << (*closed)[1] << " idle connections the instance answered " << (*closed)[3] << " as busy\n";

    // The launch is done; nothing refuses a dictation.
    testing::mainThreadSettles(pid, 1s, 60s);
    EXPECT_EQ(elementsSaying(pid, refusal), std::vector<std::string>{});

    // The user dictates into the text window. A worker that misses its
    // start-up deadline on a machine far busier than a desktop is answered
    // by the platform recognizer, which says nothing of the delivery: the
    // dictation is made again into a fresh field.
    nlohmann::json session;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (attempt > 1) {
            std::cerr << "attempt " << attempt - 1 << ": " << session.value("transcriptionFallbackReason", "") << "\n";
            ASSERT_TRUE(typeIntoTextWindow(*window, "Notes"));
        }
        ASSERT_TRUE(eventually([&] { return !testing::recordingPanelIsShown(pid); }, 15s));
        ASSERT_TRUE(goToTextWindow(window->pid()));
        session = dictate(pid, speech);
        if (!testing::parakeetMissedItsStart(session)) break;
    }
    ASSERT_TRUE(session.is_object()) << "no dictation was delivered; the dashboard shows "
                                     << ::testing::PrintToString(elementsSaying(pid, refusal));
    EXPECT_EQ(session.value("transcriptionEngine", ""), "parakeet-v3") << session.dump();
    EXPECT_EQ(testing::trimmed(session.value("finalTranscript", "")), "hello world") << session.dump();
    std::string field;
    EXPECT_TRUE(eventually([&] { return (field = lineEditText(window->pid())) == "Notes hello world"; }, 15s))
        << "the field reads \"" << field << "\"";
    const nlohmann::json stored = testing::storedSessions(dataHome)[session.value("id", "")];
    EXPECT_EQ(stored.value("phase", ""), "delivered") << stored.dump();
    EXPECT_EQ(testing::trimmed(stored.value("finalTranscript", "")), "hello world") << stored.dump();
    EXPECT_EQ(stored.dump().find(refusal), std::string::npos) << stored.dump();
    EXPECT_EQ(elementsSaying(pid, refusal), std::vector<std::string>{});
    EXPECT_EQ(platform::testing::readFile(errors).find(refusal), std::string::npos)
        << platform::testing::readFile(errors);

    // The channel still listens: a later launch hands over, and the first
    // shows its dashboard again.
    ASSERT_TRUE(closeDashboard(pid));
    const auto second = startProgram(installed);
    EXPECT_EQ(second->waitForExit(15000), 0) << "the second launch did not hand over";
    EXPECT_TRUE(eventually([&] { return !testing::shownDashboardOf(pid).empty(); }, 15s))
        << "the first instance never showed its dashboard";

    idle->terminate(2s);
    former->terminate(2s);
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitForExit(15000), 0) << platform::testing::readFile(errors);
    window->terminate(2s);
}

} // namespace
} // namespace velmora
