// "arch.json": required and optional keys, the end-of-speech tail, the
// fade-in ramp, and the sizes a pack cannot have.

#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallArch.h"
#include "Korvane/TTS/PocketTTSSmall/testing/PocketTtsSmallTestPack.h"
#include "platform/foundation/JsonCodingError.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace pocketttssmall::testing;
using platform::foundation::JsonValue;

// Checks how PocketTtsSmallArch reads "arch.json" and what it derives from the record. Each test
// edits the `arch` object and calls load(), which writes it to the temporary folder and parses it
// back, so edits take effect only at the next load(). GoogleTest builds a new fixture for each
// test, but within one test the edits pile up until `arch` is set to archObject() again. ramp()
// goes through the same path and leaves its keys behind in `arch`.
class PocketTtsSmallArchTest : public ::testing::Test {
protected:
    platform::testing::TemporaryDirectory folder;
    Object arch = archObject();

    PocketTtsSmallArch load() {
        writeJson(folder.path() / "arch.json", arch);
        return PocketTtsSmallArch::load(folder.path());
    }
    // A call without `shape` keeps the shape an earlier call stored, so a test that wants the
    // default has to ask for it first. The frame is raised from 16 to 1920 samples because the
    // ramp is capped at one frame, which would cut 5 ms (120 samples at 24000 Hz) short.
    std::vector<float> ramp(double milliseconds, std::optional<std::string> shape = std::nullopt) {
        arch["fade_in"] = true;
        arch["fade_in_ms"] = milliseconds;
        arch["frame_size"] = 1920;
        if (shape) arch["fade_in_shape"] = *shape;
        return load().fadeInRamp();
    }
};

TEST_F(PocketTtsSmallArchTest, OptionalKeysMayBeMissingAndTheTailExtraDefaultsToTwo) {
    const PocketTtsSmallArch loaded = load();
    EXPECT_EQ(loaded.dModel, 8);
    EXPECT_FLOAT_EQ(loaded.temperature, 0.7f);
    EXPECT_EQ(loaded.textRank, std::nullopt);
    EXPECT_EQ(loaded.framesAfterEosExtra(), 2);
    EXPECT_TRUE(loaded.fadeInRamp().empty());

    // A stored zero has to survive as zero; treating it like a missing key would give the default
    // of 2.
    arch["eos_tail_extra"] = 0;
    arch["some_future_key"] = "ignored";
    EXPECT_EQ(load().framesAfterEosExtra(), 0);
}

TEST_F(PocketTtsSmallArchTest, TheLinearRampRunsFromZeroToOneStepShortOfOne) {
    const auto gains = ramp(5);
    ASSERT_EQ(gains.size(), 120u);
    // The comparison is exact, so the gain has to be the index divided by the length in float
    // arithmetic. The last gain is 119/120, and full volume starts with the sample after the ramp.
    for (std::size_t i = 0; i < gains.size(); ++i) EXPECT_EQ(gains[i], static_cast<float>(i) / 120.0f) << i;
    // Longer than a frame: capped at the frame.
    EXPECT_EQ(ramp(100).size(), 1920u);
    // 0.24 samples truncate to none.
    EXPECT_TRUE(ramp(0.01).empty());
}

TEST_F(PocketTtsSmallArchTest, OnlyTheShapeCosineGivesTheRaisedCosine) {
    const auto linear = ramp(5);
    EXPECT_EQ(ramp(5, "linear"), linear);
    // The shape is matched by case, and a name that does not match falls back to the linear ramp
    // instead of failing.
    EXPECT_EQ(ramp(5, "Cosine"), linear);
    const auto cosine = ramp(5, "cosine");
    ASSERT_EQ(cosine.size(), 120u);
    EXPECT_EQ(cosine[0], 0.0f);
    // This is pi rounded toward zero, one step below the nearest float 0x40490FDB. The step shows
    // in the exact comparison: at t = 0.5 the cosine is about 7.5e-8 instead of slightly negative,
    // so the gain lands just under 0.5.
    const float pi = std::bit_cast<float>(std::uint32_t(0x40490FDA));
    const float t = 60.0f / 120.0f;
    EXPECT_EQ(cosine[60], (1.0f - std::cos(t * pi)) * 0.5f);
    // The raised cosine starts flatter: at sample 10 it is (1 - cos 15°) / 2, about 0.017, against
    // 0.083 for the linear ramp.
    EXPECT_LT(cosine[10], linear[10]);

    arch["fade_in"] = false;
    arch["fade_in_ms"] = 5.0;
    EXPECT_TRUE(load().fadeInRamp().empty());
}

TEST_F(PocketTtsSmallArchTest, AMissingFileOrAWrongTypeFails) {
    EXPECT_THROW(
        {
            try {
                // Calls the static function directly, because the fixture's load() would first
                // write the missing file. The handler rethrows so that EXPECT_THROW still sees the
                // error; without the outer check, a load that succeeded would pass unnoticed.
                PocketTtsSmallArch::load(folder.path());
            } catch (const PocketTTSError& error) {
                EXPECT_EQ(error.kind(), PocketTTSError::Kind::modelNotFound);
                EXPECT_EQ(std::string(error.what()), "Model arch.json missing in " + folder.path().string() + " not found");
                throw;
            }
        },
        PocketTTSError);
    arch["temperature"] = "warm";
    EXPECT_THROW(load(), platform::foundation::JsonDecodingError);
    // Starts over from a valid record, or the bad temperature would still cause the failure and
    // hide whether a missing "ldim" does.
    arch = archObject();
    arch.erase("ldim");
    EXPECT_THROW(load(), platform::foundation::JsonDecodingError);
}

TEST_F(PocketTtsSmallArchTest, SizesNoPackCanHaveAreRefusedAtLoad) {
    const std::pair<const char*, std::function<void(Object&)>> cases[] = {
        {"no width", [](Object& a) { a["d_model"] = 0; }},
        {"no vocabulary", [](Object& a) { a["text_vocab"] = -3; }},
        {"negative layers", [](Object& a) { a["num_layers"] = -1; }},
        {"table past 64 bits",
         [](Object& a) {
             // 2^32 rows of 2^32 values make 2^64, which wraps to 0 in 64-bit arithmetic, so a
             // check made after multiplying would see a harmless size.
             a["d_model"] = std::int64_t(1) << 32;
             a["text_vocab"] = std::int64_t(1) << 32;
         }},
        {"fade-in past 64 bits",
         [](Object& a) {
             a["fade_in"] = true;
             // The value is a finite double, but its sample count fits no 64-bit integer, and
             // converting such a double is undefined in C++. It has to be refused before the
             // conversion.
             a["fade_in_ms"] = 1e300;
         }},
    };
    for (const auto& [label, change] : cases) {
        arch = archObject();
        change(arch);
        try {
            load();
            // ADD_FAILURE does not stop the test, so the remaining cases still run and the label
            // tells which one loaded.
            ADD_FAILURE() << label << " loaded";
        } catch (const PocketTTSError& error) {
            EXPECT_EQ(error.kind(), PocketTTSError::Kind::processingFailed) << label;
        }
    }
    // No layers at all is a size a pack may have.
    arch = archObject();
    arch["num_layers"] = 0;
    EXPECT_EQ(load().numLayers, 0);
}

TEST_F(PocketTtsSmallArchTest, EncodingLeavesOutAbsentKeysAndReadsBackEqual) {
    arch["fade_in"] = true;
    arch["fade_in_ms"] = 2.5;
    const PocketTtsSmallArch loaded = load();
    const JsonValue encoded = platform::foundation::encodeJson(loaded);
    EXPECT_EQ(encoded.find("text_rank"), nullptr);
    EXPECT_NE(encoded.find("fade_in_ms"), nullptr);
    EXPECT_EQ(platform::foundation::decodeJson<PocketTtsSmallArch>(encoded), loaded);
    PocketTtsSmallArch other = loaded;
    // NaN equals nothing, itself included, so equality has to compare the fields as floats; a
    // bytewise comparison would call the record equal to itself.
    other.ropeMaxPeriod = NAN;
    EXPECT_NE(other, other);
}

} // namespace
} // namespace korvane
