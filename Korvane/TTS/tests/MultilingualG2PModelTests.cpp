// The byte-level grapheme-to-phoneme model against tiny bundles: the
// encoder hands its masked ids on followed by the end id, and a decoder
// either echoes them (so the answer spells the model's own input) or reads
// its choice at each step from a scripted table row by position.

#include "Korvane/TTS/G2P/G2PModel.h"
#include "Korvane/TTS/G2P/MultilingualG2PModel.h"
#include "Korvane/TTS/Shared/TtsCacheDirectory.h"
#include "Korvane/tests/StandardStreamCapture.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using platform::coreml::testing::TestBundleWriter;
using platform::coreml::testing::WeightDataType;
using platform::testing::ScopedEnvironment;
using platform::testing::TemporaryDirectory;
using Phonemes = std::optional<std::vector<std::string>>;

// Room for every byte id and a few ids past them.
constexpr int vocabularySize = 262;
// The size as text, spliced into tensor shapes so that they agree with the tables built from the
// constant.
const std::string v = std::to_string(vocabularySize);

// Multiplying by the mask turns masked-out ids into 0, so a wrong mask would show in the echoed
// answer. Appending 1, the end id, makes n input ids give n + 1 values. They are cast to fp32
// because the decoders declare their hidden states with that type.
void writeEncoder(const std::filesystem::path& folder) {
    TestBundleWriter(R"(program(1.3)
{
    func main<ios18>(tensor<int32, [1, ?]> input_ids, tensor<int32, [1, ?]> attention_mask) {
            tensor<int32, [1, ?]> masked = mul(x = input_ids, y = attention_mask)[name = string("masked")];
            string to_float = const()[name = string("to_float"), val = string("fp32")];
            tensor<fp32, [1, ?]> ids = cast(dtype = to_float, x = masked)[name = string("ids")];
            tensor<fp32, [1, 1]> end = const()[name = string("end"), val = tensor<fp32, [1, 1]>([[0x1p+0]])];
            tensor<fp32, [1, ?]> last_hidden_state = concat(axis = int32(1), values = (ids, end))[name = string("last_hidden_state")];
        } -> (last_hidden_state);
}
)")
        .write(folder, "MultilingualG2PEncoder");
}

// The shared head of the decoder programs, left open so that a caller adds the step that produces
// the logits and the closing braces. The exclusive running sum over ones numbers the given ids 0,
// 1, 2 and so on without looking at their values, which makes every choice depend on position
// alone.
const std::string decoderSignature =
    "    func main<ios18>(tensor<int32, [1, ?]> decoder_input_ids, tensor<fp32, [1, ?]> encoder_hidden_states, "
    "tensor<int32, [1, ?]> encoder_attention_mask) {\n"
    "            tensor<int32, [1, ?]> ones = fill_like(ref_tensor = decoder_input_ids, value = int32(1))[name = "
    "string(\"ones\")];\n"
    "            tensor<int32, [1, ?]> positions = cumsum(axis = int32(1), exclusive = bool(true), x = ones)[name = "
    "string(\"positions\")];\n";

// Step k chooses the encoder's k-th value: the input ids, then the end id.
void writeEchoDecoder(const std::filesystem::path& folder) {
    // Each position picks one encoder value and spreads it into a row with a single 1 at that id,
    // which makes it the largest logit. For encoder values 63, 105, 1 the steps choose 63, then
    // 105, then the end id.
    TestBundleWriter("program(1.3)\n{\n" + decoderSignature +
                     "            tensor<fp32, [1, ?]> echoed = gather_along_axis(axis = int32(1), indices = "
                     "positions, x = encoder_hidden_states)[name = string(\"echoed\")];\n"
                     "            string to_int = const()[name = string(\"to_int\"), val = string(\"int32\")];\n"
                     "            tensor<int32, [1, ?]> chosen = cast(dtype = to_int, x = echoed)[name = "
                     "string(\"chosen\")];\n"
                     "            tensor<fp32, [1, ?, " +
                     v +
                     "]> logits = one_hot(indices = chosen, off_value = fp32(0x0p+0), on_value = fp32(0x1p+0), "
                     "one_hot_vector_size = int32(" +
                     v + "))[name = string(\"logits\")];\n        } -> (logits);\n}\n")
        .write(folder, "MultilingualG2PDecoder");
}

// Step k chooses `script[k - 1]`; steps past the script choose the end id.
void writeScriptedDecoder(const std::filesystem::path& folder, const std::vector<int>& script) {
    // One row for each step the model may take, so that no position falls outside the table. A
    // script longer than this loses its tail.
    constexpr int rows = MultilingualG2PModel::maxDecodeSteps;
    std::vector<double> table(std::size_t(rows * vocabularySize), 0.0);
    for (int row = 0; row < rows; ++row) {
        const int chosen = row < int(script.size()) ? script[std::size_t(row)] : 1;
        // Rows lie one after another: id 100 in row 2 lands at 2 * 262 + 100 = 624.
        table[std::size_t(row * vocabularySize + chosen)] = 1.0;
    }
    const std::string shape = std::to_string(rows) + ", " + v;
    // Gathering whole rows by a [1, n] list of positions gives logits of shape [1, n, 262], one
    // row for each id the decoder was given.
    TestBundleWriter("program(1.3)\n{\n" + decoderSignature + "            tensor<fp32, [" + shape +
                     "]> table = const()[name = string(\"table\"), val = {{table}}];\n"
                     "            tensor<fp32, [1, ?, " +
                     v +
                     "]> logits = gather(axis = int32(0), indices = positions, x = table)[name = "
                     "string(\"logits\")];\n        } -> (logits);\n}\n")
        .addWeight("table", WeightDataType::fp32, {rows, vocabularySize}, table)
        .write(folder, "MultilingualG2PDecoder");
}

// Ids 0 to 2 are reserved, so byte values start at 3: 'a' is 97 and gives 100. The cast to
// unsigned char matters for bytes above 0x7F, which would turn negative where char is signed.
std::vector<int> byteIds(std::string_view text) {
    std::vector<int> ids;
    for (const char byte : text) ids.push_back(static_cast<unsigned char>(byte) + 3);
    return ids;
}

class MultilingualG2PModelTest : public ::testing::Test {
protected:
    // HOME points into a temporary folder, so paths derived from it stay away from the user's own.
    // CI is unset because missing bundles then raise an error instead of giving an empty result,
    // even when the tests themselves run in CI.
    MultilingualG2PModelTest() {
        environment.set("HOME", home.path().string());
        environment.unset("CI");
    }
    std::filesystem::path kokoro() const { return models / "kokoro"; }
    // Writes a new pair of bundles for every script. The word and the language do not affect the
    // answer, since the scripted decoder looks only at positions. The model is a temporary, gone
    // at the end of the return statement and so before the folder it was loaded from.
    Phonemes scripted(const std::vector<int>& script) {
        TemporaryDirectory folder;
        writeEncoder(folder / "kokoro");
        writeScriptedDecoder(folder / "kokoro", script);
        return MultilingualG2PModel(folder.path()).phonemize("mot", MultilingualG2PLanguage::french);
    }
    TemporaryDirectory home;
    TemporaryDirectory models;
    // Declared last and so destroyed first, before the folder that its HOME value names.
    ScopedEnvironment environment;
};

TEST_F(MultilingualG2PModelTest, TheInputIsTheTaggedWordsBytesShiftedPastTheSpecialIds) {
    const auto ids = MultilingualG2PModel::inputIds("été", MultilingualG2PLanguage::french);
    // Counted in bytes, not characters: the tag with its blank takes 7 and été takes 5, as each é
    // is two bytes, which makes 12. ASSERT guards the indexing and the seven-id range below.
    ASSERT_EQ(ids.size(), std::string("<fra>: été").size());
    EXPECT_EQ(ids[0], 63);
    // Each value is the ASCII code plus 3, such as '<' at 60 giving 63 and the blank at 32 giving
    // 35.
    EXPECT_EQ(std::vector<std::int32_t>(ids.begin(), ids.begin() + 7),
              (std::vector<std::int32_t>{63, 105, 117, 100, 65, 61, 35}));
    EXPECT_EQ(ids.back(), 0xA9 + 3); // the last byte of "é", no end id after it

    // Echoed back through real bundles, the blank and the tab vanish while a
    // base letter with its combining tilde stays one entry.
    writeEncoder(kokoro());
    writeEchoDecoder(kokoro());
    MultilingualG2PModel model(models.path());
    // The tag comes back as part of the answer because the echo repeats the complete input, which
    // also shows that the mask covers all of it.
    EXPECT_EQ(model.phonemize("bɔ\u0303 a\tb", MultilingualG2PLanguage::french),
              (Phonemes{{"<", "f", "r", "a", ">", ":", "b", "ɔ\u0303", "a", "b"}}));
    EXPECT_EQ(model.phonemize("x", MultilingualG2PLanguage::brazilianPortuguese),
              (Phonemes{{"<", "p", "o", "r", "-", "b", "z", ">", ":", "x"}}));
}

// The chosen ids become bytes, the bytes become text, and the text is split into characters. An
// answer without bytes or with invalid UTF-8 gives nullopt, while one made only of blanks is valid
// and gives an empty list.
TEST_F(MultilingualG2PModelTest, DecodesScriptedBytesAndDropsIdsThatAreNoBytes) {
    struct Case {
        const char* name;
        std::vector<int> script;
        Phonemes expected;
    };
    // The highest byte id is 0xFF + 3 = 258, so 259 and 261 stand for no byte, just like 0 and 2.
    // They are skipped without ending the decoding, and the bytes on either side of them survive.
    // The newline is kept, unlike a blank or a tab.
    std::vector<int> specials{0, 'b' + 3, 2, 259, 261};
    for (const int id : byteIds("ʁ\n")) specials.push_back(id);
    // Fills every step but the last with a, so that the first half of a two-byte character lands
    // exactly on the limit. The whole answer is then given up, including the valid letters before
    // it.
    std::vector<int> cut(MultilingualG2PModel::maxDecodeSteps - 1, 'a' + 3);
    cut.push_back(0xC3 + 3); // the first byte of "é", then the step limit
    const std::vector<Case> cases = {
        {"end first", {1}, std::nullopt},
        {"special and out-of-range ids", specials, Phonemes{{"b", "ʁ", "\n"}}},
        {"never ending", std::vector<int>(200, 'a' + 3),
         Phonemes{std::vector<std::string>(MultilingualG2PModel::maxDecodeSteps, "a")}},
        {"character cut by the step limit", cut, std::nullopt},
        {"invalid UTF-8", {0xFF + 3, 'a' + 3}, std::nullopt},
        {"only ids that are no bytes", {0, 2, 260}, std::nullopt},
        {"only blanks", byteIds(" \t "), Phonemes{std::vector<std::string>{}}},
    };
    for (const Case& testCase : cases) EXPECT_EQ(scripted(testCase.script), testCase.expected) << testCase.name;
}

// Both parts use bundles that load but answer in the wrong form, so the error has to be a
// prediction failure and has to name the right half of the model.
TEST_F(MultilingualG2PModelTest, OutputsWithoutTheExpectedFeatureOrPositionArePredictionFailures) {
    // An encoder whose output has another name.
    TestBundleWriter(R"(program(1.3)
{
    func main<ios18>(tensor<int32, [1, ?]> input_ids, tensor<int32, [1, ?]> attention_mask) {
            tensor<int32, [1, ?]> hidden = mul(x = input_ids, y = attention_mask)[name = string("hidden")];
        } -> (hidden);
}
)")
        .write(kokoro(), "MultilingualG2PEncoder");
    // This decoder is a working one, which leaves the encoder's output name as the cause of the
    // failure.
    writeScriptedDecoder(kokoro(), byteIds("a"));
    try {
        (void)MultilingualG2PModel(models.path()).phonemize("a", MultilingualG2PLanguage::french);
        ADD_FAILURE() << "decoded without encoder states";
    } catch (const MultilingualG2PError& error) {
        EXPECT_EQ(error.kind(), MultilingualG2PError::Kind::encoderPredictionFailed);
        EXPECT_EQ(error.localizedDescription(), "Multilingual G2P encoder prediction failed.");
    }

    // A decoder that answers one position only, whatever it was given: the
    // second step's position is not there to be read.
    writeEncoder(kokoro());
    std::vector<double> row(vocabularySize, 0.0);
    // The first step must choose something other than the end id. With id 1 here decoding would
    // stop at once and never ask for the second position.
    row['a' + 3] = 1.0;
    TestBundleWriter("program(1.3)\n{\n" + decoderSignature + "            tensor<fp32, [1, " + v +
                     "]> table = const()[name = string(\"table\"), val = {{table}}];\n"
                     "            tensor<int32, [1, 1]> first = const()[name = string(\"first\"), val = "
                     "tensor<int32, [1, 1]>([[0]])];\n"
                     "            tensor<fp32, [1, 1, " +
                     v +
                     "]> logits = gather(axis = int32(0), indices = first, x = table)[name = "
                     "string(\"logits\")];\n        } -> (logits);\n}\n")
        .addWeight("table", WeightDataType::fp32, {1, vocabularySize}, row)
        .write(kokoro(), "MultilingualG2PDecoder");
    try {
        (void)MultilingualG2PModel(models.path()).phonemize("a", MultilingualG2PLanguage::french);
        ADD_FAILURE() << "read a position the decoder did not give";
    } catch (const MultilingualG2PError& error) {
        EXPECT_EQ(error.kind(), MultilingualG2PError::Kind::decoderPredictionFailed);
        EXPECT_EQ(error.localizedDescription(), "Multilingual G2P decoder prediction failed.");
    }
}

// A single model object serves the whole test while bundles appear on disk, so a failed load must
// not be remembered: each call has to look again.
TEST_F(MultilingualG2PModelTest, MissingBundlesFailUnlessInCIAndALaterCallLoads) {
    MultilingualG2PModel model(models.path());
    // Expects the error to name the first bundle that is missing, once by file name and once by
    // full path.
    const auto expectLoadFailure = [&](const std::filesystem::path& missing) {
        try {
            (void)model.phonemize("chat", MultilingualG2PLanguage::french);
            ADD_FAILURE() << "loaded without " << missing;
        } catch (const MultilingualG2PError& error) {
            EXPECT_EQ(error.kind(), MultilingualG2PError::Kind::modelLoadFailed);
            EXPECT_EQ(error.localizedDescription(),
                      "Failed to load multilingual G2P CoreML model: " + missing.filename().string() +
                          " not found at " + missing.string());
        }
    };
    // With both bundles absent the encoder is reported; once it is written, the same call gets as
    // far as the decoder.
    expectLoadFailure(kokoro() / "MultilingualG2PEncoder.mlmodelc");
    writeEncoder(kokoro());
    expectLoadFailure(kokoro() / "MultilingualG2PDecoder.mlmodelc");

    // An empty value is enough, because what counts is that the variable is set.
    environment.set("CI", "");
    // Started before the call so that the notice it writes to standard error is caught; finish
    // then returns the captured text.
    testing::StandardStreamCapture capture(STDERR_FILENO);
    EXPECT_EQ(model.phonemize("chat", MultilingualG2PLanguage::french), std::nullopt);
    EXPECT_NE(capture.finish().find("Multilingual G2P unavailable in CI, returning nil for word: chat"),
              std::string::npos);
    // The leniency belongs to phonemize alone: asked directly for the models, the object throws
    // even with CI set.
    EXPECT_THROW(model.ensureModelsAvailable(), MultilingualG2PError);

    writeScriptedDecoder(kokoro(), byteIds("ʃa"));
    model.ensureModelsAvailable();
    // CI is still set here, so these phonemes show that the earlier nullopt came from the missing
    // decoder and not from the variable by itself.
    EXPECT_EQ(model.phonemize("chat", MultilingualG2PLanguage::french), (Phonemes{{"ʃ", "a"}}));
}

TEST_F(MultilingualG2PModelTest, TheRegistrySharesOneLiveModelPerFolderApartFromTheEnglishOne) {
    const auto defaultModels = TtsCacheDirectory::ensure() / "Models";
    std::filesystem::create_directories(defaultModels);
    auto first = MultilingualG2PModel::shared();
    // The folder is compared after its path is resolved: x is not created here, yet x/.. leads
    // back to the default folder and finds the model made without an argument.
    EXPECT_EQ(MultilingualG2PModel::shared(defaultModels / "x" / ".."), first);
    // The model reports the folder it was asked for, which is none, while its kokoro folder shows
    // the default that this resolves to.
    EXPECT_EQ(first->modelsDirectory(), std::nullopt);
    EXPECT_EQ(first->kokoroDirectory(), defaultModels / "kokoro");
    const auto other = MultilingualG2PModel::shared(models.path());
    EXPECT_NE(other, first);
    EXPECT_EQ(other->modelsDirectory(), models.path());
    // The English model of the same folder lives in a registry of its own.
    const auto english = G2PModel::shared(models.path());
    EXPECT_EQ(MultilingualG2PModel::shared(models.path()), other);

    // The registry must not own its models. first is the last strong reference, since the
    // temporary from the comparison above is already gone, so resetting it has to destroy the
    // model. A later request then simply makes another.
    std::weak_ptr<MultilingualG2PModel> released = first;
    first.reset();
    EXPECT_TRUE(released.expired());
    EXPECT_NE(MultilingualG2PModel::shared(), nullptr);
}

TEST(MultilingualG2PLanguageTest, CodesPrefixesAndKokoroVoices) {
    namespace Languages = MultilingualG2PLanguages;
    // Codes are collected in the order of allCases and compared as a list below, so a reordered,
    // added or dropped language fails as well as a changed code.
    std::vector<std::string_view> codes;
    for (const auto language : Languages::allCases) {
        codes.push_back(Languages::rawValue(language));
        EXPECT_EQ(Languages::charsiuCode(language), Languages::rawValue(language));
        EXPECT_EQ(Languages::fromRawValue(Languages::rawValue(language)), language);
    }
    EXPECT_EQ(codes,
              (std::vector<std::string_view>{"eng-us", "eng-uk", "spa", "fra", "hin", "ita", "jpn", "por-bz", "cmn"}));
    EXPECT_EQ(Languages::prefix(MultilingualG2PLanguage::french), "<fra>: ");
    EXPECT_EQ(Languages::fromRawValue("eng-us"), MultilingualG2PLanguage::americanEnglish);
    // Matching is exact: a shortened code, other letter case, empty text and a trailing blank are
    // all refused.
    for (const char* text : {"en", "ENG-US", "", "fra "}) EXPECT_EQ(Languages::fromRawValue(text), std::nullopt);

    // The leading letter is enough to pick the language, as bm shows without an underscore or a
    // name after it. Unknown letters, capitals and an empty voice give nullopt instead of a
    // default language.
    const std::vector<std::pair<std::string, std::optional<MultilingualG2PLanguage>>> voices = {
        {"ff_siwis", MultilingualG2PLanguage::french},
        {"zf_001", MultilingualG2PLanguage::mandarinChinese},
        {"am_adam", MultilingualG2PLanguage::americanEnglish},
        {"bm", MultilingualG2PLanguage::britishEnglish},
        {"pf_dora", MultilingualG2PLanguage::brazilianPortuguese},
        {"x", std::nullopt},
        {"xx_voice", std::nullopt},
        {"FF_siwis", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [voice, language] : voices) EXPECT_EQ(Languages::fromKokoroVoice(voice), language) << voice;
}

} // namespace
} // namespace korvane
