/*
 * Pins down the texts and stored fields that DownloadError exposes and the numbers a
 * DownloadConfig carries. A table builds errors through the static factories, then compares their
 * kind and their message as read through three accessors. A second test reads the fields back out
 * of the variant behind an error, and a third checks the configuration defaults and that odd
 * values are kept. The tests share no state, so their order does not matter.
 */
#include "Korvane/ModelHub/DownloadConfig.h"
#include "Korvane/ModelHub/DownloadError.h"
#include "platform/foundation/DomainError.h"

#include <gtest/gtest.h>

#include <limits>

using korvane::DownloadError;

TEST(DownloadErrorTest, Descriptions) {
    // The message of this wrapped exception ends up after the path in the downloadFailed
    // description; its domain "HTTP" does not appear there.
    auto notFound =
        std::make_exception_ptr(platform::foundation::DomainError("HTTP", 404, "The server answered 404 Not Found."));
    struct Case {
        DownloadError error;
        DownloadError::Kind kind;
        std::string description;
    };
    // The stalled rows fix how the window is printed: the fraction is dropped toward zero, so 90.9
    // gives 90s and -0.5 gives 0s without a minus sign, while infinity, which has no integer
    // value, prints as inf. With an empty model list the text still ends in the space after the
    // colon.
    const Case cases[] = {
        {DownloadError::rateLimited(429, "slow down"), DownloadError::Kind::rateLimited,
         "Hugging Face rate limit encountered: slow down"},
        {DownloadError::downloadFailed("a/b.bin", notFound), DownloadError::Kind::downloadFailed,
         "Failed to download a/b.bin: The server answered 404 Not Found."},
        {DownloadError::modelNotFound("x.mlmodelc"), DownloadError::Kind::modelNotFound,
         "Model file not found: x.mlmodelc"},
        {DownloadError::htmlErrorResponse("/api/tree", "<!doctype html>"), DownloadError::Kind::htmlErrorResponse,
         "HuggingFace returned HTML instead of JSON for /api/tree (rate limit or server issue): <!doctype html>"},
        {DownloadError::invalidArtifact("v.json", "empty body"), DownloadError::Kind::invalidArtifact,
         "Downloaded artifact for v.json is invalid (empty body); refusing to cache it."},
        {DownloadError::stalled("w.bin", 120.0), DownloadError::Kind::stalled,
         "Download of w.bin stalled (no meaningful progress for 120s); cancelled for retry."},
        {DownloadError::stalled("w.bin", 90.9), DownloadError::Kind::stalled,
         "Download of w.bin stalled (no meaningful progress for 90s); cancelled for retry."},
        {DownloadError::stalled("w.bin", -0.5), DownloadError::Kind::stalled,
         "Download of w.bin stalled (no meaningful progress for 0s); cancelled for retry."},
        {DownloadError::stalled("w.bin", std::numeric_limits<double>::infinity()), DownloadError::Kind::stalled,
         "Download of w.bin stalled (no meaningful progress for infs); cancelled for retry."},
        {DownloadError::networkDisabled("download(a/b.bin)"), DownloadError::Kind::networkDisabled,
         "Korvane offline mode: download(a/b.bin) blocked"},
        {DownloadError::modelMissing("r", {"x", "y"}), DownloadError::Kind::modelMissing,
         "Korvane offline mode: required models missing for r: x, y"},
        {DownloadError::modelMissing("r", {}), DownloadError::Kind::modelMissing,
         "Korvane offline mode: required models missing for r: "},
        {DownloadError::invalidResponse(), DownloadError::Kind::invalidResponse,
         "Received an invalid response from Hugging Face."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind);
        // The three text accessors must agree, so that a caller sees the same wording whichever
        // one it reads.
        EXPECT_EQ(c.error.errorDescription(), c.description);
        EXPECT_EQ(std::string(c.error.what()), c.description);
        EXPECT_EQ(c.error.localizedDescription(), c.description);
    }
}

TEST(DownloadErrorTest, CarriesItsFields) {
    auto error = DownloadError::stalled("w.bin", 90.9);
    // std::get throws std::bad_variant_access if the error holds another alternative, so this line
    // also checks which case was stored.
    const auto& stalled = std::get<DownloadError::Stalled>(error.errorCase());
    EXPECT_EQ(stalled.path, "w.bin");
    // The field keeps its fraction; the cut from 90.9 to 90 belongs to the description alone.
    EXPECT_EQ(stalled.window, 90.9);
    EXPECT_EQ(error.typeName(), "DownloadError");
}

TEST(DownloadConfigTest, DefaultsAndStoredAsGiven) {
    constexpr auto defaults = korvane::DownloadConfig::defaultConfig;
    EXPECT_EQ(defaults.timeout, 1800.0);
    EXPECT_EQ(defaults.minStallBytes, 1048576);
    EXPECT_EQ(defaults.stallWindow, 120.0);
    EXPECT_EQ(defaults.maxConcurrentFiles, 4);
    // The values are positional: the first lands in timeout and the fourth in maxConcurrentFiles,
    // so reordering the fields would break this. Both come back as given, neither clamped nor
    // replaced by a default.
    korvane::DownloadConfig odd{-1, 0, -5, 0};
    EXPECT_EQ(odd.timeout, -1);
    EXPECT_EQ(odd.maxConcurrentFiles, 0);
}
