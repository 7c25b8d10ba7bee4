/*
 * Checks how the two G2P resources are read into a converter: a tab-separated lexicon compressed
 * as raw DEFLATE, and a JSON file of phrases, homographs, flag sets and letter names. The tests
 * write small resources into a temporary folder, build a converter from them, and look at the
 * tables it exposes or at the message of the error it throws. Two more tests cover the bundle
 * folder that holds both files and the order of the places searched for it. The last test uses the
 * resources installed beside the test program instead of hand-made ones.
 */
#include "Korvane/TTS/LuxTTS/G2P/LuxTtsG2p.h"
#include "Korvane/TTS/LuxTTS/G2P/LuxTtsG2pResources.h"
#include "Korvane/TTS/LuxTTS/LuxTtsError.h"
#include "LuxTtsG2pFixture.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <sstream>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Row = LuxTtsG2p::Row;
using testing::luxAux;
using testing::makeLuxG2p;

// googletest makes a new fixture object for each test, so the tests never see one another's files.
class LuxTtsG2pLexicon : public ::testing::Test {
protected:
    // Takes lexicon bytes that are already compressed, unlike makeLuxG2p, so a caller can pass a
    // damaged stream. Both files are overwritten on each call, which lets one test run many cases
    // in the same folder.
    std::string failure(const std::string& lexiconBytes, const std::string& aux = luxAux()) {
        testing::writeBytes(folder.path() / "lexicon.tsv.gz", lexiconBytes);
        testing::writeBytes(folder.path() / "aux.json", aux);
        try {
            LuxTtsG2p g2p(folder.path() / "lexicon.tsv.gz", folder.path() / "aux.json");
        } catch (const LuxTtsError& error) {
            // Checked here so that callers only have to compare the message.
            EXPECT_EQ(error.kind(), LuxTtsError::Kind::tokenizerFailed);
            return error.what();
        }
        // A load that succeeds gives this text, which matches no expected message, so the caller's
        // comparison fails.
        return "no error";
    }

    platform::testing::TemporaryDirectory folder;
};

TEST_F(LuxTtsG2pLexicon, LinesFillTheColumnsTheyHave) {
    // The lines probe the column rules. An empty column after the first stays unset, while an
    // empty first column ("blank") is kept as an empty mid form. "full" has one column more than a
    // row holds, and "extra" is dropped.
    const auto g2p = makeLuxG2p(folder.path(),
                                "word\tpron\n"
                                "w\tp\t\tq\n"
                                "full\tm\tf\tu\tv\tp\ts\tr\textra\n"
                                "blank\t\n"
                                "lonely\n"
                                "\n"
                                "twice\tfirst\tend\n"
                                "twice\tsecond\n"
                                "cr\tx\r\ny\tz\n");
    struct Case {
        std::string word;
        // Compared as a whole: columns left out of the initializer are nullopt, so a short line
        // must leave the rest unset. For "twice" this shows that the later line replaces the
        // entire row, as "end" from the earlier one is gone.
        Row row;
    };
    const Case cases[] = {
        {"word", {"pron"}},
        {"w", {"p", std::nullopt, "q"}},
        {"full", {"m", "f", "u", "v", "p", "s", "r"}},
        {"blank", {""}},
        {"twice", {"second"}},
        // A carriage return before a line feed does not end the line.
        {"cr", {"x\r\ny", "z"}},
    };
    for (const auto& c : cases) {
        const Row* row = g2p.lookup(c.word);
        // An assertion rather than an expectation, because the next line dereferences the pointer.
        ASSERT_NE(row, nullptr) << c.word;
        EXPECT_EQ(*row, c.row) << c.word;
    }
    // A line without a tab makes no entry. Together with the empty line and the repeated "twice",
    // that leaves six entries from the nine lines.
    EXPECT_EQ(g2p.lookup("lonely"), nullptr);
    EXPECT_EQ(g2p.entries().size(), 6u);
}

TEST_F(LuxTtsG2pLexicon, LookupFoldsTheApostropheThenTriesLowerCase) {
    const auto g2p = makeLuxG2p(folder.path(), "don't\tdˈoʊnt\nParis\tcapital\nparis\tsmall\nNASA\tnˈæsə\n");
    struct Case {
        std::string word;
        std::optional<std::string> mid;
    };
    // The spelling as written is tried first, so "Paris" gives "capital", while "PARIS" has no row
    // and falls back to "paris". The fallback only goes to lower case: "nasa" does not find
    // "NASA". The last word folds to "don't'", which is not listed, since lookup does not strip
    // the trailing apostrophe.
    const Case cases[] = {
        {"Don’t", "dˈoʊnt"}, {"DON'T", "dˈoʊnt"}, {"Paris", "capital"}, {"PARIS", "small"},
        {"paris", "small"},  {"NASA", "nˈæsə"},   {"nasa", std::nullopt}, {"don’t’", std::nullopt},
    };
    for (const auto& c : cases) {
        const Row* row = g2p.lookup(c.word);
        // A missing row becomes nullopt, so found and absent words share one comparison.
        EXPECT_EQ(row ? std::optional(row->mid) : std::nullopt, c.mid) << c.word;
    }
}

TEST_F(LuxTtsG2pLexicon, AuxiliaryDataBuildsPhrasesAndWordSets) {
    const auto g2p = makeLuxG2p(
        folder.path(), "a\tə\n",
        luxAux(R"({"in front of": {"mid": "x", "r": "xr", "final": 7, "flags": ["$atend", "other"]},
                   " as  well ": {"start": "s"},
                   "bad flags": {"flags": "$atend"}})",
               R"({"read": {"past": "ɹˈɛd", "verb": "ɹˈiːd"}})",
               R"({"verbf": ["to"], "pause": ["and"], "brk": ["however"], "allcaps": ["nasa", "us"],
                   "abbrev": ["us"], "unknown": ["ignored"]})"));
    // Counts the words of "in front of". The surplus spaces in " as  well " do not add to the
    // length, though they remain part of its key.
    EXPECT_EQ(g2p.maxPhraseLength(), 3);
    const auto& front = g2p.phrases().at("in front of");
    EXPECT_EQ(front.mid, "x");
    EXPECT_EQ(front.rvar, "xr");
    // The file gives the number 7 here. A form that is not a string is left unset and does not
    // make the file malformed.
    EXPECT_EQ(front.final, std::nullopt);
    EXPECT_TRUE(front.atEndOnly);
    EXPECT_EQ(front.flagWords, (std::vector<std::string>{"in", "front", "of"}));
    EXPECT_EQ(g2p.phrases().at(" as  well ").flagWords, (std::vector<std::string>{"as", "well"}));
    // Flags given as a string instead of a list are ignored, even though the string is "$atend".
    EXPECT_FALSE(g2p.phrases().at("bad flags").atEndOnly);
    EXPECT_EQ(g2p.homographs().at("read").at("past"), "ɹˈɛd");
    EXPECT_EQ(g2p.verbf(), (std::set<std::string>{"to"}));
    // A flag set absent from the file is simply empty.
    EXPECT_TRUE(g2p.nounf().empty());
    // The union of "pause" and "brk".
    EXPECT_EQ(g2p.pauseWords(), (std::set<std::string>{"and", "however"}));
    // "us" is in "allcaps" too, but words in "abbrev" are taken out.
    EXPECT_EQ(g2p.allcapsWords(), (std::set<std::string>{"nasa"}));
    EXPECT_EQ(g2p.letters().at("b"), "bˈiː");

    // Without phrases no key is longer than one word; without "brk" the
    // pause words are the "pause" set alone.
    const auto plain = makeLuxG2p(folder.path(), "a\tə\n", luxAux("{}", "{}", R"({"pause": ["and"]})"));
    EXPECT_EQ(plain.maxPhraseLength(), 1);
    EXPECT_EQ(plain.pauseWords(), (std::set<std::string>{"and"}));
    EXPECT_TRUE(plain.allcapsWords().empty());
}

TEST_F(LuxTtsG2pLexicon, BrokenResourcesAreNamed) {
    // A valid lexicon, so that in the JSON cases the auxiliary file alone can cause the failure.
    const std::string lexicon = testing::rawDeflate("a\tə\n");
    const std::string malformed = "LuxTTS tokenizer failure: malformed G2P aux JSON";
    const std::string letters = testing::luxSmallLetters;
    struct Case {
        std::string lexicon, aux, message;
    };
    // The JSON cases differ in one place each: a missing member, a top level that is no object, or
    // a value of the wrong type at some depth. The last case decompresses properly and fails only
    // when its text is checked for UTF-8.
    const Case cases[] = {
        {lexicon, R"({"phrases": {}, "homographs": {}, "flag_sets": {}})", malformed},
        {lexicon, "[1, 2]", malformed},
        {lexicon, R"({"phrases": [], "homographs": {}, "flag_sets": {}, )" + letters + "}", malformed},
        {lexicon, R"({"phrases": {"a b": 1}, "homographs": {}, "flag_sets": {}, )" + letters + "}", malformed},
        {lexicon, R"({"phrases": {}, "homographs": {"read": {"past": 1}}, "flag_sets": {}, )" + letters + "}",
         malformed},
        {lexicon, R"({"phrases": {}, "homographs": {}, "flag_sets": {"verbf": "to"}, )" + letters + "}", malformed},
        {lexicon, R"({"phrases": {}, "homographs": {}, "flag_sets": {"verbf": [1]}, )" + letters + "}", malformed},
        {lexicon, R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {"a": ["x"]}})", malformed},
        {testing::rawDeflate("a\t\xff\xfe\n"), luxAux(), "LuxTTS tokenizer failure: lexicon is not UTF-8"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.lexicon, c.aux), c.message) << c.aux;

    // Bytes that are no DEFLATE stream, and a stream cut short.
    for (const std::string& corrupt : {std::string("\xff\xff\xff\xff not deflate"), lexicon.substr(0, 3)})
        EXPECT_EQ(failure(corrupt).rfind("LuxTTS tokenizer failure: cannot decompress lexicon: ", 0), 0u)
            << failure(corrupt);
}

TEST_F(LuxTtsG2pLexicon, ABundleNeedsBothFiles) {
    const fs::path bundle = folder.path() / "Korvane_LuxTtsG2pResources.bundle";
    // No bundle path and a path that does not exist yet must give the same message.
    for (const std::optional<fs::path>& missing : {std::optional<fs::path>(), std::optional(bundle)}) {
        try {
            LuxTtsG2p::fromBundle(missing);
            ADD_FAILURE() << "no error";
        } catch (const LuxTtsError& error) {
            EXPECT_EQ(std::string(error.what()), "LuxTTS tokenizer failure: bundled G2P resources missing");
        }
    }
    testing::writeBytes(bundle / "luxtts_en_us_lexicon.tsv.gz", testing::rawDeflate("hello\thəlˈoʊ\n"));
    // The lexicon alone is not enough; the auxiliary file is written only after this check.
    EXPECT_THROW(LuxTtsG2p::fromBundle(bundle), LuxTtsError);
    testing::writeBytes(bundle / "luxtts_en_us_g2p_aux.json", luxAux());
    // The converter is a temporary that lives until this full expression ends, so the row is
    // compared within it.
    EXPECT_EQ(LuxTtsG2p::fromBundle(bundle).lookup("hello")->mid, "həlˈoʊ");
}

TEST_F(LuxTtsG2pLexicon, TheBundleIsLookedForBesideTheProgramInOrder) {
    const fs::path prefix = folder.path() / "prefix";
    const fs::path program = prefix / "bin" / "velmora";
    const std::vector<fs::path> expected = {prefix / "share/velmora/Korvane_LuxTtsG2pResources.bundle",
                                            prefix / "share/korvane/Korvane_LuxTtsG2pResources.bundle",
                                            prefix / "bin/Korvane_LuxTtsG2pResources.bundle"};
    // The list is built from the program's path alone; none of these folders exists yet, which is
    // why the next line finds no bundle.
    EXPECT_EQ(LuxTtsG2pResources::candidateBundles(program), expected);
    EXPECT_EQ(LuxTtsG2pResources::bundle(program), std::nullopt);
    // Creates the folders from the last candidate to the first. The new folder outranks those made
    // before it, so each step checks one precedence: first "bin" is found, then "share/korvane",
    // then "share/velmora". The folders are empty, so bundle() does not look for the two files.
    for (auto candidate = expected.rbegin(); candidate != expected.rend(); ++candidate) {
        fs::create_directories(*candidate);
        EXPECT_EQ(LuxTtsG2pResources::bundle(program), *candidate);
    }
}

// The lexicon and auxiliary file the build makes and installs beside the
// programs, as the converter finds them for the running program.
TEST(LuxTtsG2pShippedResources, FrequentWordsAllHavePronunciations) {
    const LuxTtsG2p g2p;
    std::istringstream words(
        "the of and to a in is you that it he was for on are as with his they I at be this have from or one had "
        "by word but not what all were we when your can said there use an each which she do how their if will up "
        "other about out many then them these so some her would make like him into time has look two more write "
        "go see number no way could people my than first water been call who oil its now find long down day did "
        "get come made may part over new sound take only little work know place year live me back give most very "
        "after thing our just name good sentence man think say great where help through much before line right "
        "too mean old any same tell boy follow came want show also around form three small set put end does "
        "another well large must big even such because turn here why ask went men read need land different home "
        "us move try kind hand picture again change off play spell air away animal house point page letter mother "
        "answer found study still learn should America world");
    std::size_t count = 0;
    // The count rises only after a word has passed, as a failed assertion leaves the test at once.
    for (std::string word; words >> word; ++count) {
        const LuxTtsG2p::Row* row = g2p.lookup(word);
        ASSERT_NE(row, nullptr) << word;
        EXPECT_FALSE(row->mid.empty()) << word;
    }
    // Guards the word list above against accidental edits.
    ASSERT_EQ(count, 200u);
    EXPECT_GT(g2p.entries().size(), 100000u);
    EXPECT_EQ(g2p.letters().size(), 26u);
    // The expected text is put together from the lexicon's own mid forms, so no pronunciation is
    // fixed here. "world" stands at the clause end, so the check holds only while its row has no
    // final form that differs from its mid form.
    EXPECT_EQ(g2p.phonemize("Hello, world."), g2p.lookup("hello")->mid + ", " + g2p.lookup("world")->mid + ".");
}

} // namespace
} // namespace korvane
