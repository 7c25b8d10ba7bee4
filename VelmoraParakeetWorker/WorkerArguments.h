#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace velmora::worker {

// What the worker's command line says: where the bootstrap record lies.
struct WorkerArguments {
    std::filesystem::path bootstrapURL;

    // The arguments after the program name: one or more "--bootstrap <path>"
    // pairs, the last one counting, with an absolute path. Nothing for any
    // other command line.
    static std::optional<WorkerArguments> parse(std::span<const std::string_view> arguments);

    bool operator==(const WorkerArguments&) const = default;
};

} // namespace velmora::worker
