/*
 * Accepts the command line only as whole flag-and-value pairs under one known flag, and keeps the
 * last value provided it begins with a slash.
 */
#include "VelmoraParakeetWorker/WorkerArguments.h"

#include "worker-protocol/ParakeetWorkerSessionLayout.h"

namespace velmora::worker {

std::optional<WorkerArguments> WorkerArguments::parse(std::span<const std::string_view> arguments) {
    // An even count gives each flag its value, so index + 1 stays in bounds.
    if (arguments.empty() || arguments.size() % 2 != 0) return std::nullopt;
    std::string_view value;
    for (std::size_t index = 0; index < arguments.size(); index += 2) {
        if (arguments[index] != ipc::ParakeetWorkerSessionLayout::bootstrapArgument) return std::nullopt;
        value = arguments[index + 1];
    }
    if (!value.starts_with('/')) return std::nullopt;
    return WorkerArguments{std::filesystem::path(value)};
}

} // namespace velmora::worker
