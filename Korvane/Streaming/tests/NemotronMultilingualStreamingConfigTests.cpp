/*
 * Pins how the multilingual streaming configuration is read from a metadata.json: which defaults
 * apply, which values are derived from others, and which input is refused. The tests write JSON
 * text into a temporary folder and construct the configuration from that path, so file reading and
 * parsing are exercised too. Values of a wrong type mostly fall back silently, while numbers too
 * large for later use are errors; the language lookup is tested on a configuration filled in
 * memory.
 */
#include "Korvane/ASR/ASRError.h"
#include "Korvane/Streaming/NemotronMultilingualStreamingConfig.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/JsonCodingError.h"
#include "platform/foundation/PosixError.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using korvane::ASRError;
using korvane::NemotronMultilingualStreamingConfig;
using platform::testing::TemporaryDirectory;

namespace {

// Each call overwrites the same file, so one folder serves many readings within a test.
NemotronMultilingualStreamingConfig read(const TemporaryDirectory& tmp, const std::string& json) {
    const auto path = tmp.path() / "metadata.json";
    platform::foundation::writeFileAtomically(json, path);
    return NemotronMultilingualStreamingConfig(path);
}

// Only ASRError becomes text; any other exception escapes and fails the test. The fallback text
// matches none of the expected messages, so a reading that wrongly succeeds shows up in the
// comparison.
std::string failureOf(const TemporaryDirectory& tmp, const std::string& json) {
    try {
        read(tmp, json);
    } catch (const ASRError& error) {
        return error.what();
    }
    return "no failure";
}

TEST(NemotronMultilingualStreamingConfigTest, EmptyObjectGivesTheDefaults) {
    TemporaryDirectory tmp;
    const NemotronMultilingualStreamingConfig config = read(tmp, "{}");
    // Reading an empty object must equal default construction, so the two sets of defaults cannot
    // drift apart. The numbers below then fix the values themselves: 17920 samples are 112 mel
    // frames of 160, and 121 is 112 plus 9.
    EXPECT_EQ(config, NemotronMultilingualStreamingConfig());
    EXPECT_EQ(config.chunkMs, 1120);
    EXPECT_EQ(config.totalMelFrames, 121);
    EXPECT_EQ(config.chunkSamples(), 17920);
    EXPECT_EQ(config.blankIdx, 13087);
    EXPECT_EQ(config.cacheChannelShape, (std::vector<std::int64_t>{1, 24, 56, 1024}));
    EXPECT_EQ(config.promptDictionary.size(), 1u);
    EXPECT_EQ(config.promptDictionary.at("auto"), 101);
    EXPECT_TRUE(config.langTagTokenIds.empty());

    // The values are passed by position, so the checks pick members from different places in the
    // list to catch a shifted argument.
    const NemotronMultilingualStreamingConfig memberwise(8000, 80, 56, 560, 4, 60, 100, 99, 512, 320, 1, {1, 2, 3, 4},
                                                         {5, 6, 7, 8}, 4, 3, {{"en", 1}}, {7, 8});
    EXPECT_EQ(memberwise.chunkMelFrames, 56);
    EXPECT_EQ(memberwise.blankIdx, 99);
    EXPECT_EQ(memberwise.cacheTimeShape, (std::vector<std::int64_t>{5, 6, 7, 8}));
    EXPECT_EQ(memberwise.langTagTokenIds, (std::set<std::int64_t>{7, 8}));
    EXPECT_EQ(memberwise.chunkSamples(), 8960);
}

TEST(NemotronMultilingualStreamingConfigTest, MembersAndTheirFallbacks) {
    TemporaryDirectory tmp;
    {
        // chunk_ms and total_mel_frames follow chunk_mel_frames; the total
        // adds a fixed 9 whatever pre_encode_cache says.
        const auto config = read(tmp, R"({"chunk_mel_frames": 56})");
        // 560 is 56 times 10 and 65 is 56 plus 9. Adding the cache of 12 instead would give 68.
        EXPECT_EQ(config.chunkMs, 560);
        EXPECT_EQ(config.totalMelFrames, 65);
        EXPECT_EQ(config.chunkSamples(), 8960);
        EXPECT_EQ(read(tmp, R"({"chunk_mel_frames": 56, "pre_encode_cache": 12})").totalMelFrames, 65);
    }
    // Without a blank_idx the vocabulary size serves as the blank. An explicit 0 wins over it, so
    // zero must not be taken for absent.
    EXPECT_EQ(read(tmp, R"({"vocab_size": 4096})").blankIdx, 4096);
    EXPECT_EQ(read(tmp, R"({"vocab_size": 4096, "blank_idx": 0})").blankIdx, 0);
    // A wrong type counts as absent, for the blank and for the vocabulary size alike, which leaves
    // the default.
    EXPECT_EQ(read(tmp, R"({"blank_idx": "x"})").blankIdx, 13087);
    EXPECT_EQ(read(tmp, R"({"vocab_size": "4096"})").blankIdx, 13087);
    // A fraction is not an integer; a whole number written with ".0" is.
    EXPECT_EQ(read(tmp, R"({"chunk_mel_frames": 112.5})").chunkMelFrames, 112);
    EXPECT_EQ(read(tmp, R"({"chunk_mel_frames": 56.0})").chunkMelFrames, 56);
    // One string among the numbers discards the whole shape in favour of the default, and a bad
    // time shape does not affect its neighbour. The three-element channel shape below is accepted,
    // so the length is not checked.
    EXPECT_EQ(read(tmp, R"({"cache_time_shape": [1, "24", 1024, 8], "cache_channel_shape": [1, 2, 3]})").cacheTimeShape,
              (std::vector<std::int64_t>{1, 24, 1024, 8}));
    EXPECT_EQ(read(tmp, R"({"cache_channel_shape": [1, 2, 3]})").cacheChannelShape,
              (std::vector<std::int64_t>{1, 2, 3}));

    // Covers several rules at once: 2.0 and 8.0 count as integers, the repeated 7 collapses in the
    // set, a default prompt of 0 is kept, and an unknown key is ignored.
    const auto prompts =
        read(tmp, R"({"prompt_dictionary": {"en": 1, "de": 2.0}, "default_prompt_id": 0, "num_prompts": 3,
                     "lang_tag_token_ids": [7, 9, 7, 8.0], "encoder_dim": 512, "unknown": true})");
    EXPECT_EQ(prompts.promptDictionary, (std::map<std::string, std::int64_t, std::less<>>{{"en", 1}, {"de", 2}}));
    EXPECT_EQ(prompts.defaultPromptId, 0);
    EXPECT_EQ(prompts.numPrompts, 3);
    EXPECT_EQ(prompts.langTagTokenIds, (std::set<std::int64_t>{7, 8, 9}));
    EXPECT_EQ(prompts.encoderDim, 512);
    // One value of the wrong type drops the whole table or list.
    EXPECT_EQ(read(tmp, R"({"prompt_dictionary": {"en": 1, "de": "2"}})").promptDictionary.size(), 1u);
    EXPECT_TRUE(read(tmp, R"({"lang_tag_token_ids": [7, null]})").langTagTokenIds.empty());
}

TEST(NemotronMultilingualStreamingConfigTest, RefusesFilesItCannotUse) {
    TemporaryDirectory tmp;
    // Well-formed JSON that is not an object gives the recognizer's own error. Broken JSON and a
    // missing file keep the exception types of the parser and the file layer.
    EXPECT_EQ(failureOf(tmp, "[1, 2]"), "ASR processing failed: Invalid multilingual metadata.json format");
    EXPECT_EQ(failureOf(tmp, "\"text\""), "ASR processing failed: Invalid multilingual metadata.json format");
    EXPECT_THROW(read(tmp, "{\"chunk_mel_frames\": "), platform::foundation::JsonDecodingError);
    EXPECT_THROW(NemotronMultilingualStreamingConfig(tmp.path() / "missing.json"), platform::foundation::PosixError);

    // Values the recognizer could not use without overflowing or wrapping.
    struct Case {
        const char* json;
        const char* member;
    };
    // The frame count is bounded by its product with 160: 57646075230342349 * 160 exceeds the
    // 64-bit maximum by 33, while one frame fewer fits. The ids must fit 32 bits; cut down to that
    // size, 4294967296 would become 0 and 4294967303 would become 7, a plausible but wrong id. A
    // bad vocab_size is reported as blank_idx, since it is used as the blank.
    for (const Case& c : std::vector<Case>{
             {R"({"chunk_mel_frames": 57646075230342349})", "chunk_mel_frames"},
             {R"({"chunk_mel_frames": -57646075230342349})", "chunk_mel_frames"},
             {R"({"blank_idx": 2147483648})", "blank_idx"},
             {R"({"vocab_size": 4294967296})", "blank_idx"},
             {R"({"default_prompt_id": -2147483649})", "default_prompt_id"},
             {R"({"prompt_dictionary": {"en": 1, "de": 3000000000}})", "prompt_dictionary"},
             {R"({"lang_tag_token_ids": [7, 4294967303]})", "lang_tag_token_ids"},
         }) {
        const std::string failure = failureOf(tmp, c.json);
        EXPECT_NE(failure.find(c.member), std::string::npos) << c.json << ": " << failure;
        // Searching backwards from position 0 can only match at the start, so this checks the
        // prefix.
        EXPECT_EQ(failure.rfind("ASR processing failed: ", 0), 0u) << failure;
    }
    // The edges that still fit are read.
    EXPECT_EQ(read(tmp, R"({"chunk_mel_frames": 57646075230342348})").chunkSamples(), 57646075230342348 * 160);
    EXPECT_EQ(read(tmp, R"({"blank_idx": -2147483648})").blankIdx, -2147483648LL);
}

TEST(NemotronMultilingualStreamingConfigTest, PromptIdForLanguage) {
    NemotronMultilingualStreamingConfig config;
    config.promptDictionary = {{"auto", 101}, {"en", 1}, {"pt-BR", 7}};
    config.defaultPromptId = 101;
    struct Case {
        std::optional<std::string_view> language;
        std::int64_t prompt;
    };
    // Case and the choice of "_" or "-" do not matter, so "pt_br" finds "pt-BR". A region without
    // an entry falls back to its language: "en_US" gives the prompt of "en". Empty parts are
    // skipped, which makes "-en" and "en-" work and leaves "-" with the default.
    for (const Case& c : std::vector<Case>{
             {std::nullopt, 101},
             {"", 101},
             {"en", 1},
             {"EN", 1},
             {"en_US", 1},
             {"pt_br", 7},
             {"pt-br", 7},
             {"PT_br", 7},
             {"DE-at", 101},
             {"fr", 101},
             {"-en", 1},
             {"en-", 1},
             {"-", 101},
         })
        EXPECT_EQ(config.promptId(c.language), c.prompt) << (c.language ? *c.language : "(none)");

    // A default that differs from every entry tells a real match from the fallback: "DE-at" now
    // reaches "de", and "auto", no longer in the table, gets 0.
    config.promptDictionary = {{"de", 4}};
    config.defaultPromptId = 0;
    EXPECT_EQ(config.promptId("DE-at"), 4);
    EXPECT_EQ(config.promptId("auto"), 0);
}

} // namespace
