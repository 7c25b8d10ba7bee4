#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace korvane {

// A model package ready for the compiler, which must not meet symbolic
// links: the package itself when it has none, else a copy with every link
// replaced by what it points to, in a private temporary folder that the
// caller removes after compiling.
struct CuaS1FormsPackage {
    std::filesystem::path url;
    std::optional<std::filesystem::path> temporaryDirectory;

    // Throws CuaS1FormsError::invalidModel for a folder that contains itself
    // through links, or a link whose target lies outside the package;
    // file-system failures pass on.
    static CuaS1FormsPackage prepare(const std::filesystem::path& url);

private:
    static void copyResolvingLinks(const std::filesystem::path& from, const std::filesystem::path& to,
                                   const std::filesystem::path& root, std::set<std::string> ancestors);
};

} // namespace korvane
