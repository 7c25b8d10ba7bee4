/*
 * Checks how exceptions of different types are seen as a domain and a code, how a chain of
 * underlying errors is searched, and which description a user gets. Errors are passed as exception
 * pointers, so one function can take any thrown type, or none.
 */
#include "platform/foundation/DomainError.h"
#include "platform/foundation/PosixError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <ios>
#include <optional>
#include <system_error>

using platform::foundation::DomainError;
using platform::foundation::domainErrorView;
using platform::foundation::localizedDescription;

TEST(DomainErrorTest, SystemErrorsAreSeenAsPosixFailures) {
    struct Case {
        std::exception_ptr error;
        std::optional<std::pair<std::string, long>> expected;
        const char* label;
    };
    // The domain follows the error's category: the system category maps to the same domain as
    // `PosixError`, while a stream error keeps its category's own name, "iostream". A plain
    // `runtime_error` carries no code and a null pointer no error, so both give no view.
    const Case cases[] = {
        {std::make_exception_ptr(platform::foundation::PosixError(ENOENT)),
         std::pair<std::string, long>{"NSPOSIXErrorDomain", ENOENT}, "PosixError"},
        {std::make_exception_ptr(
             std::filesystem::filesystem_error("x", std::error_code(EACCES, std::system_category()))),
         std::pair<std::string, long>{"NSPOSIXErrorDomain", EACCES}, "filesystem error"},
        {std::make_exception_ptr(std::system_error(std::make_error_code(std::io_errc::stream))),
         std::pair<std::string, long>{"iostream", static_cast<long>(std::io_errc::stream)}, "other category"},
        {std::make_exception_ptr(DomainError("HTTP", 503, "unavailable")), std::pair<std::string, long>{"HTTP", 503},
         "domain error"},
        {std::make_exception_ptr(std::runtime_error("plain")), std::nullopt, "plain failure"},
        {nullptr, std::nullopt, "no failure"},
    };
    for (const Case& c : cases) {
        auto view = domainErrorView(c.error);
        // Must come before the comparisons, which dereference `expected` whenever there is a view.
        ASSERT_EQ(view.has_value(), c.expected.has_value()) << c.label;
        if (view) {
            EXPECT_EQ(view->domain, c.expected->first) << c.label;
            EXPECT_EQ(view->code, c.expected->second) << c.label;
        }
    }
}

TEST(DomainErrorTest, ChainAndDescriptions) {
    auto inner = std::make_exception_ptr(DomainError("NSURLErrorDomain", -999, "cancelled"));
    DomainError outer("NSCocoaErrorDomain", 512, "outer", inner, std::filesystem::path("/x"));
    // Exception pointers are equal only when they refer to the same exception object, so this
    // shows the inner error is kept, not rebuilt.
    EXPECT_EQ(outer.underlying(), inner);
    EXPECT_EQ(outer.filePath(), std::filesystem::path("/x"));
    // The outer code is 512, so -999 is found only by going on to the underlying error; the search
    // for 1 must reach the end of the chain and fail.
    EXPECT_TRUE(platform::foundation::domainErrorChainContains(std::make_exception_ptr(outer),
                                                               [](const auto& view) { return view.code == -999; }));
    EXPECT_FALSE(platform::foundation::domainErrorChainContains(std::make_exception_ptr(outer),
                                                                [](const auto& view) { return view.code == 1; }));
    EXPECT_EQ(localizedDescription(inner), "cancelled");
    // An `int` is thrown here, which has no message to read, so the general sentence is expected.
    EXPECT_EQ(localizedDescription(std::make_exception_ptr(7)), "The operation couldn’t be completed.");
}
