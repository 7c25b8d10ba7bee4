/*
 * Defines the error type thrown by download code as a variant of small structs, one for each
 * failure, with a matching `Kind` for quick tests. Throwing code uses the static factories;
 * catching code reads `kind()` to branch, `errorCase()` for the details, or the inherited message.
 */
#pragma once

#include "Korvane/Error.h"

#include <exception>
#include <string>
#include <variant>
#include <vector>

namespace korvane {

// The failures of model-hub downloads and model loading. The description is
// the case's message; `RetryPolicy` decides which cases are worth retrying.
class DownloadError : public Error {
public:
    struct RateLimited {
        int statusCode = 0;
        std::string message;
    };
    struct DownloadFailed {
        std::string path;
        // Shares ownership of the original exception, so it outlives the handler that caught it
        // and can be rethrown for inspection.
        std::exception_ptr underlying;
    };
    struct ModelNotFound {
        std::string path;
    };
    struct HtmlErrorResponse {
        std::string path;
        std::string snippet;
    };
    struct InvalidArtifact {
        std::string path;
        std::string reason;
    };
    struct Stalled {
        std::string path;
        // Seconds.
        double window = 0;
    };
    // `operation` names the blocked call and its argument, "listTree(/path)".
    struct NetworkDisabled {
        std::string operation;
    };
    struct ModelMissing {
        std::string repo;
        std::vector<std::string> missing;
    };
    // Carries no data; its message is fixed text.
    struct InvalidResponse {};

    using Case = std::variant<RateLimited, DownloadFailed, ModelNotFound, HtmlErrorResponse, InvalidArtifact, Stalled,
                              NetworkDisabled, ModelMissing, InvalidResponse>;
    // In the order of `Case`.
    enum class Kind {
        // A case inserted in the middle of `Case` must be inserted at the same place here, since
        // `kind()` relies on position alone.
        rateLimited,
        downloadFailed,
        modelNotFound,
        htmlErrorResponse,
        invalidArtifact,
        stalled,
        networkDisabled,
        modelMissing,
        invalidResponse,
    };

    explicit DownloadError(Case errorCase);

    static DownloadError rateLimited(int statusCode, std::string message);
    static DownloadError downloadFailed(std::string path, std::exception_ptr underlying);
    static DownloadError modelNotFound(std::string path);
    static DownloadError htmlErrorResponse(std::string path, std::string snippet);
    static DownloadError invalidArtifact(std::string path, std::string reason);
    static DownloadError stalled(std::string path, double window);
    static DownloadError networkDisabled(std::string operation);
    static DownloadError modelMissing(std::string repo, std::vector<std::string> missing);
    static DownloadError invalidResponse();

    const Case& errorCase() const { return case_; }
    // Casts the variant's index: a `Stalled` case has index 5, which is `Kind::stalled`.
    Kind kind() const { return static_cast<Kind>(case_.index()); }
    // Returns the text made at construction; nothing is formatted again.
    std::string errorDescription() const { return what(); }
    std::string_view typeName() const noexcept override { return "DownloadError"; }

    // Static because the constructor calls it before the object exists.
    static std::string describe(const Case& errorCase);

private:
    // Has no setter, so the case and the message built from it stay in step.
    Case case_;
};

} // namespace korvane
