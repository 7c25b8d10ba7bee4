/*
 * Tests the built-in grammars from their stored bytes up to whole normalized sentences. The first
 * tests look at the gzip wrapping, at when and how often each grammar is loaded, and at what a
 * broken grammar does. The later ones look at the tokens the English classify grammar gives and
 * compare the grammar path with the rule search and with whole-text composition. Load states and
 * counters are shared by the process, so the load tests hold only where no earlier test has loaded
 * the same grammars.
 */
#include "builder/GzipMember.h"
#include "builder/Transducer.h"
#include "fst/BuiltInGrammars.h"
#include "fst/Driver.h"
#include "fst/Engine.h"
#include "fst/TagParser.h"
#include "lib/WrittenToSpoken.h"
#include "platform/log/testing/JournalCapture.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace textnorm {
namespace {

// Unpacks in rounds of 4096 bytes until zlib reports something other than Z_OK. Z_STREAM_END is
// the good outcome; input that is cut short or damaged ends the loop with another status and fails
// the expectation.
std::string inflatedMember(std::string_view member) {
    z_stream stream{};
    // 15 is the largest window, and adding 16 makes zlib accept a gzip wrapper only.
    EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
    // The cast is for the zlib interface, which takes a non-const pointer; inflate only reads its
    // input.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
    stream.avail_in = static_cast<uInt>(member.size());
    std::string content;
    char buffer[4096];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        // The part of the buffer not left over is what this round produced, which may be less than
        // all of it.
        content.append(buffer, sizeof buffer - stream.avail_out);
    }
    EXPECT_EQ(status, Z_STREAM_END);
    inflateEnd(&stream);
    return content;
}

// Copies the bytes because the offset need not be aligned for a 32-bit read. The value comes out
// in the byte order of the machine, and four bytes must be present at the offset.
std::uint32_t u32At(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

TEST(BuiltInGrammars, EachIsAGzipMemberNamedAfterItHoldingAByteLabelVectorGrammar) {
    for (const BuiltInGrammar& stored : builtInGrammars) {
        const std::string_view member = embeddedGrammarBytes(stored.fileName);
        // A gzip member has a header of 10 bytes and a trailer of 8, so 18 bytes would hold no
        // data. This also guards the fixed positions read below.
        ASSERT_GT(member.size(), 18u) << stored.fileName;
        EXPECT_EQ(static_cast<unsigned char>(member[0]), 0x1Fu);
        EXPECT_EQ(static_cast<unsigned char>(member[1]), 0x8Bu);
        EXPECT_EQ(static_cast<unsigned char>(member[2]), 0x08u) << "deflate";
        EXPECT_NE(static_cast<unsigned char>(member[3]) & 0x08u, 0u) << "FNAME";
        // With the name flag set and no extra field, the file name follows the 10 header bytes and
        // ends in a zero, so it can be read as a C string.
        EXPECT_EQ(std::string(member.data() + 10), stored.fileName);

        const std::string content = inflatedMember(member);
        // The fields checked below fill 34 bytes: 4, then 10 and 12 for the two names, then 4 and
        // 4. A grammar needs more than that.
        ASSERT_GT(content.size(), 34u);
        EXPECT_EQ(u32At(content, 0), 0x7EB2FDD6u);
        // Each name has a 32-bit length in front, low byte first. The explicit size of 10 is
        // needed because the zeros would otherwise end the literal after one byte.
        EXPECT_EQ(content.substr(4, 10), std::string("\x06\0\0\0vector", 10));
        EXPECT_EQ(content.substr(14, 12), std::string("\x08\0\0\0standard", 12));
        EXPECT_EQ(u32At(content, 26), 2u) << "version";
        EXPECT_EQ(u32At(content, 30), 0u) << "flags";
        const builder::Transducer grammar = builder::Transducer::fromBinary(content);
        EXPECT_GT(grammar.arcCount(), 0u) << stored.fileName;
        // A label above 255 could not stand for a single byte.
        EXPECT_LE(grammar.largestLabel(), 255) << stored.fileName;
    }
}

// Counts the loads of every grammar while handing out the built-in bytes.
std::array<std::atomic<int>, builtInGrammars.size()>& loadCounts() {
    // Starts at zero and is never reset, so the counts cover the whole process. The id of a
    // grammar is its index.
    static std::array<std::atomic<int>, builtInGrammars.size()> counts{};
    return counts;
}

// Must be called before the first load, because loads made earlier are not counted.
void countLoads() {
    replaceGrammarByteSource([](const BuiltInGrammar& stored) {
        ++loadCounts()[static_cast<std::size_t>(stored.id)];
        return embeddedGrammarBytes(stored.fileName);
    });
}

std::vector<GrammarId> loadedGrammars() {
    std::vector<GrammarId> loaded;
    for (const BuiltInGrammar& stored : builtInGrammars) {
        // Any state other than notLoaded is listed, a failed load included. The order is that of
        // the table, which the tests compare against.
        if (grammarLoadState(stored.id) != GrammarLoadState::notLoaded) loaded.push_back(stored.id);
    }
    return loaded;
}

TEST(BuiltInGrammars, EachLanguageLoadsOnlyItsOwnGrammarsOnItsFirstCall) {
    countLoads();
    // Installing a byte source must not load anything by itself.
    EXPECT_TRUE(loadedGrammars().empty());
    EXPECT_EQ(normalizeWithGrammars(FstLanguage::en, "hello"), "hello");
    EXPECT_EQ(loadedGrammars(),
              (std::vector<GrammarId>{GrammarId::enClassify, GrammarId::enVerbalize, GrammarId::enPost}));
    EXPECT_EQ(normalizeWithGrammars(FstLanguage::es, "hola"), "hola");
    // The English grammars remain in the list and the two Spanish ones join them.
    EXPECT_EQ(loadedGrammars(),
              (std::vector<GrammarId>{GrammarId::enClassify, GrammarId::enVerbalize, GrammarId::enPost,
                                      GrammarId::esClassify, GrammarId::esVerbalize}));
    for (const BuiltInGrammar& stored : builtInGrammars) {
        // The condition covers both languages: one load for each English and Spanish grammar, none
        // for the others.
        EXPECT_EQ(loadCounts()[static_cast<std::size_t>(stored.id)].load(),
                  stored.language == FstLanguage::en || stored.language == FstLanguage::es ? 1 : 0)
            << stored.fileName;
    }
}

TEST(BuiltInGrammars, TwoThreadsMakingTheFirstCallLoadEachGrammarOnce) {
    countLoads();
    std::string results[2];
    // A missing result becomes "?", which cannot match the expected sentence. Each thread writes
    // its own element, so the array needs no lock.
    std::thread first([&] { results[0] = normalizeWithGrammars(FstLanguage::en, "It costs $5.50.").value_or("?"); });
    std::thread second([&] { results[1] = normalizeWithGrammars(FstLanguage::en, "It costs $5.50.").value_or("?"); });
    // Both joins come before the results are read, as the threads write to them until they end.
    first.join();
    second.join();
    EXPECT_EQ(results[0], "It costs five dollars fifty cents.");
    EXPECT_EQ(results[1], results[0]);
    for (GrammarId id : {GrammarId::enClassify, GrammarId::enVerbalize, GrammarId::enPost}) {
        // Two loads would show that both threads had found the grammar missing and fetched it.
        EXPECT_EQ(loadCounts()[static_cast<std::size_t>(id)].load(), 1);
        EXPECT_EQ(grammarLoadState(id), GrammarLoadState::loaded);
    }
}

// Takes the bytes by value and changes the copy, so one sound grammar can serve several cases. The
// four bytes at the offset must lie inside the text.
std::string withInt32(std::string bytes, std::size_t offset, std::int32_t value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
    return bytes;
}

TEST(BuiltInGrammars, ABrokenGrammarGivesNoResultAndOneJournalEntryWhileOtherLanguagesWork) {
    // Each case needs a process in which English has not been loaded yet.
    if (grammarLoadState(GrammarId::enClassify) != GrammarLoadState::notLoaded)
        GTEST_SKIP() << "run one case per process";
    const std::string member(embeddedGrammarBytes("en_classify.fst"));
    // A small valid grammar, so that each patched case differs from a sound one only in the field
    // it changes.
    const std::string sound = builder::accept("ab").toBinary();
    // Header of 66 bytes, then state 0: final weight, arc count, and the
    // arc's labels, weight and target.
    const std::size_t firstArc = 66 + 4 + 8;
    // The first arc starts at 78, with its labels at 78 and 82, its weight at 86 and its target at
    // 90. One case sets the target to 9, a state that the grammar lacks; another sets both labels
    // to 300, more than a byte can hold.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"truncated member", member.substr(0, member.size() / 2)},
        {"gzip'd garbage", builder::gzipMember("en_classify.fst", "this is no grammar")},
        {"arc to a missing state", builder::gzipMember("en_classify.fst", withInt32(sound, firstArc + 12, 9))},
        {"label 300",
         builder::gzipMember("en_classify.fst", withInt32(withInt32(sound, firstArc, 300), firstArc + 4, 300))},
    };
    for (const auto& example : cases) {
        const auto capture = platform::log::testing::captureJournal([&] {
            // The source hands out a view of the bytes of the case, so these have to outlive every
            // call made here. Only the English classify grammar is replaced; the others keep their
            // real bytes.
            replaceGrammarByteSource([&](const BuiltInGrammar& stored) {
                return stored.id == GrammarId::enClassify ? std::string_view(example.bytes)
                                                          : embeddedGrammarBytes(stored.fileName);
            });
            // Three calls, yet one journal entry is expected below: a failed load is remembered
            // and not reported again.
            for (int call = 0; call < 3; ++call) {
                // A failed check ends the process at once with its own code: 2 for a result where
                // none was due, 3 for the wrong load state, 4 when German is affected too.
                if (normalizeWithGrammars(FstLanguage::en, "The fee is $5.")) std::_Exit(2);
            }
            if (grammarLoadState(GrammarId::enClassify) != GrammarLoadState::failed) std::_Exit(3);
            if (normalizeWithGrammars(FstLanguage::de, "Guten Tag") != "Guten Tag") std::_Exit(4);
        });
        if (!capture) GTEST_SKIP() << "no private journal can be made here";
        std::vector<platform::log::testing::JournalEntry> errors;
        for (const auto& entry : capture->entries) {
            // Priority 3 is "error" on the syslog scale. The field is looked for first because at
            // would throw on an entry without it.
            if (entry.count("PRIORITY") && entry.at("PRIORITY") == "3") errors.push_back(entry);
        }
        // Has to stop the test on a mismatch, since the next line reads the first entry.
        ASSERT_EQ(errors.size(), 1u) << example.what << "\n" << capture->standardError;
        EXPECT_NE(errors[0].at("MESSAGE").find("en_classify.fst"), std::string::npos) << errors[0].at("MESSAGE");
    }
}

TEST(EnglishGrammars, TheFeeSentenceHasFiveTokensAndTheMoneyTokenTwoCandidates) {
    const Grammar* classify = loadedBuiltInGrammar(GrammarId::enClassify);
    ASSERT_NE(classify, nullptr);
    const auto tagged = engine::apply(*classify, "The fee is $5.");
    ASSERT_TRUE(tagged.has_value());
    const driver::FieldList tokens = driver::TagParser(*tagged).fields();
    ASSERT_EQ(tokens.size(), 5u) << *tagged;
    std::vector<std::string> names;
    for (const driver::Field& token : tokens) {
        EXPECT_EQ(token.name, "tokens");
        // Throws when the value is plain text instead of nested fields, which fails the test.
        const auto& inner = std::get<driver::FieldList>(token.value);
        ASSERT_EQ(inner.size(), 1u);
        names.push_back(inner[0].name);
    }
    // The tokens are "The", "fee", "is", "$5" and the full stop, which counts as a name of its
    // own.
    EXPECT_EQ(names, (std::vector<std::string>{"name", "name", "name", "money", "name"}));
    EXPECT_EQ(std::get<std::string>(std::get<driver::FieldList>(tokens[4].value)[0].value), ".");
    const auto& money = std::get<driver::FieldList>(std::get<driver::FieldList>(tokens[3].value)[0].value);
    ASSERT_EQ(money.size(), 2u);
    EXPECT_EQ(money[0].name, "currency_maj");
    EXPECT_EQ(money[1].name, "integer_part");
    // The two money fields may stand in either order, so there are two candidates; the spoken form
    // needs the amount before the currency.
    EXPECT_EQ(driver::permute({tokens[3]}).size(), 2u);
    EXPECT_EQ(normalizeWithGrammars(FstLanguage::en, "The fee is $5."), "The fee is five dollars.");
}

// The top-level tokens of the English classify grammar's reading.
driver::FieldList englishTokens(std::string_view text) {
    const Grammar* classify = loadedBuiltInGrammar(GrammarId::enClassify);
    if (!classify) return {};
    const auto tagged = engine::apply(*classify, text);
    // A missing grammar or a rejected text both give an empty list, so callers check the size
    // before they index into it.
    return tagged ? driver::TagParser(*tagged).fields() : driver::FieldList{};
}

std::vector<std::string> fieldNames(const driver::FieldList& fields) {
    std::vector<std::string> names;
    for (const driver::Field& field : fields) names.push_back(field.name);
    return names;
}

TEST(EnglishGrammars, DatesKeepTheirOrderAndTimesOfferEveryOrder) {
    const driver::FieldList date = englishTokens("on January 5, 2020");
    // One token for "on" and one for the whole date, spaces and comma included.
    ASSERT_EQ(date.size(), 2u);
    const auto& dateClass = std::get<driver::FieldList>(date[1].value);
    ASSERT_EQ(fieldNames(dateClass), std::vector<std::string>{"date"});
    EXPECT_EQ(fieldNames(std::get<driver::FieldList>(dateClass[0].value)),
              (std::vector<std::string>{"month", "day", "year", "preserve_order"}));
    // With the preserve_order field present, the written order is the only candidate.
    EXPECT_EQ(driver::permute({date[1]}).size(), 1u);

    const driver::FieldList time = englishTokens("at 10:30 am");
    ASSERT_EQ(time.size(), 2u);
    const auto& timeClass = std::get<driver::FieldList>(time[1].value);
    ASSERT_EQ(fieldNames(timeClass), std::vector<std::string>{"time"});
    EXPECT_EQ(fieldNames(std::get<driver::FieldList>(timeClass[0].value)),
              (std::vector<std::string>{"hours", "minutes", "suffix"}));
    // Without that field the three parts can be arranged in 3 x 2 x 1 = 6 ways.
    EXPECT_EQ(driver::permute({time[1]}).size(), 6u);
}

TEST(EnglishGrammars, AWordInBackticksAndAQuoteIsReadWholeAndComesOutPlainlyQuoted) {
    const driver::FieldList tokens = englishTokens("He said ``hello\" to me");
    ASSERT_EQ(tokens.size(), 5u);
    const auto& word = std::get<driver::FieldList>(tokens[2].value);
    ASSERT_EQ(word.size(), 1u);
    // The tokens are "He", "said", the quoted word, "to" and "me". The marks are still as written
    // in the token; they become plain quotes only in the full normalization below.
    EXPECT_EQ(word[0], (driver::Field{"name", std::string("``hello\"")}));
    EXPECT_EQ(normalizeWithGrammars(FstLanguage::en, "He said ``hello\" to me"), "He said \"hello\" to me");
}

TEST(EnglishGrammars, AgreeWithTheSentenceSearchOfTheRules) {
    for (const char* text : {"It costs $5.50.",
                             "on January 5, 2020",
                             "at 10:30 am",
                             "I ran 5 km",
                             "the 5th time",
                             "call 555-123-4567",
                             "write to john.smith@example.com",
                             "it was -3 outside",
                             "in the 1990s",
                             "Mr. Smith",
                             "The fee is $5.",
                             "He said ``hello\" to me",
                             "(5) apples",
                             "$1 and $1.01",
                             "  spaced   out ",
                             "it is 3.5 degrees",
                             "10% off",
                             "at 12:00 pm",
                             "I have 2020 apples",
                             "at 10:05 p.m. on Jan 5",
                             "I ran 1 km",
                             "it weighs 5kg",
                             "the 2000s",
                             "add 3/4 cup",
                             "visit https://www.example.com today",
                             "e.g. this",
                             "Prof. Smith"}) {
        // The expected value comes from the rule search, called with 16 as its largest span, and
        // not from a fixed text. A change to either path that moves it away from the other shows
        // up here.
        EXPECT_EQ(normalizeWithGrammars(FstLanguage::en, text), tnNormalizeSentenceWithMaxSpan(text, 16)) << text;
    }
}

// Numbers past the tables are read in several ways of equal weight, and a
// year is both a date and a number; the grammar path takes the reading the
// whole-text composition takes, on short texts and on long ones that it
// settles piece by piece.
TEST(EnglishGrammars, ReadLikeTheWholeTextCompositionWhereReadingsWeighTheSame) {
    const Grammar* classify = loadedBuiltInGrammar(GrammarId::enClassify);
    const Grammar* verbalize = loadedBuiltInGrammar(GrammarId::enVerbalize);
    const Grammar* post = loadedBuiltInGrammar(GrammarId::enPost);
    // The first two are dereferenced below, so a failed load has to stop the test here.
    ASSERT_TRUE(classify && verbalize && post);
    std::string paragraph;
    // Twelve rounds give the years 1890 to 2011 and the amounts 877199 to 877606, so each line has
    // different numbers, together with a tab, brackets and a line break.
    for (int round = 0; round < 12; ++round) {
        paragraph += "In " + std::to_string(1890 + 11 * round) + " it cost $" + std::to_string(877199 + 37 * round) +
                     ",\tthen " + std::to_string(12345678 - round) + " (Jan 5, 2020) at 10:30 am.\n";
    }
    // The paragraph is passed as a C string so that all the list items have one type; each is
    // copied into the loop variable.
    for (const std::string text : {"877199", "In 2019 we paid 123456789.", "1990s and 2020s", paragraph.c_str()}) {
        // Both calls differ only in the engine: composition over the whole text gives the
        // reference, and the default one has to match it.
        const std::string composed = driver::normalize(*classify, *verbalize, post, text, " ", engine::applyByComposition);
        EXPECT_EQ(driver::normalize(*classify, *verbalize, post, text, " "), composed) << text;
    }
    // Checks the public entry point too, which picks its grammars by language.
    EXPECT_EQ(normalizeWithGrammars(FstLanguage::en, "877199"),
              driver::normalize(*classify, *verbalize, post, "877199", " ", engine::applyByComposition));
}

TEST(EnglishGrammars, ATextTheClassifyGrammarRejectsComesBackUnchanged) {
    // The result has to be the text itself, blanks included, and not an absent value as with a
    // broken grammar.
    EXPECT_EQ(normalizeWithGrammars(FstLanguage::en, ""), "");
    EXPECT_EQ(normalizeWithGrammars(FstLanguage::en, "   "), "   ");
}

} // namespace
} // namespace textnorm
