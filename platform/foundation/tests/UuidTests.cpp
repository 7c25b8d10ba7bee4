/*
 * Pins down Uuid's text form: which strings parse accepts, how uuidString prints them, and what
 * random generates.
 */
#include "platform/foundation/Uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace platform::foundation {
namespace {

TEST(Uuid, TextFormIsUpperCaseAndParsesEitherCase) {
    auto parsed = Uuid::parse("0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->uuidString(), "0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D");
    EXPECT_EQ(Uuid::parse(parsed->uuidString()), parsed);
}

TEST(Uuid, MalformedTextIsRefused) {
    // The last two strings keep the full 36 characters, so a length check alone would not refuse
    // the braces or the hyphen one place early.
    for (const char* text : {"", "0A1B2C3D4E5F6A7B8C9D0E1F2A3B4C5D", "0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5",
                             "0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5DD", "0A1B2C3D_4E5F-6A7B-8C9D-0E1F2A3B4C5D",
                             "0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5G", "{0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C}",
                             "0A1B2C3-D4E5F-6A7B-8C9D-0E1F2A3B4C5D"}) {
        EXPECT_FALSE(Uuid::parse(text)) << text;
    }
}

TEST(Uuid, RandomIdentifiersAreVersion4AndDistinct) {
    std::set<Uuid> seen;
    for (int i = 0; i < 1000; ++i) {
        Uuid uuid = Uuid::random();
        std::string text = uuid.uuidString();
        // Index 14 opens the third group (8+1+4+1) and holds the version; index 19 opens the
        // fourth, where variant bits 10 allow only 8, 9, A or B.
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

} // namespace
} // namespace platform::foundation
