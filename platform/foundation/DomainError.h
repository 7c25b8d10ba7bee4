#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform::foundation {

// Error domains whose codes other code tests for.
struct ErrorDomain {
    static constexpr std::string_view cocoa = "NSCocoaErrorDomain";
    static constexpr std::string_view posix = "NSPOSIXErrorDomain";
    static constexpr std::string_view url = "NSURLErrorDomain";
    // Failures that stand for an HTTP status; the code is the status.
    static constexpr std::string_view http = "HTTP";
};

// Codes of the Cocoa domain used for file-system and cancellation failures.
struct CocoaErrorCode {
    static constexpr long fileNoSuchFile = 4;
    static constexpr long fileReadCorruptFile = 259;
    static constexpr long fileReadNoSuchFile = 260;
    static constexpr long fileWriteUnknown = 512;
    static constexpr long fileWriteNoPermission = 513;
    static constexpr long fileWriteOutOfSpace = 640;
    static constexpr long userCancelled = 3072;
};

// Codes of the URL domain: transport failures of an HTTP client.
struct URLErrorCode {
    static constexpr long unknown = -1;
    static constexpr long cancelled = -999;
    static constexpr long badURL = -1000;
    static constexpr long timedOut = -1001;
    static constexpr long unsupportedURL = -1002;
    static constexpr long cannotFindHost = -1003;
    static constexpr long cannotConnectToHost = -1004;
    static constexpr long networkConnectionLost = -1005;
    static constexpr long dnsLookupFailed = -1006;
    static constexpr long httpTooManyRedirects = -1007;
    static constexpr long resourceUnavailable = -1008;
    static constexpr long notConnectedToInternet = -1009;
    static constexpr long badServerResponse = -1011;
    static constexpr long dataLengthExceedsMaximum = -1103;
    static constexpr long secureConnectionFailed = -1200;
    static constexpr long serverCertificateUntrusted = -1202;
};

// A failure named by a domain and a code, optionally with the file it is
// about and the failure underneath it. Callers classify failures by domain
// and code (missing file, cancelled, retry-worthy) without knowing which
// layer raised them.
class DomainError : public std::runtime_error {
public:
    DomainError(std::string domain, long code, const std::string& description, std::exception_ptr underlying = nullptr,
                std::optional<std::filesystem::path> filePath = std::nullopt);

    const std::string& domain() const { return domain_; }
    long code() const { return code_; }
    const std::optional<std::filesystem::path>& filePath() const { return filePath_; }
    std::string localizedDescription() const { return what(); }
    // The failure this one wraps, if any.
    virtual std::exception_ptr underlying() const { return underlying_; }

private:
    std::string domain_;
    long code_;
    std::exception_ptr underlying_;
    std::optional<std::filesystem::path> filePath_;
};

// Any failure seen as a domain, a code and the failure underneath it.
struct DomainErrorView {
    std::string domain;
    long code = 0;
    std::exception_ptr underlying;
};

// A DomainError as it stands; a system error (PosixError, filesystem errors)
// as the POSIX domain with its errno value, or its category's name and value
// for other categories. Nothing for any other failure.
std::optional<DomainErrorView> domainErrorView(const std::exception_ptr& error);

// Walks the failure and the failures under it, as long as each can be seen
// as a domain error, and tells whether one of them satisfies `matches`. A
// chain that comes back to a failure already seen ends the walk.
bool domainErrorChainContains(const std::exception_ptr& error,
                              const std::function<bool(const DomainErrorView&)>& matches);

// The text a failure shows: what() of a standard exception, a generic text
// for anything else.
std::string localizedDescription(const std::exception_ptr& error);

} // namespace platform::foundation
