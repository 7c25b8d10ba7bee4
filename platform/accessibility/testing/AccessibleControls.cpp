#include "platform/accessibility/testing/AccessibleControls.h"

#include "platform/accessibility/AccessibilityHelperProtocol.h"
#include "platform/accessibility/testing/AccessibleControlsAnswer.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/Waiting.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace platform::accessibility::testing {

namespace {

using helper::AccessibilityHelperConstants;
using helper::MessageReader;

// The walks run in a process of their own (AccessibleControlsWalker.cpp):
// the library's calls can wait on themselves for good, and a test waiting
// on such a call would say nothing until CTest ended it.
struct AccessibleControlsConstants {
    // The walks of the desktop tests take tens of milliseconds, the rows of
    // a long history under two seconds; one that has not answered by then
    // is stuck.
    static constexpr std::chrono::seconds walkLimit{15};
};

void say(const std::string& line) {
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// All that the descriptor `file` holds, from its start.
std::string contentsOf(int file) {
    std::string bytes;
    char buffer[65536];
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(file, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
}

std::string described(const std::vector<std::string>& arguments) {
    std::string walk;
    for (const std::string& argument : arguments) walk += (walk.empty() ? "" : " ") + argument;
    return "the accessibility walk \"" + walk + "\"";
}

// The walker's answer to `arguments` (its command line after the program),
// ready to be read; nothing, said on standard error, when the walk overran
// its bound (ended then, after its stacks were printed) or failed.
std::optional<MessageReader> walked(const std::vector<std::string>& arguments) {
    const std::string walk = described(arguments);
    const int output = ::memfd_create("accessible-controls-walk", MFD_CLOEXEC);
    if (output < 0) {
        say(walk + " could not start: " + std::strerror(errno));
        return std::nullopt;
    }
    const std::string program = accessibleControlsWalkerProgram().string();
    std::vector<std::string> command{program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // Made before the fork: the child of a process with threads only
    // redirects its output and starts the walker.
    std::vector<char*> argv;
    for (std::string& argument : command) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const auto status = platform::testing::runInChildWithin(AccessibleControlsConstants::walkLimit, [&] {
        if (::dup2(output, STDOUT_FILENO) < 0) return 126;
        ::execv(argv[0], argv.data());
        return 127;
    });
    const std::string answer = contentsOf(output);
    ::close(output);
    if (!status) {
        say("[ OVERRUN  ] " + walk + " ran past its bound of " +
            std::to_string(platform::testing::waitLimit(AccessibleControlsConstants::walkLimit).count()) +
            " ms and was ended: it reads as nothing found");
        return std::nullopt;
    }
    if (*status != 0) {
        say(walk + " failed with status " + std::to_string(*status) + ": it reads as nothing found");
        return std::nullopt;
    }
    constexpr std::size_t header = 4;
    if (answer.size() < header || answer.size() - header != helper::frameLength(answer.data()) ||
        answer.size() > AccessibilityHelperConstants::maximumFrameBytes) {
        say(walk + " gave a malformed answer: it reads as nothing found");
        return std::nullopt;
    }
    return MessageReader(answer.substr(header));
}

template <typename Answer, typename Read>
Answer answerOf(const std::vector<std::string>& arguments, Read read) {
    auto reader = walked(arguments);
    if (!reader) return Answer{};
    if (auto answer = read(*reader)) return std::move(*answer);
    say(described(arguments) + " gave a malformed answer: it reads as nothing found");
    return Answer{};
}

} // namespace

std::filesystem::path accessibleControlsWalkerProgram() {
    return VELMORA_ACCESSIBLE_CONTROLS_WALKER;
}

std::optional<ControlOnScreen> findControl(int32_t processIdentifier, std::string_view role, std::string_view name) {
    return answerOf<std::optional<ControlOnScreen>>(
        {"control", std::to_string(processIdentifier), std::string(role), std::string(name)}, readControl);
}

std::vector<AccessibleNode> accessibleElements(int32_t processIdentifier) {
    return answerOf<std::vector<AccessibleNode>>({"elements", std::to_string(processIdentifier)}, readElements);
}

std::vector<AccessibleGroup> groupsHolding(int32_t processIdentifier, std::string_view role, std::string_view name) {
    return answerOf<std::vector<AccessibleGroup>>(
        {"groups", std::to_string(processIdentifier), std::string(role), std::string(name)}, readGroups);
}

bool pressButtonBeside(int32_t processIdentifier, std::string_view name, std::string_view besides) {
    return answerOf<bool>({"press", std::to_string(processIdentifier), std::string(name), std::string(besides)},
                          [](MessageReader& answer) -> std::optional<bool> {
                              const bool pressed = answer.boolean();
                              if (!answer.good()) return std::nullopt;
                              return pressed;
                          });
}

} // namespace platform::accessibility::testing
