#include "Korvane/ASR/SenseVoice/SenseVoiceManager.h"

#include "Korvane/ASR/SenseVoice/SenseVoiceConfig.h"
#include "SenseVoiceModelStandIns.h"
#include "platform/coreml/MLModel.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using platform::testing::TemporaryDirectory;
using testing::SpeechShapes;

// Ids 1 … 4 and 7 are tags; 5, 6, 8 and 9 text pieces.
constexpr std::string_view vocabulary = R"(["<blank>", "<|en|>", "<|zh|>", "<|NEUTRAL|>", "<|Speech|>", "▁a", "b",
    "<|withitn|>", "▁c", "▁▁▁d"])";
constexpr std::int64_t vocabularySize = 10;

// A negative id leaves the row all zero; such a tie decodes to the blank at id 0. Any other id
// must be below vocabularySize, as it is not checked.
std::vector<float> oneHot(std::int64_t id, float value = 1) {
    std::vector<float> row(vocabularySize, 0);
    if (id >= 0) row[static_cast<std::size_t>(id)] = value;
    return row;
}

// Tag frames reading NEUTRAL, en, Speech and withitn.
const std::vector<std::vector<float>> taggedQuery = {{0, 2, 1, 3, 0, 0, 0, 0, 0, 0}, oneHot(1), oneHot(4), oneHot(7)};
// Tag frames that decode to blanks.
const std::vector<std::vector<float>> silentQuery(4, oneHot(-1));

// Each test gets its own folder, so a bundle replaced in one test cannot reach another.
class SenseVoiceManagerTest : public ::testing::Test {
protected:
    // A second call within a test overwrites the models in the same folder; the files must be in
    // place before load reads them.
    SenseVoiceManager manager(const std::vector<std::vector<float>>& queryRows, const SpeechShapes& shapes = {}) {
        writeFolder(queryRows, shapes);
        return SenseVoiceManager(SenseVoiceModels::load(tmp.path()), SenseVoiceConfig::defaultLanguage,
                                 SenseVoiceConfig::defaultTextNorm);
    }
    void writeFolder(const std::vector<std::vector<float>>& queryRows, const SpeechShapes& shapes = {}) {
        testing::writeSenseVoicePreprocessor(tmp.path());
        testing::writeSenseVoiceEncoder(tmp.path(), queryRows, "SenseVoiceSmall", shapes);
        testing::writeSenseVoiceVocabulary(tmp.path(), vocabulary);
    }

    TemporaryDirectory tmp;
};

// Follows one utterance through decoding, tag separation and scoring. In the first query row
// NEUTRAL wins with 3, while en and zh hold 2 and 1 and supply the language scores.
TEST_F(SenseVoiceManagerTest, SeparatesTagsFromTextAndScoresThem) {
    auto recognizer = manager(taggedQuery);
    // Repeats across a blank are two tokens; the inner spaces of a piece stay.
    const auto result = recognizer.transcribeDetailed(testing::senseVoiceAudio({5, 5, 0, 5, 6, -1, 8, 9}));
    // The second 5 is a repeat and drops out, the blank lets the next 5 count again, and -1 is
    // another blank. Tokens 5, 5, 6, 8, 9 join to "▁a▁ab▁c▁▁▁d", and the leading space is trimmed.
    EXPECT_EQ(result.text, "a ab c   d");
    EXPECT_EQ(result.tags, (std::vector<std::string>{"NEUTRAL", "en", "Speech", "withitn"}));
    // The first tag is no language code; the later "en" is.
    EXPECT_EQ(result.language, "en");

    // "withitn" is lower-case too but is no language, so two entries remain.
    ASSERT_EQ(result.scores.language.size(), 2u);
    EXPECT_EQ(result.scores.language[0].tag, "en");
    // Softmax over 2 and 1 alone gives about 0.731; the 3 of NEUTRAL in the same row takes no
    // part.
    EXPECT_NEAR(result.scores.language[0].probability, std::exp(2.0f) / (std::exp(2.0f) + std::exp(1.0f)), 1e-6);
    EXPECT_EQ(result.scores.language[1].tag, "zh");
    // The vocabulary holds a single emotion and a single event, so each gets exactly 1 whatever
    // its logit, and exact comparison works.
    EXPECT_EQ(result.emotion(), (SenseVoiceTagScore{"NEUTRAL", 1.0f}));
    EXPECT_EQ(result.event(), (SenseVoiceTagScore{"Speech", 1.0f}));
    // Two adjacent 8s merge into one piece, and the four tags in front leave no trace in the plain
    // text.
    EXPECT_EQ(recognizer.transcribe(testing::senseVoiceAudio({8, 8})), "c");
}

TEST_F(SenseVoiceManagerTest, TextWithoutTagsHasNoLanguage) {
    auto recognizer = manager(silentQuery);
    const auto result = recognizer.transcribeDetailed(testing::senseVoiceAudio({-1, 6, 5}));
    EXPECT_EQ(result.text, "b a");
    EXPECT_TRUE(result.tags.empty());
    EXPECT_FALSE(result.language.has_value());
    // The silent tag frames still hold logits, so the tags are scored.
    ASSERT_EQ(result.scores.language.size(), 2u);
    // All logits are zero, so en and zh share the probability equally; the tie keeps id order,
    // which puts en first.
    EXPECT_EQ(result.scores.language[0], (SenseVoiceTagScore{"en", 0.5f}));
}

TEST_F(SenseVoiceManagerTest, FrameCountsComeFromTheEncodersSpeechShapes) {
    // The counts are given unsorted and with 256 twice; the manager reports them rising and
    // without the repeat.
    auto enumerated = manager(silentQuery, {SpeechShapes::Kind::enumerated, {1800, 256, 256}});
    EXPECT_EQ(enumerated.encoderFrameCounts(), (std::vector<std::int64_t>{256, 1800}));
    // 300 frames fit only the larger shape; the last frame's token shows
    // that none was cut.
    std::vector<std::int64_t> ids(300, -1);
    // Frame 300 lies beyond the 256 shape, so its "▁c" would be lost if the smaller shape were
    // chosen.
    ids.back() = 8;
    EXPECT_EQ(enumerated.transcribe(testing::senseVoiceAudio(ids)), "c");

    const std::vector<std::int64_t> defaults{128, 256, 512, 1024, 1800};
    // A range lists no separate counts, so the default buckets apply; a fixed shape, checked last,
    // yields just its own count.
    EXPECT_EQ(manager(silentQuery, {SpeechShapes::Kind::ranged, {}}).encoderFrameCounts(), defaults);
    EXPECT_EQ(manager(silentQuery).encoderFrameCounts(), defaults);
    EXPECT_EQ(manager(silentQuery, {SpeechShapes::Kind::fixed, {512}}).encoderFrameCounts(),
              (std::vector<std::int64_t>{512}));

    // An encoder without a "speech" input.
    const std::string program = "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [1, 4]> x) {\n"
                                "            tensor<fp32, [1, 4]> y = relu(x = x)[name = string(\"y\")];\n"
                                "        } -> (y);\n}\n";
    const platform::coreml::MLModel other(
        platform::coreml::testing::TestBundleWriter(program).write(tmp.path(), "Other"));
    // Called on the model directly, because this program has neither the inputs nor the output a
    // transcription needs.
    EXPECT_EQ(SenseVoiceManager::acceptedFrameCounts(other), defaults);
}

TEST_F(SenseVoiceManagerTest, AudioBeyondTheLargestFrameCountIsCutWithOneWarning) {
    // Frames alternate a token and a blank; past frame 1800 another token.
    std::vector<std::int64_t> ids(2000, 6);
    // Even frames hold "▁a" and odd ones a blank, which keeps the repeats apart: 1800 frames give
    // 900 pieces. The last 200 frames stay at 6, so a single "b" in the text would show that the
    // cut came too late.
    for (std::size_t f = 0; f < 1800; ++f) ids[f] = f % 2 == 0 ? 5 : 0;
    writeFolder(silentQuery);
    std::string text;
    const auto capture = platform::log::testing::captureJournal([&] {
        SenseVoiceManager recognizer(SenseVoiceModels::load(tmp.path()), 0, 15);
        const std::string result = recognizer.transcribe(testing::senseVoiceAudio(ids));
        if (std::count(result.begin(), result.end(), 'a') != 900 || result.find('b') != std::string::npos) ::_exit(3);
    });
    if (!capture) GTEST_SKIP() << "no private journal";
    std::vector<std::string> warnings;
    // Entries of other categories are left out, so the exact comparison below proves one warning
    // from the manager and no second one.
    for (auto entry : capture->entries)
        if (entry["LOG_CATEGORY"] == "SenseVoiceManager") warnings.push_back(entry["MESSAGE"]);
    EXPECT_EQ(warnings, (std::vector<std::string>{"Audio exceeds max length; truncating 2000 → 1800 frames"}));
    EXPECT_NE(capture->standardError.find("truncating 2000 → 1800 frames"), std::string::npos);
}

TEST_F(SenseVoiceManagerTest, FewerThanThreeLogitRowsGiveEmptyScores) {
    // "ctc_logits" of only the first two speech frames.
    const std::string program =
        "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [1, ?, 560]> speech, tensor<int32, [1]> speech_lengths, "
        "tensor<int32, [1]> language, tensor<int32, [1]> textnorm) " +
        testing::speechShapeAttribute({}) +
        " {\n"
        "            tensor<fp32, [1, 2, 10]> ctc_logits = slice_by_index(begin = tensor<int32, [3]>([0, 0, 0]), "
        "end = tensor<int32, [3]>([1, 2, 10]), x = speech)[name = string(\"ctc_logits\")];\n"
        "        } -> (ctc_logits);\n}\n";
    // The encoder is written by hand here because the shared one always puts four query rows in
    // front of the speech.
    testing::writeSenseVoicePreprocessor(tmp.path());
    platform::coreml::testing::TestBundleWriter(program).write(tmp.path(), "SenseVoiceSmall");
    testing::writeSenseVoiceVocabulary(tmp.path(), vocabulary);
    SenseVoiceManager recognizer(SenseVoiceModels::load(tmp.path()), 0, 15);
    const auto result = recognizer.transcribeDetailed(testing::senseVoiceAudio({1, 5, 6}));
    // The two rows are speech frames 0 and 1 with ids 1 and 5, so "en" becomes a tag and "a" the
    // text; the 6 of the third frame never reaches the output.
    EXPECT_EQ(result.text, "a");
    EXPECT_EQ(result.tags, (std::vector<std::string>{"en"}));
    EXPECT_EQ(result.language, "en");
    // Decoding still works on two rows, but scoring needs three, so all lists stay empty although
    // "en" was recognised.
    EXPECT_EQ(result.scores, SenseVoiceTagScores::empty);
}

TEST_F(SenseVoiceManagerTest, MissingOutputsAreProcessingFailures) {
    writeFolder(silentQuery);
    const std::string program =
        "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [1, ?]> waveform) {\n"
        "            tensor<fp32, [1, ?]> other = relu(x = waveform)[name = string(\"other\")];\n"
        "        } -> (other);\n}\n";
    // The regular bundle goes first so that nothing of it is left beside the replacement.
    fs::remove_all(tmp / "SenseVoicePreprocessor.mlmodelc");
    platform::coreml::testing::TestBundleWriter(program).write(tmp.path(), "SenseVoicePreprocessor");
    // Stands outside the try block: loading has to accept the bundle, and the wrong output name
    // may only show up during transcription.
    SenseVoiceManager recognizer(SenseVoiceModels::load(tmp.path()), 0, 15);
    try {
        recognizer.transcribe(testing::senseVoiceAudio({5}));
        // Without this line a call that returns normally would let the test pass.
        ADD_FAILURE() << "no failure";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: SenseVoice preprocessor produced no `features`");
    }
}

// Features of another width would be copied past their end into the
// encoder's input.
TEST_F(SenseVoiceManagerTest, FeaturesOfAnotherWidthAreRefused) {
    writeFolder(silentQuery);
    const std::string program = "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [1, ?]> waveform) {\n"
                                "            tensor<fp32, [1, ?, 280]> features = reshape(shape = tensor<int32, "
                                "[3]>([1, -1, 280]), x = waveform)[name = string(\"features\")];\n"
                                "        } -> (features);\n}\n";
    fs::remove_all(tmp / "SenseVoicePreprocessor.mlmodelc");
    platform::coreml::testing::TestBundleWriter(program).write(tmp.path(), "SenseVoicePreprocessor");
    SenseVoiceManager recognizer(SenseVoiceModels::load(tmp.path()), 0, 15);
    try {
        // Two frames are 1120 samples, which this preprocessor cuts into four rows of 280 where
        // the encoder expects 560 features a row. The output has the right name, so only the shape
        // check can stop it.
        recognizer.transcribe(testing::senseVoiceAudio({5, 6}));
        ADD_FAILURE() << "no failure";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: SenseVoice preprocessor `features` has an unexpected shape");
    }
}

} // namespace
} // namespace korvane
