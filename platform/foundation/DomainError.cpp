/*
 * Classifies failures held as exception pointers by domain and code, and finds the text to show
 * for them. Such a pointer reveals its exception only when rethrown, so each look inside is a
 * rethrow caught on the spot. The chain search relies on domainErrorView for each step down to the
 * underlying failure.
 */
#include "platform/foundation/DomainError.h"

#include <set>
#include <system_error>

namespace platform::foundation {

DomainError::DomainError(std::string domain, long code, const std::string& description, std::exception_ptr underlying,
                         std::optional<std::filesystem::path> filePath)
    : std::runtime_error(description), domain_(std::move(domain)), code_(code), underlying_(std::move(underlying)),
      filePath_(std::move(filePath)) {}

std::optional<DomainErrorView> domainErrorView(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const DomainError& domainError) {
        // underlying() is virtual, so a derived class can supply its own next link of the chain.
        return DomainErrorView{domainError.domain(), domainError.code(), domainError.underlying()};
    } catch (const std::system_error& systemError) {
        const std::error_code& code = systemError.code();
        // Both categories carry errno values on POSIX systems, so callers can test one domain
        // whichever of them was used.
        if (code.category() == std::generic_category() || code.category() == std::system_category())
            return DomainErrorView{std::string(ErrorDomain::posix), code.value(), nullptr};
        return DomainErrorView{code.category().name(), code.value(), nullptr};
    } catch (...) {
        return std::nullopt;
    }
}

bool domainErrorChainContains(const std::exception_ptr& error,
                              const std::function<bool(const DomainErrorView&)>& matches) {
    // Failures are told apart by the object they refer to, which is how a
    // chain that loops is recognised.
    std::set<const void*> visited;
    std::exception_ptr current = error;
    while (current) {
        const void* identity = nullptr;
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& exception) {
            // Only the address leaves the handler, and it is compared, never followed.
            identity = &exception;
        } catch (...) {
            return false;
        }
        // Coming back to a known failure means that the whole loop has been tested without a
        // match, so the answer is no.
        if (!visited.insert(identity).second) return false;
        auto view = domainErrorView(current);
        if (!view) return false;
        if (matches(*view)) return true;
        current = view->underlying;
    }
    return false;
}

std::string localizedDescription(const std::exception_ptr& error) {
    if (!error) return "The operation couldn’t be completed.";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        // The text is copied into the returned string while the exception is still alive.
        return exception.what();
    } catch (...) {
        return "The operation couldn’t be completed.";
    }
}

} // namespace platform::foundation
