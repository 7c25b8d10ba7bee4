// The English grapheme-to-phoneme model against tiny scripted bundles (see
// G2PModelBundles.h).

#include "Korvane/TTS/G2P/G2PModel.h"
#include "Korvane/TTS/Shared/TtsCacheDirectory.h"
#include "Korvane/TTS/tests/G2PModelBundles.h"
#include "Korvane/tests/StandardStreamCapture.h"
#include "Korvane/tests/TinyModelBundles.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace korvane {
namespace {

using korvane::testing::writeG2PDecoder;
using korvane::testing::writeG2PEncoder;
using korvane::testing::writeText;
using platform::testing::ScopedEnvironment;
using platform::testing::TemporaryDirectory;
using Phonemes = std::optional<std::vector<std::string>>;

// Width of a row of decoder logits. The usable ids in the vocabulary below run from 0 to 7, so the
// scripted decoder can choose any of them.
constexpr int tinyVocabularySize = 8;

// The odd entries are traps. "ab" and "" map to 7, which would show up in the input ids if
// anything but single characters were looked up. 4294967297 is 2^32 + 1 and would become 1 if cut
// to 32 bits; the phoneme key 4294967300 would become 4 and replace "æ" with "WRONG". "x1" is not
// a number, and id 7 has no phoneme.
const char* const vocabularyJson = R"({
  "grapheme_to_id": {"a": 4, "b": 5, "\u00e9": 6, "ab": 7, "": 7, "c": 4294967297},
  "id_to_phoneme": {"0": "Z", "3": "U", "4": "æ", "5": "b", "6": "k", "x1": "X", "4294967300": "WRONG"},
  "bos_token_id": 1, "eos_token_id": 2, "unk_token_id": 3, "extra": true
})";

// `next` maps the last decoded id to the one the decoder picks after it, so {{1, 5}, {5, 2}}
// starts at 1, emits 5 and ends at 2. The files go into the "kokoro" subfolder, while the tests
// hand G2PModel its parent.
void writeModelFolder(const std::filesystem::path& models, const std::map<int, int>& next) {
    const auto folder = models / "kokoro";
    writeText(folder / "g2p_vocab.json", vocabularyJson);
    writeG2PEncoder(folder);
    writeG2PDecoder(folder, next, tinyVocabularySize);
}

// Gives each test a home and a models folder of its own. `environment` is declared last, so it is
// destroyed first, while the folder that HOME names still exists.
class G2PModelTest : public ::testing::Test {
protected:
    G2PModelTest() {
        environment.set("HOME", home.path().string());
        // With CI set, a failed load makes phonemize return nullopt instead of throwing, so a
        // value inherited from the build machine would break the tests that expect an error.
        environment.unset("CI");
    }
    TemporaryDirectory home;
    TemporaryDirectory models;
    ScopedEnvironment environment;
};

TEST_F(G2PModelTest, EncodesCharactersWithTheVocabularyAndUnknownIds) {
    writeModelFolder(models.path(), {{1, 2}});
    G2PModel model(models.path());
    EXPECT_TRUE(model.inputIds("ab").empty()); // nothing loaded yet
    model.ensureModelsAvailable();
    // The start id 1 and the end id 2 frame even an empty text.
    EXPECT_EQ(model.inputIds(""), (std::vector<std::int32_t>{1, 2}));
    // One id per character: 4 and 5, not the 7 stored for "ab".
    EXPECT_EQ(model.inputIds("ab"), (std::vector<std::int32_t>{1, 4, 5, 2}));
    EXPECT_EQ(model.inputIds("?!"), (std::vector<std::int32_t>{1, 3, 3, 2}));
    // A decomposed "é" is the same character; an id past 32 bits is no id.
    EXPECT_EQ(model.inputIds("e\u0301c"), (std::vector<std::int32_t>{1, 6, 3, 2}));
}

TEST_F(G2PModelTest, DecodesGreedilyAndKeepsOnlyPhonemeIds) {
    // Start, æ, an id without phoneme, 0, unknown, k, end.
    writeModelFolder(models.path(), {{1, 4}, {4, 7}, {0, 3}, {3, 6}, {6, 2}});
    G2PModel model(models.path());
    // The chain is 1, 4, 7, 0, 3, 6, 2. Ids 0 and 3 do have entries, "Z" and "U", yet must not
    // reach the result, and 7 has none, which leaves "æ" and "k". The empty text gives the same
    // phonemes because the script depends on the decoded ids and not on the word.
    EXPECT_EQ(model.phonemize("word"), (Phonemes{{"æ", "k"}}));
    EXPECT_EQ(model.phonemize(""), (Phonemes{{"æ", "k"}}));
}

TEST_F(G2PModelTest, AnEndFirstGivesNothingAndEndlessDecodingStopsAt64) {
    TemporaryDirectory other;
    // Here 1 leads straight to the end id, and the result must be nullopt rather than an empty
    // list. In the other folder 5 follows itself, the end id never comes, and only the length
    // limit stops the loop.
    writeModelFolder(models.path(), {{1, 2}});
    writeModelFolder(other.path(), {{1, 5}, {5, 5}});
    G2PModel ending(models.path());
    EXPECT_EQ(ending.phonemize("ab"), std::nullopt);
    G2PModel endless(other.path());
    EXPECT_EQ(endless.phonemize("ab"), (Phonemes{std::vector<std::string>(64, "b")}));
}

TEST_F(G2PModelTest, LogitsWithoutTheLastDecodedPositionAreADecoderFailure) {
    // Decoders that choose "b" wherever they are read, but whose logits do
    // not hold [0, L−1, ·] for the L ids given: one position whatever the
    // input, or a rank-4 output. Read blindly, the last row would pass for
    // the scores of the last position.
    const std::string v = std::to_string(tinyVocabularySize);
    // Everything up to the body is common to both cases: the four decoder inputs and a constant
    // `row` that the bodies pass on as the logits without looking at the inputs.
    const std::string signature =
        "program(1.3)\n{\n    func main<ios18>(tensor<int32, [1, ?]> decoder_input_ids, tensor<fp32, [1, ?]> "
        "encoder_hidden_states, tensor<int32, [1, ?]> position_ids, tensor<fp32, [1, ?, ?]> causal_mask) {\n"
        "            tensor<fp32, [1, 1, " +
        v + "]> row = const()[name = string(\"row\"), val = {{row}}];\n";
    struct Case {
        const char* name;
        std::string body;
    };
    // The first body yields one position for any input. That is enough while a single id is given,
    // so this case can only fail once there are two. The second body reshapes the same eight
    // numbers to [1, 1, 1, 8], which has the right count but the wrong rank.
    for (const Case& c : std::vector<Case>{
             {"one position",
              "            tensor<fp32, [1, 1, " + v + "]> logits = identity(x = row)[name = string(\"logits\")];\n"},
             {"rank 4", "            tensor<int32, [4]> shape = const()[name = string(\"shape\"), val = "
                        "tensor<int32, [4]>([1, 1, 1, " +
                            v + "])];\n            tensor<fp32, [1, 1, 1, " + v +
                            "]> logits = reshape(shape = shape, x = row)[name = string(\"logits\")];\n"},
         }) {
        // A new folder for each case, with a valid vocabulary and encoder, so that the decoder is
        // the only part that can fail.
        TemporaryDirectory folder;
        writeText(folder.path() / "kokoro" / "g2p_vocab.json", vocabularyJson);
        writeG2PEncoder(folder.path() / "kokoro");
        std::vector<double> row(tinyVocabularySize, 0.0);
        // Id 5 gets the highest score, so a decoder loop that accepted these logits would produce
        // "b" and end in the ADD_FAILURE below.
        row[5] = 1.0;
        platform::coreml::testing::TestBundleWriter(signature + c.body + "        } -> (logits);\n}\n")
            .addWeight("row", platform::coreml::testing::WeightDataType::fp32, {1, 1, tinyVocabularySize}, row)
            .write(folder.path() / "kokoro", "G2PDecoder");
        G2PModel model(folder.path());
        try {
            const Phonemes phonemes = model.phonemize("ab");
            ADD_FAILURE() << c.name << ": decoded " << (phonemes ? phonemes->size() : 0) << " phonemes";
        } catch (const G2PModel::G2PModelError& error) {
            EXPECT_EQ(error.kind(), G2PModel::G2PModelError::Kind::decoderPredictionFailed) << c.name;
            EXPECT_EQ(error.localizedDescription(), "G2P decoder prediction failed.") << c.name;
        }
    }
}

TEST_F(G2PModelTest, AMissingFolderThrowsUnlessInCIAndALaterCallLoads) {
    // The same model object goes through all three stages, which shows that a failed load is not
    // remembered: it throws, then returns nullopt under CI, then loads once the files exist.
    G2PModel model(models.path());
    const auto vocabulary = models / "kokoro" / "g2p_vocab.json";
    try {
        (void)model.phonemize("hello");
        ADD_FAILURE() << "loaded without files";
    } catch (const G2PModel::G2PModelError& error) {
        // The bundles are missing as well, but the vocabulary is the first file to be reported.
        EXPECT_EQ(error.kind(), G2PModel::G2PModelError::Kind::vocabLoadFailed);
        EXPECT_EQ(error.localizedDescription(),
                  "Failed to load G2P g2p_vocab.json: g2p_vocab.json not found at " + vocabulary.string());
    }

    // An empty value counts too: what matters is that CI is present, not what it holds.
    environment.set("CI", "");
    testing::StandardStreamCapture capture(STDERR_FILENO);
    EXPECT_EQ(model.phonemize("hello"), std::nullopt);
    EXPECT_NE(capture.finish().find("G2P unavailable in CI, returning nil for word: hello"), std::string::npos);

    // CI is still set here, so the load has to be tried again before the nullopt fallback is
    // considered.
    writeModelFolder(models.path(), {{1, 5}, {5, 2}});
    EXPECT_EQ(model.phonemize("hello"), (Phonemes{{"b"}}));
}

TEST_F(G2PModelTest, MissingBundlesAndMalformedVocabulariesFailTheLoad) {
    const auto folder = models / "kokoro";
    G2PModel model(models.path());
    // The files are added one at a time, so each attempt gets one step further: first the encoder
    // is missing, then only the decoder.
    writeText(folder / "g2p_vocab.json", vocabularyJson);
    try {
        model.ensureModelsAvailable();
        ADD_FAILURE();
    } catch (const G2PModel::G2PModelError& error) {
        EXPECT_EQ(error.localizedDescription(), "Failed to load G2P CoreML model: G2PEncoder.mlmodelc not found at " +
                                                    (folder / "G2PEncoder.mlmodelc").string());
    }
    writeG2PEncoder(folder);
    try {
        model.ensureModelsAvailable();
        ADD_FAILURE();
    } catch (const G2PModel::G2PModelError& error) {
        EXPECT_EQ(error.kind(), G2PModel::G2PModelError::Kind::modelLoadFailed);
    }
    // In turn: not an object, an id given as a string, a phoneme given as a number, and no phoneme
    // table at all. The decoder is still missing, so getting the vocabulary message also shows
    // that the vocabulary is read before the bundles.
    for (const char* malformed :
         {R"([1, 2])", R"({"grapheme_to_id": {"a": "4"}, "id_to_phoneme": {}})",
          R"({"grapheme_to_id": {"a": 4}, "id_to_phoneme": {"4": 4}})", R"({"grapheme_to_id": {"a": 4}})"}) {
        writeText(folder / "g2p_vocab.json", malformed);
        try {
            model.ensureModelsAvailable();
            ADD_FAILURE() << malformed;
        } catch (const G2PModel::G2PModelError& error) {
            EXPECT_EQ(error.localizedDescription(), "Failed to load G2P g2p_vocab.json: invalid JSON structure");
        }
    }
}

TEST_F(G2PModelTest, TheRegistrySharesOneLiveModelPerCanonicalFolder) {
    // The default folder depends on HOME, which the fixture points at a temporary directory. It is
    // created first so that the symlink below leads to an existing folder.
    const auto defaultModels = TtsCacheDirectory::ensure() / "Models";
    std::filesystem::create_directories(defaultModels);
    const auto link = home / "models-link";
    std::filesystem::create_directory_symlink(defaultModels, link);

    auto first = G2PModel::shared();
    EXPECT_EQ(G2PModel::shared(defaultModels), first);
    EXPECT_EQ(G2PModel::shared(link), first);
    // "x" is never created, so the path has to be resolved without requiring that each part of it
    // exists.
    EXPECT_EQ(G2PModel::shared(defaultModels / "x" / ".."), first);
    EXPECT_EQ(first->kokoroDirectory(), defaultModels / "kokoro");
    auto other = G2PModel::shared(models.path());
    EXPECT_NE(other, first);
    EXPECT_EQ(other->kokoroDirectory(), models / "kokoro");

    // The registry must not own its models. The pointers returned inside the comparisons above are
    // gone by now, so `first` is the last owner and resetting it has to destroy the model.
    std::weak_ptr<G2PModel> released = first;
    first.reset();
    EXPECT_TRUE(released.expired());
    const auto fresh = G2PModel::shared(link);
    ASSERT_NE(fresh, nullptr);
    // The new model was requested through the symlink and is found again under the default folder.
    // `other` was held throughout, so its entry must have survived.
    EXPECT_EQ(G2PModel::shared(), fresh);
    EXPECT_EQ(G2PModel::shared(models.path()), other);
}

} // namespace
} // namespace korvane
