/*
 * Builds the four ASR model errors and their messages. Each factory wraps its arguments in one
 * alternative of `Case` and passes it to the single constructor, which has `describe` compose the
 * text for the `Error` base and then stores the case.
 */
#include "Korvane/ASR/AsrModelsError.h"

#include "Korvane/Shared/Overloaded.h"

#include <utility>

namespace korvane {

// The base is initialised before `case_`, so `describe` reads `errorCase` before the move empties
// it.
AsrModelsError::AsrModelsError(Case errorCase) : Error(describe(errorCase)), case_(std::move(errorCase)) {}

std::string AsrModelsError::describe(const Case& errorCase) {
    // Each alternative of `Case` needs a lambda here, or the visit does not compile.
    // ModelNotFound{"a", "/m"} gives "ASR model 'a' not found at: /m".
    return std::visit(
        Overloaded{
            [](const ModelNotFound& c) { return "ASR model '" + c.name + "' not found at: " + c.location.string(); },
            [](const DownloadFailed& c) { return "Failed to download ASR models: " + c.message; },
            [](const LoadingFailed& c) { return "Failed to load ASR models: " + c.message; },
            [](const ModelCompilationFailed& c) {
                return "Failed to compile ASR models: " + c.message + ". Try deleting the models and re-downloading.";
            },
        },
        errorCase);
}

AsrModelsError AsrModelsError::modelNotFound(std::string name, std::filesystem::path location) {
    return AsrModelsError(ModelNotFound{std::move(name), std::move(location)});
}

AsrModelsError AsrModelsError::downloadFailed(std::string message) {
    return AsrModelsError(DownloadFailed{std::move(message)});
}

AsrModelsError AsrModelsError::loadingFailed(std::string message) {
    return AsrModelsError(LoadingFailed{std::move(message)});
}

AsrModelsError AsrModelsError::modelCompilationFailed(std::string message) {
    return AsrModelsError(ModelCompilationFailed{std::move(message)});
}

} // namespace korvane
