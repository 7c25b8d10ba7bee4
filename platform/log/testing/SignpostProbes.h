#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform::log::testing {

// One static probe as a program file's ".note.stapsdt" notes describe it.
struct SignpostProbe {
    std::string provider;
    std::string name;
    // The argument locations, as "8@%rax 8@%rdx".
    std::string arguments;

    bool operator==(const SignpostProbe&) const = default;
};

// Every probe note of an ELF file (a program, a shared library, or each
// member of a static library), read with the toolchain's readelf as a
// tracer's user would; one entry per probe site. Throws std::runtime_error
// when readelf cannot be run or fails.
std::vector<SignpostProbe> signpostProbes(const std::filesystem::path& file);

} // namespace platform::log::testing
