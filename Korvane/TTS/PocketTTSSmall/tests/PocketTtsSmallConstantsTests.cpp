// A small pack's tables, tokenizer and voices, read from pack folders the
// tests write.

#include "Korvane/TTS/PocketTTS/PocketTtsConstantsLoader.h"
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestFiles.h"
#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallConstants.h"
#include "Korvane/TTS/PocketTTSSmall/testing/PocketTtsSmallTestPack.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace pocketttssmall::testing;
using pockettts::testing::writeBytes;
using pockettts::testing::writeFloats;
using LoadError = PocketTtsConstantsLoader::LoadError;

// What a load threw as a LoadError, or nothing.
template <class Body>
std::optional<LoadError> loadError(Body body) {
    // Only a LoadError is caught. Another exception type passes through and fails the running
    // test, so a wrong error type is not mistaken for a successful load.
    try {
        body();
    } catch (const LoadError& error) {
        return error;
    }
    // Reached when the body did not throw. Callers use ASSERT_TRUE before they dereference the
    // result, as reading an empty optional is undefined.
    return std::nullopt;
}

// Gives each test a complete, valid pack on disk. A test then replaces, adds or removes files and
// calls load(), which reads the folder anew, so a constants object loaded earlier does not show
// later changes.
class PocketTtsSmallConstantsTest : public ::testing::Test {
protected:
    platform::testing::TemporaryDirectory folder;
    // Initialised from `folder`, so it has to stay declared after it: members are initialised in
    // declaration order.
    fs::path pack = folder.path() / "pack";
    SmallPack files;

    // GoogleTest calls this before each test body. A test may call it again to put back default
    // files it has overwritten.
    void SetUp() override { files.write(pack); }
    PocketTtsSmallConstants load() const { return PocketTtsSmallConstants::load(pack); }
    fs::path constantsFile(const std::string& name) const { return pack / "constants_bin" / name; }
};

TEST_F(PocketTtsSmallConstantsTest, APackWithoutTheOptionalTablesLoadsWithThemEmpty) {
    const PocketTtsSmallConstants constants = load();
    EXPECT_EQ(constants.bosEmbedding, (std::vector<float>{0.5f, 1.5f, 2.5f, 3.5f}));
    EXPECT_EQ(constants.textEmbedTable.size(), 40u * 8u);
    EXPECT_TRUE(constants.bosBeforeVoice.empty());
    EXPECT_TRUE(constants.speakerProjWeight.empty());
    EXPECT_FALSE(constants.tokenizer->encode("the quick fox").empty());
    EXPECT_EQ(constants.voicesDirectory, pack / "voices");

    // Both tables are optional, and here they turn up in a pack that has already loaded without
    // them; only the new load() calls see them.
    writeFloats(constantsFile("bos_before_voice.bin"), std::vector<float>(8, 1.0f));
    writeFloats(constantsFile("speaker_proj_weight.bin"), std::vector<float>(24, 1.0f));
    EXPECT_EQ(load().bosBeforeVoice.size(), 8u);
    EXPECT_EQ(load().speakerProjWeight.size(), 24u);
}

TEST_F(PocketTtsSmallConstantsTest, TablesAreCountedInWholeFloats) {
    // Two stray bytes past four floats are ignored.
    writeBytes(constantsFile("bos_emb.bin"), std::string(4 * 4 + 2, '\0'));
    EXPECT_EQ(load().bosEmbedding, std::vector<float>(4, 0.0f));

    // Twelve bytes are three floats, one short of the four values a latent has. The error counts
    // floats, not bytes.
    writeBytes(constantsFile("bos_emb.bin"), std::string(4 * 3, '\0'));
    auto error = loadError([&] { load(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), LoadError::Kind::invalidSize);
    EXPECT_EQ(error->text(), "bos_emb.bin");
    EXPECT_EQ(error->expected(), 4);
    EXPECT_EQ(error->actual(), 3);

    // Restores the begin-of-sequence latent; left short, it would fail again and the speaker
    // table's error would not be seen.
    SetUp();
    // A file that exists but holds no floats is an error, unlike an absent one, which loads as an
    // empty table. The expected count of 8 is one row of the model width.
    writeBytes(constantsFile("speaker_proj_weight.bin"), "");
    error = loadError([&] { load(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), LoadError::Kind::invalidSize);
    EXPECT_EQ(error->expected(), 8);
    EXPECT_EQ(error->actual(), 0);
}

TEST_F(PocketTtsSmallConstantsTest, TheTokenizerIsLookedForOnlyAfterTheTables) {
    fs::remove(constantsFile("tokenizer.model"));
    auto error = loadError([&] { load(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), LoadError::Kind::fileNotFound);
    EXPECT_EQ(error->text(), "tokenizer.model");

    // Now both files are missing and the table is the one reported, which fixes the order of the
    // checks.
    fs::remove(constantsFile("text_embed_table.bin"));
    error = loadError([&] { load(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text(), "text_embed_table.bin");
}

TEST_F(PocketTtsSmallConstantsTest, VoicesOfBothFoldersAreListedOnceAndSorted) {
    EXPECT_EQ(load().voiceNames(), (std::vector<std::string>{"alba"}));  // no "voices" folder
    files.conditioningVoices = {"alba", "marius"};
    files.write(pack);
    // A file in the voice folder without the voice extension must not appear among the names.
    writeBytes(pack / "voices" / "notes.txt", "not a voice");
    writeBytes(constantsFile("cosette.safetensors"), snapshotVoiceFile(2, 1, 2, 4));
    const PocketTtsSmallConstants constants = load();
    EXPECT_EQ(constants.voiceNames(), (std::vector<std::string>{"alba", "cosette", "marius"}));
    EXPECT_TRUE(constants.hasKVSnapshot("alba"));
    // The slash is dropped from the name before the lookup, so this finds "cosette". "marius" has
    // only a conditioning file in "voices", which does not count as a snapshot.
    EXPECT_TRUE(constants.hasKVSnapshot("co/sette"));
    EXPECT_FALSE(constants.hasKVSnapshot("marius"));
}

TEST_F(PocketTtsSmallConstantsTest, ASnapshotVoiceSplitsEachLayerIntoKeysAndValues) {
    const PocketTtsSmallVoice voice = load().loadVoice("a/lba");
    EXPECT_EQ(voice.name, "alba");
    EXPECT_EQ(voice.promptLength, 3);
    ASSERT_EQ(voice.kLayers.size(), 2u);
    ASSERT_EQ(voice.vLayers.size(), 2u);
    // 3 positions x 2 heads x 4 channels per half; the values count up one
    // every eight floats.
    EXPECT_EQ(voice.kLayers[1].size(), 24u);
    EXPECT_EQ(voice.kLayers[1].front(), 100.0f);
    // Each layer holds 48 floats, keys first. Its values start at index 24, and 24 / 8 = 3 gives
    // 103 in layer 1; the last index, 47, gives 47 / 8 = 5 in layer 0 by whole-number division.
    EXPECT_EQ(voice.vLayers[1].front(), 103.0f);
    EXPECT_EQ(voice.vLayers[0].back(), 5.0f);
}

TEST_F(PocketTtsSmallConstantsTest, MalformedSnapshotVoicesFailWithWhatIsWrong) {
    // The pack has two layers of two heads with four channels. The cases break one rule each: the
    // offset must equal the cache length, each layer must be present, and the head sizes must
    // match the pack.
    const std::pair<std::string, std::string> cases[] = {
        {snapshotVoiceFile(2, 125, 2, 4, 120), "alba.safetensors: layer 0 offset 120 != cache length 125"},
        {snapshotVoiceFile(1, 3, 2, 4), "alba.safetensors: missing layer 1"},
        {snapshotVoiceFile(2, 3, 2, 5), "alba.safetensors: layer 0 cache shape [2, 1, 3, 2, 5] does not match "
                                        "[2,1,n,2,4] F32"},
    };
    for (const auto& [file, text] : cases) {
        writeBytes(constantsFile("alba.safetensors"), file);
        const auto error = loadError([&] { load().loadVoice("alba"); });
        ASSERT_TRUE(error) << text;
        EXPECT_EQ(error->kind(), LoadError::Kind::malformed);
        EXPECT_EQ(error->text(), text);
    }
    // A voice with no file is reported as not found rather than malformed, under its bare file
    // name; a conditioning voice is reported with the "voices/" prefix.
    const auto missing = loadError([&] { load().loadVoice("nobody"); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->kind(), LoadError::Kind::fileNotFound);
    EXPECT_EQ(missing->text(), "nobody.safetensors");
}

TEST_F(PocketTtsSmallConstantsTest, WithoutLayersAVoiceIsEmpty) {
    files.arch["num_layers"] = 0;
    // SetUp has already written the pack with two layers, so the changed record has to be written
    // out before load() can see it.
    files.write(pack);
    const PocketTtsSmallVoice voice = load().loadVoice("alba");
    EXPECT_TRUE(voice.kLayers.empty());
    EXPECT_EQ(voice.promptLength, 0);
}

TEST_F(PocketTtsSmallConstantsTest, AConditioningVoiceTakesItsOnlyTensorWhateverItsName) {
    // The tensor is called "speaker" here and "emb" in the next file, so the loader cannot depend
    // on the name. Forty rows of 8 make 320 floats, and the last row, index 39, holds 40.
    writeBytes(pack / "voices" / "speaker.safetensors", conditioningVoiceFile(40, 8, "speaker"));
    const auto conditioning = load().loadVoiceConditioning("speaker");
    EXPECT_EQ(conditioning.count, 40);
    EXPECT_EQ(conditioning.rows.size(), 320u);
    EXPECT_EQ(conditioning.rows.back(), 40.0f);

    // The row width must equal the model width, so 6 is refused where 8 is needed.
    writeBytes(pack / "voices" / "wide.safetensors", conditioningVoiceFile(2, 6));
    auto error = loadError([&] { load().loadVoiceConditioning("wide"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text(), "voices/wide.safetensors: emb [1, 2, 6] F32, expected [..., 8] F32");
    // "alba" exists only as a snapshot in "constants_bin"; the conditioning loader does not fall
    // back to it.
    error = loadError([&] { load().loadVoiceConditioning("alba"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), LoadError::Kind::fileNotFound);
    EXPECT_EQ(error->text(), "voices/alba.safetensors");
}

TEST_F(PocketTtsSmallConstantsTest, EmbeddingClampsIdsToTheTable) {
    const PocketTtsSmallConstants constants = load();
    // Row r of the table holds r in every value, so the output shows which row was taken. -5 is
    // clamped to row 0, 50 to the last row, 39, and 7 stays. Each id fills eight floats: index 16
    // opens the third row and index 31 closes the fourth.
    const std::vector<std::int32_t> ids = {-5, 0, 40 + 10, 7};
    const auto rows = constants.embed(ids);
    ASSERT_EQ(rows.size(), 4u * 8u);
    EXPECT_EQ(rows[0], 0.0f);
    EXPECT_EQ(rows[8], 0.0f);
    EXPECT_EQ(rows[16], 39.0f);
    EXPECT_EQ(rows[31], 7.0f);
    EXPECT_TRUE(constants.embed({}).empty());
}

} // namespace
} // namespace korvane
