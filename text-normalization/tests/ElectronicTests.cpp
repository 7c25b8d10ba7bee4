#include "ClassCase.h"
#include "Utf8Checks.h"
#include "itn/en/Electronic.h"

#include <gtest/gtest.h>

#include <vector>

namespace textnorm::itn::en {
namespace {

using testing::ClassCase;

TEST(Electronic, ReadsAddressesAndDomains) {
    const std::vector<ClassCase> cases = {
        {"john dot smith at example dot com", "john.smith@example.com"},
        {"j smith at example dot com", "jsmith@example.com"},
        {"support at mail dot example dot co dot uk", "support@mail.example.co.uk"},
        {"john underscore o five at example dot com", "john_05@example.com"},
        {"mr. smith at example dot com", "mr. smith@example.com"},
        {"E bay dot com", "ebay.com"},
        {"a one dot example", "aone.example"},
        {"I B M dot com", "IBM.com"},
        {"Example dot com", "Example.com"},
        {"example dot com slash news", "example.com/news"},
        {"w w w dot example dot com", "www.example.com"},
        {"w w w. example dot com", "www.example.com"},
        {"w w w . example dot com", "www.example.com"},
        {"h t t p s colon slash slash example dot com slash news", "https://example.com/news"},
        // A web address after "at" is no e-mail domain: the words before it
        // are no user name.
        {"website at w w w dot example dot com", std::nullopt},
        {"site at http colon slash slash example dot com", std::nullopt},
        {"mail john at w w w dot example dot com", std::nullopt},
        {"http colon slash slash example dot com colon eight oh", "http://example.com:80"},
        // What follows a stop word is copied after one space.
        {"john at example dot com at noon", "john@example.com at noon"},
        {"see the dot com", std::nullopt},
        {"meet at noon", std::nullopt},
        {"at", std::nullopt},
        {" dot ", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(electronic::parse(text), expected) << text;
    }
}

TEST(Electronic, DomainStopsAtUnreadableWords) {
    EXPECT_EQ(electronic::parseDomainPartWithCase(""), "");
    EXPECT_EQ(electronic::parseDomainPartWithCase("example dot com it's"), "example.com it's");
    EXPECT_EQ(electronic::parseDomainPartWithCase("the example"), "the example");
}

TEST(Electronic, CutsKeepWholeCharacters) {
    // "İ" grows by a byte when lower-cased, so the cut found in the
    // lower-cased copy lies one byte off in the typed text.
    for (const std::string text :
         {"\u0130 at example dot com", "\u0130\u0130 \u0130 at e dot com", "w w w dot \u0130example dot com"}) {
        const auto written = electronic::parse(text);
        ASSERT_TRUE(written.has_value()) << text;
        EXPECT_TRUE(testing::isWellFormedUtf8(*written)) << *written;
    }
    EXPECT_EQ(electronic::parse("\u0130 at example dot com"), "\u0130@example.com");
}

} // namespace
} // namespace textnorm::itn::en
