/*
 * Prepares and checks the start of programs under another user's id, through setpriv. The group
 * lookup feeds the command prefix, and the prefix starts both real programs and the probe, so the
 * probe meets the same permissions as a later start. Sanitizer options are rewritten separately,
 * as NAME=value strings for the caller to pass on. Nothing is kept between calls; the only lasting
 * effect is the suppression files copied into the caller's folder.
 */
#include "Velmora/UI/testing/UnprivilegedStart.h"

#include "platform/foundation/Subprocess.h"

#include <pwd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

namespace velmora::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

gid_t primaryGroupOf(uid_t user) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // An unlisted user gives 0 with `found` still null, so both are tested; a failed lookup also
    // falls through, and user 1234 then gets group 1234.
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_gid;
    return static_cast<gid_t>(user);
}

std::vector<std::string> commandAsUser(uid_t user) {
    return {"/usr/bin/setpriv", "--reuid=" + std::to_string(user), "--regid=" + std::to_string(primaryGroupOf(user)),
            "--clear-groups", "--"};
}

std::vector<std::string> sanitizerOptionsReadableFrom(const fs::path& folder) {
    std::vector<std::string> variables;
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char* value = std::getenv(name);
        // An unset or empty variable yields no entry at all.
        if (!value || !*value) continue;
        std::stringstream options(value);
        std::string option, rewritten;
        while (std::getline(options, option, ':')) {
            if (option.rfind("suppressions=", 0) == 0) {
                // Named after the variable, so that two variables' files don't overwrite each
                // other: "a=1:suppressions=/src/t.supp" in TSAN_OPTIONS becomes
                // "a=1:suppressions=<folder>/TSAN_OPTIONS-suppressions.txt".
                const fs::path copy = folder / (std::string(name) + "-suppressions.txt");
                fs::copy_file(option.substr(std::string("suppressions=").size()), copy,
                              fs::copy_options::overwrite_existing);
                // Set explicitly, since the copy takes over the mode of its source.
                fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::others_read);
                option = "suppressions=" + copy.string();
            }
            rewritten += (rewritten.empty() ? "" : ":") + option;
        }
        variables.push_back(std::string(name) + "=" + rewritten);
    }
    return variables;
}

std::string whyUserCannotStart(uid_t user, const std::vector<fs::path>& programs, const std::vector<fs::path>& files) {
    std::vector<std::string> command = commandAsUser(user);
    platform::foundation::Subprocess::Options probe;
    probe.executable = command.front();
    probe.arguments.assign(command.begin() + 1, command.end());
    // The programs, then "--", then the files.
    probe.arguments.insert(probe.arguments.end(), {"/bin/sh", "-c",
                                                   R"(for item; do
                                   if [ "$item" = -- ]; then files=1; continue; fi
                                   if [ -n "$files" ]; then test -r "$item"; else test -x "$item"; fi || {
                                       echo "$item" >&2; exit 1; }
                               done)",
                                                   "probe"});
    for (const fs::path& program : programs) probe.arguments.push_back(program.string());
    // The shell takes "probe" as its $0, so the loop starts at the first program; this marker
    // switches it from test -x to test -r.
    probe.arguments.push_back("--");
    for (const fs::path& file : files) probe.arguments.push_back(file.string());
    try {
        const auto probed = platform::foundation::Subprocess::launch(probe);
        const auto end = probed->waitForExit(60s);
        if (end && end->status == 0) return "";
        // The shell writes the item's name just before it exits, so the tail is read only once the
        // output has drained.
        probed->waitForStandardErrorDrained(10s);
        std::string unreachable = probed->standardErrorTail()->bytes();
        while (!unreachable.empty() && unreachable.back() == '\n') unreachable.pop_back();
        // No exit within 60 s counts as unreachable, and the probe is ended here.
        if (!end) probed->terminate(1s);
        return "user " + std::to_string(user) + " cannot reach " +
               (unreachable.empty() ? std::string("what it would start") : unreachable);
    } catch (const std::exception& error) {
        return std::string("setpriv cannot start here: ") + error.what();
    }
}

} // namespace velmora::testing
