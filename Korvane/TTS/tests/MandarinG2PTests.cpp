#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinG2P.h"
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"
#include "Korvane/TTS/tests/MandarinJiebaTables.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane {
namespace {

using G2P = MandarinG2P;
using Syllable = MandarinPinyinNormalizer::Syllable;
using Chars = std::vector<std::string>;

using testing::jiebaTables;

// The first reading of a character is its default, so 行 is xíng unless something overrides it. 嗯
// has a reading that yields no phonemes, and 空 has no reading at all, which exercises two
// different fallbacks.
MandarinPinyinDict testDictionary() {
    return MandarinPinyinDict({{"你好", {"nǐ", "hǎo"}}, {"世界", {"shì", "jiè"}}, {"银行家", {"yín", "háng", "jiā"}}},
                              {{U'你', {"nǐ"}},
                               {U'好', {"hǎo", "hào"}},
                               {U'世', {"shì"}},
                               {U'界', {"jiè"}},
                               {U'行', {"xíng", "háng"}},
                               {U'玩', {"wán"}},
                               {U'儿', {"ér"}},
                               {U'女', {"nǚ"}},
                               {U'研', {"yán"}},
                               {U'大', {"dà"}},
                               {U'厦', {"shà"}},
                               {U'银', {"yín"}},
                               {U'家', {"jiā"}},
                               {U'嗯', {"ňg"}},
                               {U'空', {}}});
}

Chars characters(std::initializer_list<const char*> list) {
    return {list.begin(), list.end()};
}

// Returns "no error" when text was produced, so a missing exception fails the comparison with a
// readable message.
std::string errorText(const G2P& g2p, const std::string& text) {
    try {
        g2p.phonemize(text);
    } catch (const RaruraVavError& error) {
        return error.localizedDescription();
    }
    return "no error";
}

// Answers with the same labels whatever it is asked, keyed by character position, and keeps the
// arguments of its latest call for the test to inspect.
class ScriptedModel : public MandarinPolyphoneDisambiguator {
public:
    explicit ScriptedModel(std::map<int, std::string> labels, bool fails = false)
        : labels_(std::move(labels)), fails_(fails) {}

    std::map<int, std::string> disambiguate(const std::vector<std::string>&, const std::vector<int>& targets,
                                            const std::map<int, std::vector<Syllable>>& readings) override {
        // Counted before the throw, so that a failed call is visible too.
        ++calls;
        seenTargets = targets;
        seenReadings = readings;
        if (fails_) throw std::runtime_error("model exploded");
        return labels_;
    }

    int calls = 0;
    std::vector<int> seenTargets;
    std::map<int, std::vector<Syllable>> seenReadings;

private:
    std::map<int, std::string> labels_;
    bool fails_;
};

TEST(MandarinPunctuationTest, MapsCjkPunctuationAndCollapsesSpaces) {
    using Traced = G2P::TracedCharacter;
    // The second member holds the source character of a punctuation mark and is empty otherwise.
    // The comma brings a space with it, while the one the final full stop would bring is trimmed.
    EXPECT_EQ(
        G2P::normalizeTracingPunctuation("你好，世界。"),
        (std::vector<Traced>{{"你", {}}, {"好", {}}, {",", "，"}, {" ", {}}, {"世", {}}, {"界", {}}, {".", "。"}}));
    EXPECT_EQ(G2P::normalizeTracingPunctuation("  a\tb  "), (std::vector<Traced>{{"a", {}}, {" ", {}}, {"b", {}}}));
    EXPECT_EQ(G2P::normalizeTracingPunctuation("《书》"), (std::vector<Traced>{{"“", "《"}, {"书", {}}, {"”", "》"}}));
    // The space after the first comma stays, as it lies inside the text; the one after the second
    // is trimmed.
    EXPECT_EQ(G2P::normalizeTracingPunctuation("，，"), (std::vector<Traced>{{",", "，"}, {" ", {}}, {",", "，"}}));
    EXPECT_TRUE(G2P::normalizeTracingPunctuation(" \n ").empty());
}

TEST(MandarinSegmentationTest, LexiconPhrasesSinglesAndLiterals) {
    G2P g2p(testDictionary(), MandarinCustomLexicon::parse("银行 yin2 hang2\n你 ni3 @ㄏㄠ3 hao3"));

    // The lexicon is asked before the dictionary, so a shorter user entry wins over a longer
    // dictionary phrase and leaves 家 as a word of its own.
    auto banker = g2p.segment(characters({"银", "行", "家"}), {});
    ASSERT_EQ(banker.segments.size(), 2u) << "the user's 银行 beats the dictionary's 银行家";
    EXPECT_EQ(std::get<G2P::Syllables>(banker.segments[0]).word, "银行");
    EXPECT_EQ(banker.wordStarts, (std::vector<bool>{true, true}));

    auto entry = g2p.segment(characters({"你"}), {});
    // A bopomofo token splits the entry into three segments. The word's text goes with the first
    // one, and the false word starts keep the pieces together as one word.
    EXPECT_EQ(entry.segments, (std::vector<G2P::Segment>{G2P::Syllables{{{"ni", 3}}, "你"}, G2P::Literal{"ㄏㄠ3"},
                                                         G2P::Syllables{{{"hao", 3}}, ""}}));
    EXPECT_EQ(entry.wordStarts, (std::vector<bool>{true, false, false}));

    G2P plain(testDictionary(), MandarinCustomLexicon::empty());
    auto one = plain.segment(characters({"好"}), {});
    // The segment carries the default reading alone; the choice between hǎo and hào is left to the
    // registered target.
    EXPECT_EQ(one.segments, (std::vector<G2P::Segment>{G2P::Pinyin{{"hǎo"}, "好"}}));
    ASSERT_EQ(one.targets.size(), 1u);

    // The second list marks index 4 as punctuation and may be shorter than the characters: 5
    // entries for 8 here. ASCII letters join into one literal, while é and the unreadable 空 each
    // become their own.
    auto mixed =
        plain.segment(characters({"c", "a", "f", "é", ",", "世", "行", "空"}), {std::nullopt, {}, {}, {}, ","});
    EXPECT_EQ(mixed.segments,
              (std::vector<G2P::Segment>{G2P::Literal{"caf"}, G2P::Literal{"é"}, G2P::Punctuation{",", ","},
                                         G2P::Pinyin{{"shì"}, "世"}, G2P::Pinyin{{"xíng"}, "行"}, G2P::Literal{"空"}}));
    // A target pairs a segment index with a character index. 行 is segment 4 (after "caf", "é", the
    // comma and 世) but character 6.
    EXPECT_EQ(mixed.targets, (std::vector<G2P::PolyphoneTarget>{{4, 6}}));
}

TEST(MandarinSegmentationTest, UnknownRunsAreCutByTheHmmWhenThereIsOne) {
    G2P withoutHmm(testDictionary(), MandarinCustomLexicon::empty());
    auto separate = withoutHmm.segment(characters({"研", "大", "厦"}), {});
    EXPECT_EQ(separate.wordStarts, (std::vector<bool>{true, true, true}));

    // The dictionary has no phrase for this run, so the HMM decides, and with jieba's tables it
    // keeps the three characters together.
    G2P withHmm(testDictionary(), MandarinJiebaHmm(MandarinJiebaHmmTables::load(jiebaTables)), nullptr);
    auto joined = withHmm.segment(characters({"研", "大", "厦"}), {});
    EXPECT_EQ(joined.wordStarts, (std::vector<bool>{true, false, false}));
    // Nothing precedes the first word, so its start gets no separator either.
    EXPECT_EQ(G2P::wordSeparators(joined.segments, joined.wordStarts), (std::vector<bool>{false, false, false}));
}

TEST(MandarinG2PTest, WritesBopomofoWithPunctuationSources) {
    G2P g2p(testDictionary(), MandarinCustomLexicon::empty());
    auto result = g2p.phonemizeTracingPunctuation("你好，世界。");
    // Two third tones in a row change the first to a second: 你好 is written 2 then 3.
    EXPECT_EQ(result.phonemes, "ㄋㄧ2ㄏㄠ3, ㄕ十4ㄐㄝ4.");
    // Keys are positions in the phoneme string, counted in characters and not in bytes: six
    // symbols for 你好 put the comma at 6, and the space plus six more put the full stop at 14.
    EXPECT_EQ(result.punctuationSources, (std::map<int, std::string>{{6, "，"}, {14, "。"}}));
    EXPECT_EQ(g2p.phonemizeTracingPunctuation("你好,世界").punctuationSources, (std::map<int, std::string>{{6, ","}}));

    // A slash parts words. In 玩儿 the suffix turns into an R before the tone, while 女儿 keeps its
    // full second syllable. 嗯 drops out silently between words that can be read, and the digit 2
    // becomes 二.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"你好世界", "ㄋㄧ2ㄏㄠ3/ㄕ十4ㄐㄝ4"},   {"abc", "abc"},     {"玩儿", "万R2"}, {"女儿", "ㄋㄩ3ㄦ2"},
        {"世界嗯你好", "ㄕ十4ㄐㄝ4/ㄋㄧ2ㄏㄠ3"}, {"你2", "ㄋㄧ3二"},
    };
    for (const auto& [text, phonemes] : cases) EXPECT_EQ(g2p.phonemize(text), phonemes) << text;
    EXPECT_TRUE(g2p.phonemizeTracingPunctuation("abc").punctuationSources.empty());
}

TEST(MandarinG2PTest, FailsOnlyWhenNothingIsLeftToRead) {
    G2P g2p(testDictionary(), MandarinCustomLexicon::empty());
    EXPECT_EQ(errorText(g2p, "   "), "RaruraVav input processing failed: (empty input)");
    // The same 嗯 that is dropped inside a sentence is an error when it is the entire input.
    EXPECT_EQ(errorText(g2p, "嗯"),
              "RaruraVav input processing failed: Mandarin G2P produced no phonemes for input '嗯'");
}

TEST(MandarinG2PTest, ThePolyphoneModelPicksReadingsAndItsFailuresAreAbsorbed) {
    // The label carries a tone mark, and the pipeline has to turn it into the digit form ㄏㄤ2.
    auto model = std::make_shared<ScriptedModel>(std::map<int, std::string>{{1, "ㄏㄤˊ"}});
    G2P g2p(testDictionary(), std::nullopt, model);
    EXPECT_EQ(g2p.phonemize("世行"), "ㄕ十4/ㄏㄤ2");
    EXPECT_EQ(model->seenTargets, std::vector<int>{1});
    // The model receives the dictionary's readings as base and tone, default first. 世 has one
    // reading and is no target.
    EXPECT_EQ(model->seenReadings.at(1), (std::vector<Syllable>{{"xing", 2}, {"hang", 2}}));

    auto failing = std::make_shared<ScriptedModel>(std::map<int, std::string>{}, true);
    G2P withFailingModel(testDictionary(), std::nullopt, failing);
    G2P withoutModel(testDictionary(), std::nullopt, nullptr);
    // When the model throws, the result is the dictionary default, exactly as with no model at
    // all.
    EXPECT_EQ(withFailingModel.phonemize("世行"), withoutModel.phonemize("世行"));
    EXPECT_EQ(failing->calls, 1);
    withFailingModel.phonemize("世界");
    EXPECT_EQ(failing->calls, 1) << "no target, no call";

    // A label that can't be read as a syllable is ignored in the same way as a failure.
    auto unknownLabel = std::make_shared<ScriptedModel>(std::map<int, std::string>{{1, "言2"}});
    EXPECT_EQ(G2P(testDictionary(), std::nullopt, unknownLabel).phonemize("世行"), withoutModel.phonemize("世行"));
}

TEST(MandarinG2PTest, LooksLikeHanzi) {
    // One Han character anywhere is enough, and 〇 counts as one. Kana and Hangul don't, and 𠀀 lies
    // beyond U+FFFF, so testing 16-bit units would miss it.
    const std::pair<std::string, bool> cases[] = {
        {"Hello", false}, {"a〇b", true}, {"かなカナ", false}, {"한국어", false},
        {"", false},      {"𠀀", true},   {"中", true},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(G2P::looksLikeHanzi(text), expected) << text;
}

} // namespace
} // namespace korvane
