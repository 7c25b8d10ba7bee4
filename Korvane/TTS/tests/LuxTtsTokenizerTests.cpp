/*
 * Writes small tokens.txt files into a temporary folder, builds a tokenizer from each and checks
 * the parsed table, the error texts and the phoneme lookup. Parsing takes place in the
 * constructor, so a bad file shows up as an exception from there and the file must be complete
 * before the tokenizer is built. Lookup has two forms: a string is walked one Unicode scalar at a
 * time, while a vector is matched entry by entry as whole tokens. Symbols without an entry are
 * dropped in both forms, but only the string form is expected to warn about them.
 */
#include "Korvane/TTS/LuxTTS/LuxTtsError.h"
#include "Korvane/TTS/LuxTTS/LuxTtsTokenizer.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>

namespace korvane {
namespace {

namespace fs = std::filesystem;

class LuxTtsTokenizerFile : public ::testing::Test {
protected:
    // Each call replaces the previous file of the same name. Binary mode keeps carriage returns
    // and invalid bytes as given, and the unnamed stream closes at the end of its statement, so
    // the content is on disk before the path is returned.
    fs::path write(const std::string& content) {
        const fs::path file = folder / "tokens.txt";
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }
    std::string failure(const std::string& content) {
        try {
            LuxTtsTokenizer tokenizer(write(content));
        } catch (const LuxTtsError& error) {
            EXPECT_EQ(error.kind(), LuxTtsError::Kind::tokenizerFailed);
            return error.what();
        }
        // A file that is accepted by mistake yields this text, which matches no expected message,
        // so the comparison in the caller fails.
        return "no error";
    }
    platform::testing::TemporaryDirectory folder;
};

TEST_F(LuxTtsTokenizerFile, LinesDefineTokensWithAnySignedId) {
    struct Case {
        std::string file;
        LuxTtsTokenizer::TokenTable table;
        std::int64_t padId;
    };
    // Blank lines are skipped, but a line that starts with a tab defines the empty token. Leading
    // spaces belong to the token, a plus sign is allowed and two tokens may share an id. The pad
    // id is whatever the '_' line says, even −2.
    const Case cases[] = {
        {"_\t0", {{"_", 0}}, 0},
        {"\t5\n_\t1\n", {{"", 5}, {"_", 1}}, 1},
        {"a\t3\n\n\nb\t3\n_\t-2\n", {{"a", 3}, {"b", 3}, {"_", -2}}, -2},
        {"  x\t+7\nab\t9223372036854775807\n_\t0\n", {{"  x", 7}, {"ab", 9223372036854775807}, {"_", 0}}, 0},
    };
    for (const auto& c : cases) {
        LuxTtsTokenizer tokenizer(write(c.file));
        EXPECT_EQ(tokenizer.tokenToId(), c.table) << c.file;
        EXPECT_EQ(tokenizer.padId(), c.padId);
        // The size counts table entries and has nothing to do with the highest id: the last case
        // has three tokens although one id is the 64-bit maximum.
        EXPECT_EQ(tokenizer.vocabSize(), std::int64_t(c.table.size()));
    }
}

TEST_F(LuxTtsTokenizerFile, MalformedFilesNameTheirFault) {
    struct Case {
        std::string file;
        std::string message;
    };
    // The cases with a bad line also have a valid pad line or fail on the pad line itself, so the
    // missing-pad message cannot hide the fault. The big id is one above the 64-bit maximum. A
    // carriage return is not stripped and spoils the number before it. A repeated token is refused
    // even though a repeated id is not.
    const Case cases[] = {
        {"_\t0\nx\t1\t2\n", "LuxTTS tokenizer failure: malformed tokens.txt line: x\t1\t2"},
        {"_\t0\nnotab\n", "LuxTTS tokenizer failure: malformed tokens.txt line: notab"},
        {"_\t0\nempty\t\n", "LuxTTS tokenizer failure: malformed tokens.txt line: empty\t"},
        {"_\t0\nsign\t-\n", "LuxTTS tokenizer failure: malformed tokens.txt line: sign\t-"},
        {"_\t0\nspace\t 1\n", "LuxTTS tokenizer failure: malformed tokens.txt line: space\t 1"},
        {"_\t0\nbig\t9223372036854775808\n",
         "LuxTTS tokenizer failure: malformed tokens.txt line: big\t9223372036854775808"},
        {"_\t0\n\t\t4\n", "LuxTTS tokenizer failure: malformed tokens.txt line: \t\t4"},
        {"_\t0\r\n", "LuxTTS tokenizer failure: malformed tokens.txt line: _\t0\r"},
        {"a\t1\n_\t0\na\t2\n", "LuxTTS tokenizer failure: duplicate token: a"},
        {"a\t1\nb\t2\n", "LuxTTS tokenizer failure: tokens.txt has no pad token '_'"},
        {"", "LuxTTS tokenizer failure: tokens.txt has no pad token '_'"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.file), c.message) << c.file;
}

TEST_F(LuxTtsTokenizerFile, UnreadableFilesNameTheirPath) {
    // The bytes FF and FE never occur in valid UTF-8. Searching backwards from position 0 can
    // match only at the start, so the test fixes the text up to the path and leaves the reason
    // after it open.
    EXPECT_EQ(failure("_\t0\n\xff\xfe\n")
                  .rfind("LuxTTS tokenizer failure: cannot read " + (folder / "tokens.txt").string() + ": ", 0),
              0u);
    try {
        LuxTtsTokenizer tokenizer(folder / "missing.txt");
        FAIL();
    } catch (const LuxTtsError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "LuxTTS tokenizer failure: cannot read " + (folder / "missing.txt").string() +
                      ": No such file or directory");
    }
}

TEST_F(LuxTtsTokenizerFile, PhonemesAreLookedUpScalarByScalar) {
    LuxTtsTokenizer tokenizer(write("_\t0\nh\t1\nə\t2\nˈ\t3\n \t4\ne\t5\n\xcc\x81\t6\nab\t7\n"));
    // The walk gives h 1, the stress mark 3, ə 2, the space 4 and h 1; a space is an ordinary
    // token when the table has one.
    EXPECT_EQ(tokenizer.tokenIds(std::string_view("hˈə h")), (std::vector<std::int64_t>{1, 3, 2, 4, 1}));
    // A base letter and its combining mark are two scalars.
    EXPECT_EQ(tokenizer.tokenIds(std::string_view("e\xcc\x81")), (std::vector<std::int64_t>{5, 6}));
    // Several-scalar tokens are never matched by the scalar walk.
    EXPECT_EQ(tokenizer.tokenIds(std::string_view("ab")), (std::vector<std::int64_t>{}));
    // Entries are compared whole here, so "ab" is found as 7, which the walk above could not do,
    // and the unknown "zz" leaves no gap in the result.
    EXPECT_EQ(tokenizer.tokenIds(std::vector<std::string>{"ab", "zz", "h"}), (std::vector<std::int64_t>{7, 1}));
}

TEST_F(LuxTtsTokenizerFile, MissingSymbolsAreNamedOnceInOneWarning) {
    LuxTtsTokenizer tokenizer(write("_\t0\nh\t1\n"));
    ::testing::internal::CaptureStderr();
    const auto ids = tokenizer.tokenIds(std::string_view("hzhqzhz"));
    const auto none = tokenizer.tokenIds(std::string_view(""));
    // The capture has to end before the next one starts, as googletest allows one stderr capture
    // at a time.
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 1, 1}));
    EXPECT_TRUE(none.empty());
    // The missing symbols occur as z, q, z, z, but the line lists each once and in sorted order.
    const std::string line = "Skipped OOV phoneme tokens: q z";
    ASSERT_NE(printed.find(line), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Skipped OOV"), printed.rfind("Skipped OOV")) << printed;
    // The line must end the captured output, so the empty string, looked up after it, printed
    // nothing.
    EXPECT_EQ(printed.find(line + "\n") + line.size() + 1, printed.size()) << printed;

    ::testing::internal::CaptureStderr();
    tokenizer.tokenIds(std::vector<std::string>{"q", "h"});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

} // namespace
} // namespace korvane
