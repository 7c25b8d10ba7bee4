#include "platform/system/DesktopSettings.h"

#include "platform/foundation/Subprocess.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace platform::system {

namespace {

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
            return (character >= 'a' && character <= 'z') || character == '-';
        });
    if (!wellFormed) return false;
    const std::filesystem::path program = locate("gnome-control-center");
    if (program.empty()) return false;
    try {
        std::shared_ptr<platform::foundation::Subprocess> child =
            platform::foundation::Subprocess::launch({program, {std::string(panel)}, {}, false, nullptr});
        // The settings window lives on its own; a thread of ours only
        // collects its exit.
        std::thread([child] { child->waitForExit(); }).detach();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace platform::system
