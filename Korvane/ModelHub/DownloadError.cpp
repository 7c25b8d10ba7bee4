/*
 * Turns each kind of download failure into its message and provides a factory for each kind. A
 * factory fills the matching case struct and passes it to the constructor, which has `describe`
 * write the text once for the base class and then stores the case. Callers can therefore show the
 * message or branch on the case without parsing text.
 */
#include "Korvane/ModelHub/DownloadError.h"

#include "Korvane/ModelHub/ModelHubSupport.h"
#include "Korvane/Shared/Overloaded.h"

#include "platform/foundation/DomainError.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace korvane {

using modelhub_support::joined;

namespace {

// Whole seconds, fraction dropped toward zero. A window that is not a finite
// number of seconds has no whole part and is shown as it is.
std::string wholeSeconds(double window) {
    // The bound lies just under the largest 64-bit integer (about 9.22e18), because converting a
    // larger double would be undefined. 119.9 becomes "119".
    if (std::isfinite(window) && std::fabs(window) < 9.0e18)
        return std::to_string(static_cast<std::int64_t>(std::trunc(window)));
    // Shows infinity as "inf" and 1e19 as "1e+19"; six significant digits fit easily in 32 bytes.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", window);
    return buffer;
}

} // namespace

// The base class is initialised before `case_`, so the text is read from `errorCase` before its
// contents are moved away.
DownloadError::DownloadError(Case errorCase) : Error(describe(errorCase)), case_(std::move(errorCase)) {}

std::string DownloadError::describe(const Case& errorCase) {
    // Every alternative needs a handler here, or the visit does not compile. All handlers must
    // also return the same type, which is why a bare literal is wrapped in `std::string`.
    return std::visit(
        Overloaded{
            [](const RateLimited& c) { return "Hugging Face rate limit encountered: " + c.message; },
            [](const DownloadFailed& c) {
                return "Failed to download " + c.path + ": " + platform::foundation::localizedDescription(c.underlying);
            },
            [](const ModelNotFound& c) { return "Model file not found: " + c.path; },
            [](const HtmlErrorResponse& c) {
                return "HuggingFace returned HTML instead of JSON for " + c.path +
                       " (rate limit or server issue): " + c.snippet;
            },
            [](const InvalidArtifact& c) {
                return "Downloaded artifact for " + c.path + " is invalid (" + c.reason + "); refusing to cache it.";
            },
            [](const Stalled& c) {
                return "Download of " + c.path + " stalled (no meaningful progress for " + wholeSeconds(c.window) +
                       "s); cancelled for retry.";
            },
            [](const NetworkDisabled& c) { return "Korvane offline mode: " + c.operation + " blocked"; },
            [](const ModelMissing& c) {
                // Missing files "a" and "b" end the message as "a, b".
                return "Korvane offline mode: required models missing for " + c.repo + ": " + joined(c.missing, ", ");
            },
            [](const InvalidResponse&) { return std::string("Received an invalid response from Hugging Face."); },
        },
        errorCase);
}

// The status is kept in the case only; the description shows just `message`, so a caller who wants
// the number visible must put it there.
DownloadError DownloadError::rateLimited(int statusCode, std::string message) {
    return DownloadError(RateLimited{statusCode, std::move(message)});
}

DownloadError DownloadError::downloadFailed(std::string path, std::exception_ptr underlying) {
    return DownloadError(DownloadFailed{std::move(path), std::move(underlying)});
}

DownloadError DownloadError::modelNotFound(std::string path) {
    return DownloadError(ModelNotFound{std::move(path)});
}

DownloadError DownloadError::htmlErrorResponse(std::string path, std::string snippet) {
    return DownloadError(HtmlErrorResponse{std::move(path), std::move(snippet)});
}

DownloadError DownloadError::invalidArtifact(std::string path, std::string reason) {
    return DownloadError(InvalidArtifact{std::move(path), std::move(reason)});
}

DownloadError DownloadError::stalled(std::string path, double window) {
    return DownloadError(Stalled{std::move(path), window});
}

DownloadError DownloadError::networkDisabled(std::string operation) {
    return DownloadError(NetworkDisabled{std::move(operation)});
}

DownloadError DownloadError::modelMissing(std::string repo, std::vector<std::string> missing) {
    return DownloadError(ModelMissing{std::move(repo), std::move(missing)});
}

DownloadError DownloadError::invalidResponse() {
    return DownloadError(InvalidResponse{});
}

} // namespace korvane
