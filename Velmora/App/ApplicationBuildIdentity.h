#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Which build of the program a process runs, as a launch and the running
// instance tell each other: two builds of one version differ in their
// build, and a user who has both installed is told which one runs.
struct ApplicationBuildIdentity {
    // The version the dashboard shows ("0.1.0").
    std::string version;
    // The start of the program's build id (the linker's note of the
    // executable), in hexadecimal; empty where the program has none.
    std::string build;

    // This process's program.
    static const ApplicationBuildIdentity& thisProgram();

    // Where `version` stands beside `other`: below zero when it is the
    // earlier, above zero when the later, zero for the same version. Parts
    // separated by dots are compared as numbers where both are numbers.
    static int compareVersions(std::string_view version, std::string_view other);

    // "0.1.0 (build 3c5c6c437c9e)", or the version alone without a build.
    std::string text() const;

    bool operator==(const ApplicationBuildIdentity&) const = default;
};

} // namespace velmora
