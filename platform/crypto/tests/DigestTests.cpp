/*
 * Checks the digest class against fixed SHA-256 and SHA-1 answers for an empty, a three-byte and a
 * million-byte input. Each input is hashed twice, once in a single update and once in growing
 * pieces, so that buffering across update calls is covered too. A second test pins down that
 * finishing ends a digest's life.
 */
#include "platform/crypto/Digest.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace platform::crypto {
namespace {

struct KnownDigest {
    DigestAlgorithm algorithm;
    std::string input;
    // Compared as text with the output of lowerHex(), so the letters must be lowercase.
    std::string hex;
};

TEST(Digest, MatchesTheStandardTestVectors) {
    const std::string million(1'000'000, 'a');
    const KnownDigest cases[] = {
        {DigestAlgorithm::sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {DigestAlgorithm::sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {DigestAlgorithm::sha256, million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {DigestAlgorithm::sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {DigestAlgorithm::sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {DigestAlgorithm::sha1, million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& known : cases) {
        Digest whole(known.algorithm);
        whole.update(known.input);
        EXPECT_EQ(whole.finishHex(), known.hex) << known.input.size();

        // The same bytes in uneven pieces give the same digest.
        Digest pieces(known.algorithm);
        std::size_t offset = 0;
        // Piece sizes run 1, 4, 13, 40 and so on, the last one cut to what is left: "abc" goes in
        // as 1 and 2 bytes. For the empty input the loop is skipped and finish() runs without any
        // update.
        for (std::size_t piece = 1; offset < known.input.size(); piece = piece * 3 + 1) {
            std::size_t count = std::min(piece, known.input.size() - offset);
            pieces.update(std::string_view(known.input).substr(offset, count));
            offset += count;
        }
        std::vector<std::uint8_t> bytes = pieces.finish();
        EXPECT_EQ(bytes.size(), known.algorithm == DigestAlgorithm::sha1 ? 20u : 32u);
        EXPECT_EQ(lowerHex(bytes), known.hex);
    }
}

TEST(Digest, IsFinishedOnlyOnce) {
    Digest digest = Digest::sha256();
    EXPECT_EQ(digest.digestByteCount(), 32u);
    digest.update("x");
    digest.finish();
    EXPECT_THROW(digest.update("y"), std::logic_error);
    EXPECT_THROW(digest.finish(), std::logic_error);
}

} // namespace
} // namespace platform::crypto
