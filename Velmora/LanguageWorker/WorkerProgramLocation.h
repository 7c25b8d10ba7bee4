#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora {

// Where the application finds its worker programs: in the "Helpers" folder
// beside its executable ("<build>/bin/Helpers" for "<build>/bin/Velmora", as
// the build tree has them), then in the installation's private library
// folder ("<prefix>/lib/velmora" for "<prefix>/bin/Velmora"), or else right
// beside the executable.
struct WorkerProgramLocation {
    static constexpr std::string_view helpersFolderName = "Helpers";
    // The installation's folder of the workers relative to the
    // application's folder, as this build installs them.
    static std::filesystem::path installedHelpersFolder();
    static constexpr std::string_view parakeetWorkerName = "VelmoraParakeetWorker";
    static constexpr std::string_view languageWorkerName = "VelmoraLanguageWorker";

    // The places tried for `programName`, first choice first, for the
    // application whose executable is `applicationExecutable`.
    static std::vector<std::filesystem::path> candidates(std::string_view programName,
                                                         const std::filesystem::path& applicationExecutable);
    // The first candidate that is an executable regular file; nothing when
    // there is none.
    static std::optional<std::filesystem::path> find(std::string_view programName,
                                                     const std::filesystem::path& applicationExecutable);
    // The same for the running program; nothing also when its executable
    // cannot be told.
    static std::optional<std::filesystem::path> find(std::string_view programName);

    static bool isExecutableFile(const std::filesystem::path& path);
};

} // namespace velmora
