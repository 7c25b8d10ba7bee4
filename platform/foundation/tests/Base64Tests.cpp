/*
 * Checks Base64 in both directions on known pairs, then that malformed text decodes to nothing.
 */
#include "platform/foundation/Base64.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace platform::foundation {
namespace {

TEST(Base64, EncodesAndDecodesStrictly) {
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xFF\xFE", "//4="}};
    for (const auto& [bytes, text] : pairs) {
        EXPECT_EQ(base64Encoded(bytes), text);
        EXPECT_EQ(base64Decoded(text), bytes) << text;
    }
    // "Zh==" has correct length and padding, but "h" leaves a non-zero bit beyond the single byte;
    // only "Zg==" may stand for "f".
    for (std::string bad : {"Zg", "Zg=", "Zh==", "Z===", "Zm9v=A==", "Zm9*", "=Zm9"}) {
        EXPECT_EQ(base64Decoded(bad), std::nullopt) << bad;
    }
}

} // namespace
} // namespace platform::foundation
