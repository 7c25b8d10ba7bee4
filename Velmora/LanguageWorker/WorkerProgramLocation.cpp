/*
 * Derives the possible paths of a worker program from the application's executable and picks the
 * first that can be run.
 */
#include "Velmora/LanguageWorker/WorkerProgramLocation.h"

#include "platform/foundation/Bundle.h"

#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace fs = std::filesystem;

fs::path WorkerProgramLocation::installedHelpersFolder() {
    return VELMORA_INSTALLED_HELPERS_FOLDER;
}

std::vector<fs::path> WorkerProgramLocation::candidates(std::string_view programName,
                                                        const fs::path& applicationExecutable) {
    const fs::path folder = applicationExecutable.parent_path();
    // With "/usr/bin/Velmora" and "../lib/velmora" the second path becomes "/usr/lib/velmora/"
    // plus the name. Its ".." must go, because the service refuses a worker path that is not in
    // normal form. An absolute installed folder would replace the left side of the "/" altogether.
    return {folder / helpersFolderName / programName,
            (folder / installedHelpersFolder() / programName).lexically_normal(), folder / programName};
}

std::optional<fs::path> WorkerProgramLocation::find(std::string_view programName,
                                                    const fs::path& applicationExecutable) {
    for (const fs::path& candidate : candidates(programName, applicationExecutable))
        if (isExecutableFile(candidate)) return candidate;
    return std::nullopt;
}

std::optional<fs::path> WorkerProgramLocation::find(std::string_view programName) {
    const auto executable = platform::foundation::Bundle::mainExecutablePath();
    if (!executable) return std::nullopt;
    return find(programName, *executable);
}

bool WorkerProgramLocation::isExecutableFile(const fs::path& path) {
    struct stat status {};
    // stat follows links, so a link to a program counts. The regular-file test is needed because
    // folders pass X_OK too.
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace velmora
