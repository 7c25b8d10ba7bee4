/*
 * Finds the resource bundle by trying fixed folders around the executable, and checks separately
 * that a bundle holds both files.
 */
#include "Korvane/TTS/LuxTTS/G2P/LuxTtsG2pResources.h"

#include "platform/foundation/Bundle.h"

#include <system_error>

namespace korvane {

namespace fs = std::filesystem;

std::vector<fs::path> LuxTtsG2pResources::candidateBundles(const fs::path& executable) {
    const fs::path folder = executable.parent_path();
    const fs::path share = folder.parent_path() / "share";
    return {share / "velmora" / bundleName, share / "korvane" / bundleName, folder / bundleName};
}

std::optional<fs::path> LuxTtsG2pResources::bundle() {
    const auto executable = platform::foundation::Bundle::mainExecutablePath();
    if (!executable) return std::nullopt;
    return bundle(*executable);
}

std::optional<fs::path> LuxTtsG2pResources::bundle(const fs::path& executable) {
    // The first bundle that opens ends the search. Its files are not checked here, so a later
    // candidate does not stand in for an incomplete one.
    for (const fs::path& candidate : candidateBundles(executable))
        if (auto opened = platform::foundation::Bundle::atPath(candidate)) return opened->bundlePath();
    return std::nullopt;
}

std::optional<LuxTtsG2pResources::Files> LuxTtsG2pResources::files(const fs::path& bundle) {
    Files found{bundle / lexiconFile, bundle / auxFile};
    // Passing an error code keeps the checks from throwing; a file that cannot be examined counts
    // as missing.
    std::error_code error;
    if (!fs::is_regular_file(found.lexicon, error) || !fs::is_regular_file(found.aux, error)) return std::nullopt;
    return found;
}

} // namespace korvane
