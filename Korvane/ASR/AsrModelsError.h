/*
 * Carries one of four failure cases as a typed value beside a readable message. The factories are
 * the short way to build one; a handler then branches on `kind()` or visits `errorCase()` for the
 * details. The message is composed once, at construction.
 */
#pragma once

#include "Korvane/Error.h"

#include <filesystem>
#include <string>
#include <variant>

namespace korvane {

// The failures of finding, loading and reading a Parakeet model set.
class AsrModelsError : public Error {
public:
    struct ModelNotFound {
        std::string name;
        std::filesystem::path location;
    };
    struct DownloadFailed {
        std::string message;
    };
    struct LoadingFailed {
        std::string message;
    };
    struct ModelCompilationFailed {
        std::string message;
    };

    using Case = std::variant<ModelNotFound, DownloadFailed, LoadingFailed, ModelCompilationFailed>;
    // In the order of `Case`.
    enum class Kind { modelNotFound, downloadFailed, loadingFailed, modelCompilationFailed };

    explicit AsrModelsError(Case errorCase);

    static AsrModelsError modelNotFound(std::string name, std::filesystem::path location);
    static AsrModelsError downloadFailed(std::string message);
    static AsrModelsError loadingFailed(std::string message);
    static AsrModelsError modelCompilationFailed(std::string message);

    const Case& errorCase() const { return case_; }
    // The cast holds only while `Kind` and `Case` list their entries in the same order:
    // LoadingFailed has index 2, which is Kind::loadingFailed.
    Kind kind() const { return static_cast<Kind>(case_.index()); }
    std::string errorDescription() const { return what(); }
    std::string_view typeName() const noexcept override { return "AsrModelsError"; }

    static std::string describe(const Case& errorCase);

private:
    Case case_;
};

} // namespace korvane
