/*
 * Checks how a tokenizer.json in a model folder is loaded and how text becomes CTC token ids, with
 * and without the mark that starts a word. Each test writes a tokenizer into a temporary folder,
 * or leaves it out, then compares the ids or the error's kind and text. Load failures arrive as
 * one error type, which keeps the underlying exception for callers that need the cause.
 */
#include "Korvane/VocabularyBoosting/CtcTokenizer.h"
#include "Korvane/VocabularyBoosting/tests/TokenizerFixture.h"

#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using korvane::BpeTokenizerError;
using korvane::CtcTokenizer;
using korvane::CtcTokenizerError;
using korvane::testing::smallBpeTokenizerJson;
using korvane::testing::writeTokenizerJson;
using Ids = std::vector<std::int64_t>;

TEST(CtcTokenizerTest, MissingFileNamesTheFolderSearched) {
    platform::testing::TemporaryDirectory folder;
    try {
        CtcTokenizer::load(folder.path());
        // ADD_FAILURE records a failure without throwing, so the handler below cannot swallow it.
        // An exception of another type would escape the handler and fail the test.
        ADD_FAILURE() << "loaded from an empty folder";
    } catch (const CtcTokenizerError& error) {
        EXPECT_EQ(error.kind(), CtcTokenizerError::Kind::tokenizerNotFound);
        // The message names the folder, not the full path of the file.
        EXPECT_EQ(error.localizedDescription(), "tokenizer.json not found at " + folder.path().string());
    }
}

TEST(CtcTokenizerTest, WrapsEveryFailureOfTheBpeTokenizer) {
    struct Case {
        std::string json;
        std::string message;
    };
    // The first document has the wrong model type, the second the right type but no merges. The
    // text up to the first colon is the wrapper's; what follows comes from the BPE tokenizer.
    const std::vector<Case> cases = {
        {R"({"model": {"type": "WordPiece", "vocab": {}, "merges": []}})",
         "Failed to initialize HuggingFace tokenizer: Unsupported tokenizer type: WordPiece. Only 'BPE' is supported."},
        {R"({"model": {"type": "BPE", "vocab": {}}})",
         "Failed to initialize HuggingFace tokenizer: Missing required field: model.merges"},
    };
    for (const auto& c : cases) {
        platform::testing::TemporaryDirectory folder;
        writeTokenizerJson(folder.path(), c.json);
        try {
            CtcTokenizer::load(folder.path());
            ADD_FAILURE() << "loaded " << c.json;
        } catch (const CtcTokenizerError& error) {
            EXPECT_EQ(error.kind(), CtcTokenizerError::Kind::initializationFailed);
            EXPECT_EQ(error.localizedDescription(), c.message);
            const auto& wrapped = std::get<CtcTokenizerError::InitializationFailed>(error.errorCase());
            // Rethrowing the stored exception is the way to see its type, as an exception_ptr
            // cannot be inspected directly. The std::get above would itself throw if the error
            // held another case.
            EXPECT_THROW(std::rethrow_exception(wrapped.underlying), BpeTokenizerError);
        }
    }
    // Not JSON at all: the parser's error, wrapped the same way.
    platform::testing::TemporaryDirectory folder;
    writeTokenizerJson(folder.path(), "{\"model\":");
    try {
        CtcTokenizer::load(folder.path());
        ADD_FAILURE() << "loaded a truncated file";
    } catch (const CtcTokenizerError& error) {
        EXPECT_EQ(error.kind(), CtcTokenizerError::Kind::initializationFailed);
        // What follows the prefix is the JSON parser's wording, so it is not compared. With
        // position 0, rfind can match at the very start and nowhere else, which makes this a test
        // for a prefix.
        EXPECT_EQ(error.localizedDescription().rfind("Failed to initialize HuggingFace tokenizer: ", 0), 0u);
    }
}

TEST(CtcTokenizerTest, EncodesWithAndWithoutTheWordStartMark) {
    platform::testing::TemporaryDirectory folder;
    writeTokenizerJson(folder.path(), smallBpeTokenizerJson);
    auto tokenizer = CtcTokenizer::load(folder.path());
    // Empty text still gets the word-start mark, id 1, so the result is not empty; without the
    // mark there is nothing to encode.
    EXPECT_EQ(tokenizer->encode(""), (Ids{1}));
    EXPECT_EQ(tokenizer->encodeWithoutBoundary(""), Ids{});
    EXPECT_EQ(tokenizer->encode("AB"), (Ids{10}));
    EXPECT_EQ(tokenizer->encodeWithoutBoundary("AB"), (Ids{6}));
    EXPECT_EQ(tokenizer->encodeVariants("AB"), (std::vector<Ids>{{10}, {6}}));
}

TEST(CtcTokenizerTest, VariantsCollapseWhenBothEncodingsAgree) {
    platform::testing::TemporaryDirectory folder;
    // "x" and "▁x" share an id, so the mark changes nothing for "x".
    writeTokenizerJson(folder.path(), R"({"model": {"type": "BPE",
        "vocab": {"\u2581": 1, "x": 7, "\u2581x": 7, "y": 8}, "merges": ["\u2581 x"]}})");
    auto tokenizer = CtcTokenizer::load(folder.path());
    // With the mark, "x" is merged into one token, id 7, and bare "x" is 7 too, so the equal lists
    // are given once. No merge joins the mark to "y", which leaves 1, 8 beside 8; the marked form
    // comes first.
    EXPECT_EQ(tokenizer->encodeVariants("x"), (std::vector<Ids>{{7}}));
    EXPECT_EQ(tokenizer->encodeVariants("y"), (std::vector<Ids>{{1, 8}, {8}}));
}

TEST(CtcTokenizerTest, DefaultFolderIsTheSmallModelSetsInTheUsersDataFolder) {
    platform::testing::TemporaryDirectory dataHome;
    platform::testing::ScopedEnvironment environment;
    environment.set("XDG_DATA_HOME", dataHome.path().string());
    const auto small = dataHome / "Korvane" / "Models" / "parakeet-ctc-110m-coreml";
    try {
        // Loads without a folder three times: with no tokenizer, with one in the large set's
        // folder, and with one in the small set's. The last succeeds, so an earlier failure is not
        // remembered.
        CtcTokenizer::load();
        ADD_FAILURE() << "loaded without a model folder";
    } catch (const CtcTokenizerError& error) {
        EXPECT_EQ(error.localizedDescription(), "tokenizer.json not found at " + small.string());
    }
    // A tokenizer only in the large set's folder is not the default.
    writeTokenizerJson(dataHome / "Korvane" / "Models" / "parakeet-ctc-0.6b-coreml", smallBpeTokenizerJson);
    EXPECT_THROW(CtcTokenizer::load(), CtcTokenizerError);
    writeTokenizerJson(small, smallBpeTokenizerJson);
    EXPECT_EQ(CtcTokenizer::load()->encode("ab"), (Ids{10}));
}

} // namespace
