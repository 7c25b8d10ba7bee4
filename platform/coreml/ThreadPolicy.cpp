/*
 * Works out which environment variables to add so that a program starts with the wanted OpenMP
 * spin count and BLAS build. The library a new program would load is located first, its links are
 * resolved, and the folder name of the real file tells whether an OpenMP sibling should go in
 * front. The functions here only compute and return values; applying them is left to the caller.
 */
#include "platform/coreml/ThreadPolicy.h"

#include <dlfcn.h>
#include <gnu/libc-version.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace platform::coreml {
namespace {

namespace fs = std::filesystem;

constexpr const char* blasLibraryName = "libblas.so.3";

// Resolving links matters because the build is recognised by the real file's folder. A failure
// gives an empty string, for which openMpBlasFolderFor also returns empty.
std::string canonicalLibraryPath(const fs::path& path) {
    std::error_code error;
    const fs::path canonical = fs::canonical(path, error);
    return error ? std::string() : canonical.string();
}

// Where the loader takes the system's libraries from: the folder of the C
// library this process runs on.
fs::path cLibraryFolder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&::gnu_get_libc_version), &info) == 0 || info.dli_fname == nullptr) return {};
    return fs::path(info.dli_fname).parent_path();
}

} // namespace

// For example, "/lib/openblas-pthread/libblas.so.3" gives "/lib/openblas-openmp", provided that
// folder holds a libblas.so.3 too.
std::string openMpBlasFolderFor(const std::string& loaded) {
    const fs::path library(loaded);
    const fs::path folder = library.parent_path();
    if (folder.filename() != "openblas-pthread") return {};
    const fs::path openMp = folder.parent_path() / "openblas-openmp";
    std::error_code error;
    if (!fs::exists(openMp / library.filename(), error)) return {};
    return openMp.string();
}

std::map<std::string, std::string> ThreadPolicy::environmentChanges(const Variable& variable,
                                                                    const std::string& openMpBlasFolder) {
    std::map<std::string, std::string> changes;
    // Presence is what counts, not content: either variable set to an empty string still keeps the
    // spin count from being added.
    if (!variable(waitPolicyVariable) && !variable(spinCountVariable))
        changes.emplace(spinCountVariable, spinCountValue);
    if (!openMpBlasFolder.empty()) {
        // The character after the prefix must end the entry, or a first entry
        // "/lib/openblas-openmp2" would pass for "/lib/openblas-openmp".
        const std::optional<std::string> current = variable(libraryPathVariable);
        // Already first on the path: starting again would not load it either.
        const bool alreadyFirst =
            current && current->compare(0, openMpBlasFolder.size(), openMpBlasFolder) == 0 &&
            (current->size() == openMpBlasFolder.size() || (*current)[openMpBlasFolder.size()] == ':');
        // An empty current path gets no colon, since the loader reads an empty entry as the
        // working directory.
        if (!alreadyFirst)
            changes.emplace(libraryPathVariable,
                            current && !current->empty() ? openMpBlasFolder + ":" + *current : openMpBlasFolder);
    }
    return changes;
}

std::string ThreadPolicy::openMpBlasFolderForNewProgram(const std::optional<std::string>& libraryPath) {
    if (libraryPath) {
        std::string_view rest = *libraryPath;
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            const std::string_view folder = rest.substr(0, colon);
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
            if (folder.empty()) continue;
            std::error_code error;
            const fs::path candidate = fs::path(folder) / blasLibraryName;
            // The first folder holding the library settles the answer, even when that answer is
            // empty; later folders are not tried.
            if (fs::exists(candidate, error)) return openMpBlasFolderFor(canonicalLibraryPath(candidate));
        }
    }
    const fs::path system = cLibraryFolder();
    if (system.empty()) return {};
    return openMpBlasFolderFor(canonicalLibraryPath(system / blasLibraryName));
}

std::optional<std::string> ThreadPolicy::processVariable(std::string_view name) {
    // Copied into a string because getenv needs a terminating null, which a string_view does not
    // guarantee.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::map<std::string, std::string> ThreadPolicy::childEnvironment() {
    return environmentChanges(processVariable, openMpBlasFolderForNewProgram(processVariable(libraryPathVariable)));
}

} // namespace platform::coreml
