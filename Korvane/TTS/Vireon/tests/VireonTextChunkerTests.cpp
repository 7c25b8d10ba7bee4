/*
 * Checks how text is cut into chunks of whole sentences under a token budget, using a small
 * word-based tokenizer whose counts can be worked out by hand. The splitter encodes the tidied
 * text, finds sentence ends among the ids, groups the sentences and decodes each group, so a chunk
 * is what decode returns and not a slice of the input. The tokenizer keeps its vocabulary between
 * calls, since decode can name a word only after encode has met it.
 */
#include "Korvane/TTS/Vireon/VireonTextChunker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane {
namespace {

using Chunks = std::vector<std::string>;

// One id per word (anything between spaces that is not an end mark) and
// fixed ids for ".", "?" and "!"; decoding joins words with spaces and
// puts marks right after them. Optionally it puts a word-start id in front
// of every encoding, as SentencePiece-style tokenizers do, and fails on
// request.
class WordTokenizer : public VireonChunkTokenizer {
public:
    // The fixed ids stay below 100, where word ids begin, so the two cannot collide.
    static constexpr std::int32_t fullStop = 1;
    static constexpr std::int32_t question = 2;
    static constexpr std::int32_t exclamation = 3;
    static constexpr std::int32_t wordStart = 4;

    bool leadingWordStart = false;
    std::string failOnEncoding;
    bool failOnDecoding = false;
    // Texts in the order they were passed to encode, including one that then failed.
    std::vector<std::string> encoded;

    std::vector<std::int32_t> encode(std::string_view text) override {
        encoded.emplace_back(text);
        if (!failOnEncoding.empty() && text.find(failOnEncoding) != std::string_view::npos) {
            throw std::runtime_error("cannot encode");
        }
        std::vector<std::int32_t> ids;
        if (leadingWordStart) ids.push_back(wordStart);
        std::string word;
        const auto endWord = [&] {
            // A space after a mark, as in "One. Two", arrives with no word pending and must not
            // add an id.
            if (word.empty()) return;
            // New words get 100, 101 and so on, the size being read before the insertion. A known
            // word keeps its id, since try_emplace leaves an existing entry alone.
            auto [entry, added] = vocabulary_.try_emplace(word, static_cast<std::int32_t>(100 + vocabulary_.size()));
            if (added) words_[entry->second] = word;
            ids.push_back(entry->second);
            word.clear();
        };
        for (char c : text) {
            if (c == '.' || c == '?' || c == '!') {
                endWord();
                ids.push_back(c == '.' ? fullStop : c == '?' ? question : exclamation);
            } else if (c == ' ') {
                endWord();
            } else {
                word.push_back(c);
            }
        }
        // Text that ends without a mark or space still has its last word pending.
        endWord();
        return ids;
    }

    std::string decode(std::span<const std::int32_t> ids) override {
        if (failOnDecoding) throw std::runtime_error("cannot decode");
        std::string text;
        for (std::int32_t id : ids) {
            switch (id) {
            case fullStop:
                text.push_back('.');
                break;
            case question:
                text.push_back('?');
                break;
            case exclamation:
                text.push_back('!');
                break;
            // Takes up one id of the budget but leaves no trace in the decoded text.
            case wordStart:
                break;
            default:
                // A word gets a space before it unless it opens the text, so "One.two" decodes as
                // "One. two".
                if (!text.empty()) text.push_back(' ');
                text.append(words_.at(id));
            }
        }
        return text;
    }

private:
    std::map<std::string, std::int32_t> vocabulary_;
    std::map<std::int32_t, std::string> words_;
};

// A sentence of `ids` ids: words and a full stop.
std::string sentence(const std::string& word, int ids) {
    std::string text;
    // The full stop takes the last id, so a count of 20 gives nineteen words and a stop.
    for (int index = 0; index + 1 < ids; ++index) text.append(index == 0 ? "" : " ").append(word);
    return text + ".";
}

std::size_t idCount(WordTokenizer& tokenizer, const std::string& text) {
    return tokenizer.encode(text).size();
}

TEST(VireonTextChunkerTest, PacksWholeSentencesWithinTheBudget) {
    WordTokenizer tokenizer;
    const std::string first = sentence("Alpha", 20);
    const std::string second = sentence("Beta", 20);
    const std::string third = sentence("Gamma", 20);
    const std::string text = first + " " + second + " " + third;

    // 20 + 20 = 40 fits in 50. The third sentence would make 60, so it starts a new chunk.
    const Chunks two = VireonTextChunker::splitIntoBestSentences(text, tokenizer, 50);
    ASSERT_EQ(two, (Chunks{first + " " + second, third}));
    EXPECT_EQ(idCount(tokenizer, two[0]), 40u);
    EXPECT_EQ(idCount(tokenizer, two[1]), 20u);

    EXPECT_EQ(VireonTextChunker::splitIntoBestSentences(text, tokenizer, 60), (Chunks{text}));
    // A budget met exactly still packs.
    EXPECT_EQ(VireonTextChunker::splitIntoBestSentences(text, tokenizer, 40), (Chunks{first + " " + second, third}));
}

TEST(VireonTextChunkerTest, ASentenceOverTheBudgetIsItsOwnChunkAndNeverCut) {
    WordTokenizer tokenizer;
    const std::string shortOne = sentence("Short", 5);
    const std::string longOne = sentence("Long", 30);
    const std::string text = shortOne + " " + longOne + " " + shortOne;
    // 5 + 30 exceeds 20 on both sides of the long sentence, so the short ones stay apart and the
    // order of the text holds.
    EXPECT_EQ(VireonTextChunker::splitIntoBestSentences(text, tokenizer, 20), (Chunks{shortOne, longOne, shortOne}));
    EXPECT_EQ(VireonTextChunker::splitIntoBestSentences(longOne, tokenizer, 10), (Chunks{longOne}));
}

TEST(VireonTextChunkerTest, ARunOfEndMarksIsOneBoundary) {
    WordTokenizer tokenizer;
    // Budget 0 puts each sentence in its own chunk, which shows the boundaries directly: "?!" and
    // "..." open no extra sentences.
    EXPECT_EQ(VireonTextChunker::splitIntoBestSentences("Really?! Yes... Fine.", tokenizer, 0),
              (Chunks{"Really?!", "Yes...", "Fine."}));
    // Marks inside a word end the sentence there too.
    EXPECT_EQ(VireonTextChunker::splitIntoBestSentences("One.two", tokenizer, 0), (Chunks{"One.", "two."}));
}

TEST(VireonTextChunkerTest, BudgetZeroGivesOneSentencePerChunk) {
    WordTokenizer tokenizer;
    // "Four" has no end mark in the input; its full stop comes from the tidying done before
    // encoding.
    EXPECT_EQ(VireonTextChunker::splitIntoBestSentences("One. Two three. Four", tokenizer, 0),
              (Chunks{"One.", "Two three.", "Four."}));
    EXPECT_EQ(VireonTextChunker::splitIntoBestSentences("One. Two.", tokenizer, -5), (Chunks{"One.", "Two."}));
}

TEST(VireonTextChunkerTest, TheTextIsTidiedBeforeItIsCounted) {
    WordTokenizer tokenizer;
    EXPECT_EQ(VireonTextChunker::splitIntoBestSentences("  hello   world ", tokenizer, 50), (Chunks{"Hello world."}));
    // Blank input gives no chunks at all, not one empty chunk.
    EXPECT_TRUE(VireonTextChunker::splitIntoBestSentences("", tokenizer, 50).empty());
    EXPECT_TRUE(VireonTextChunker::splitIntoBestSentences(" \n\t", tokenizer, 50).empty());
}

TEST(VireonTextChunkerTest, ChunkNormalisesFirst) {
    WordTokenizer tokenizer;
    EXPECT_EQ(VireonTextChunker::chunk("It costs $5 (cash). Call 0800 123", tokenizer, 0),
              (Chunks{"It costs 5 dollars, cash.", "Call zero eight zero zero, one two three."}));
    // The first text the tokenizer sees is the whole normalised text, so the end marks have to be
    // encoded after it for this to hold.
    EXPECT_EQ(tokenizer.encoded.front(), "It costs 5 dollars, cash. Call zero eight zero zero, one two three.");
    EXPECT_EQ(VireonTextChunker::maxTokensPerChunk, 50);
}

// The word-start id in front of the end marks' own encoding is no end mark:
// taking it for one would make the text's leading id a sentence of its own.
TEST(VireonTextChunkerTest, TheLeadingIdOfTheEndMarksIsNotAnEndMark) {
    WordTokenizer tokenizer;
    tokenizer.leadingWordStart = true;
    // The ids are 4, One, 1, Two, 1: three for the first sentence and two for the second. Five ids
    // exceed a budget of 4 and meet a budget of 5 exactly.
    EXPECT_EQ(VireonTextChunker::splitIntoBestSentences("One. Two.", tokenizer, 4), (Chunks{"One.", "Two."}));
    EXPECT_EQ(VireonTextChunker::splitIntoBestSentences("One. Two.", tokenizer, 5), (Chunks{"One. Two."}));
}

TEST(VireonTextChunkerTest, TokenizerErrorsReachTheCaller) {
    WordTokenizer failingText;
    // The capital B matters: the text is capitalised before it reaches encode, so "boom" would not
    // match.
    failingText.failOnEncoding = "Boom";
    EXPECT_THROW(VireonTextChunker::chunk("boom goes the text.", failingText, 50), std::runtime_error);

    WordTokenizer failingMarks;
    // "Fine" is tidied to "Fine." and holds no "...", so this failure has to come from encoding
    // the end marks.
    failingMarks.failOnEncoding = "...";
    EXPECT_THROW(VireonTextChunker::splitIntoBestSentences("Fine", failingMarks, 50), std::runtime_error);

    WordTokenizer failingDecoding;
    failingDecoding.failOnDecoding = true;
    // Catching by hand allows a check of the message, which shows that the error thrown by decode
    // arrives unchanged.
    try {
        VireonTextChunker::splitIntoBestSentences("One. Two.", failingDecoding, 50);
        FAIL() << "the decoding error was swallowed";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "cannot decode");
    }
}

} // namespace
} // namespace korvane
