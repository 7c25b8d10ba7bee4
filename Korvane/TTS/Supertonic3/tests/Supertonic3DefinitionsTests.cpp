/*
 * Pins down the plain data side of the speech engine: error texts, language and voice tables,
 * estimator file names, the decoding of the configuration and the loading of voice-style files.
 * The first tests compare constants and factories with literal expectations and touch no file. The
 * configuration tests decode JSON strings held in memory. The voice-style tests build a document
 * from two generated components, write it to a temporary folder and load it from there, so that
 * shape checks, value order and failure texts are seen through the same path a real file takes.
 */
#include "Korvane/TTS/Supertonic3/Supertonic3Config.h"
#include "Korvane/TTS/Supertonic3/Supertonic3Constants.h"
#include "Korvane/TTS/Supertonic3/Supertonic3Error.h"
#include "Korvane/TTS/Supertonic3/Supertonic3VectorEstimator.h"
#include "Korvane/TTS/Supertonic3/Supertonic3Voice.h"
#include "Korvane/TTS/Supertonic3/Supertonic3VoiceStyle.h"
#include "Korvane/tests/FailureDescription.h"
#include "platform/foundation/JsonCodingError.h"
#include "platform/foundation/JsonWriter.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using Estimator = Supertonic3VectorEstimator;
using Quantization = Supertonic3Quantization;
using Shape = std::vector<std::int64_t>;

// The whole sentence is compared, so changing a word, a space or the order of the language list in
// an error breaks this test. Other tests match the beginnings of these same texts.
TEST(Supertonic3ErrorTest, MessagesReadAsFixed) {
    // One row pairs an error built by its factory with the kind and the text expected of it.
    struct Case {
        Supertonic3Error error;
        Supertonic3Error::Kind kind;
        std::string message;
    };
    // The two shape rows cover how a list of sizes is printed: comma separated in brackets, with
    // an empty list shown as [] and not left out.
    const Case cases[] = {
        {Supertonic3Error::modelFileNotFound("Vocoder.mlmodelc"), Supertonic3Error::Kind::modelFileNotFound,
         "Supertonic3 model file not found: Vocoder.mlmodelc"},
        {Supertonic3Error::corruptedModel("TextEncoder_v2.mlmodelc", "bad weights"),
         Supertonic3Error::Kind::corruptedModel,
         "Supertonic3 model appears corrupted: TextEncoder_v2.mlmodelc (bad weights)"},
        {Supertonic3Error::downloadFailed("voice M3: offline"), Supertonic3Error::Kind::downloadFailed,
         "Supertonic3 download failed: voice M3: offline"},
        {Supertonic3Error::unsupportedLanguage("zh"), Supertonic3Error::Kind::unsupportedLanguage,
         "Supertonic3 unsupported language 'zh'. Available: en, ko, ja, ar, bg, cs, da, de, el, es, et, fi, fr, hi, "
         "hr, hu, id, it, lt, lv, nl, pl, pt, ro, ru, sk, sl, sv, tr, uk, vi, na"},
        {Supertonic3Error::voiceStyleLoadFailed("/v/M1.json", "decode: broken"),
         Supertonic3Error::Kind::voiceStyleLoadFailed,
         "Supertonic3 voice style load failed at /v/M1.json: decode: broken"},
        {Supertonic3Error::voiceStyleShapeMismatch("style_dp", {1, 8, 16}, {8, 16}),
         Supertonic3Error::Kind::voiceStyleShapeMismatch,
         "Supertonic3 voice style style_dp shape mismatch: expected [1, 8, 16], got [8, 16]"},
        {Supertonic3Error::voiceStyleShapeMismatch("style_ttl", {1, 50, 256}, {}),
         Supertonic3Error::Kind::voiceStyleShapeMismatch,
         "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got []"},
        {Supertonic3Error::unicodeIndexerLoadFailed("missing"), Supertonic3Error::Kind::unicodeIndexerLoadFailed,
         "Supertonic3 unicode_indexer.json load failed: missing"},
        {Supertonic3Error::configLoadFailed("bad"), Supertonic3Error::Kind::configLoadFailed,
         "Supertonic3 tts.json load failed: bad"},
        {Supertonic3Error::textTooLong(80, 70), Supertonic3Error::Kind::textTooLong,
         "Supertonic3 input chunk has 80 chars; max chunk length is 70."},
        {Supertonic3Error::inferenceFailed("vocoder", "missing 'wav' output"), Supertonic3Error::Kind::inferenceFailed,
         "Supertonic3 vocoder inference failed: missing 'wav' output"},
        {Supertonic3Error::invalidTensorShape("makeFloat32", "6 (shape [2, 3])", "5"),
         Supertonic3Error::Kind::invalidTensorShape,
         "Supertonic3 makeFloat32 tensor shape mismatch: expected 6 (shape [2, 3]), got 5"},
        {Supertonic3Error::notInitialized(), Supertonic3Error::Kind::notInitialized,
         "Supertonic3 manager has not been initialized. Call initialize() first."},
        {Supertonic3Error::emptyText(), Supertonic3Error::Kind::emptyText,
         "Supertonic3 received empty text after normalization."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.localizedDescription(), c.message);
        // The exception text and the localized description must agree, so a caller that catches
        // the error by its standard base reads the same sentence. EXPECT_STREQ compares
        // characters; EXPECT_EQ on two C strings would compare pointers.
        EXPECT_STREQ(c.error.what(), c.message.c_str());
        EXPECT_EQ(c.error.kind(), c.kind) << c.message;
        EXPECT_EQ(c.error.typeName(), "Supertonic3Error");
    }
}

// Codes are matched by exact case: "ja" is in the CJK set and "JA" is not. The set also leaves out
// "zh", which the error table above lists as an unsupported language. The ends of the language
// list are checked because its order is printed in that error text.
TEST(Supertonic3ConstantsTest, LanguagesAreExactCodes) {
    const auto& languages = Supertonic3Constants::availableLanguages();
    EXPECT_EQ(languages.size(), 32u);
    EXPECT_EQ(languages.front(), "en");
    EXPECT_EQ(languages.back(), "na");
    const auto& cjk = Supertonic3Constants::cjkLanguages();
    EXPECT_TRUE(cjk.contains("ja"));
    EXPECT_TRUE(cjk.contains("ko"));
    EXPECT_FALSE(cjk.contains("JA"));
    EXPECT_FALSE(cjk.contains("zh"));
    // Exact float comparison is fine here, since both sides are the same literal and no arithmetic
    // lies between them.
    EXPECT_EQ(Supertonic3Constants::defaultSpeed, 1.05f);
    EXPECT_EQ(Supertonic3Constants::defaultSilenceDuration, 0.05f);
}

// Two lookups with different strictness: a name is matched whatever its case, so "f2" and "M3"
// both work, while a raw value must be spelled exactly, so "f2" gives nothing and "F2" gives the
// voice. Unknown and empty names give an empty optional and do not throw.
TEST(Supertonic3OptionsTest, VoicesByNameAndRawValue) {
    EXPECT_EQ(Supertonic3Voices::fromName("f2"), Supertonic3Voice::f2);
    EXPECT_EQ(Supertonic3Voices::fromName("M3"), Supertonic3Voice::m3);
    EXPECT_EQ(Supertonic3Voices::fromRawValue("f2"), std::nullopt);
    EXPECT_EQ(Supertonic3Voices::fromRawValue("F2"), Supertonic3Voice::f2);
    EXPECT_EQ(Supertonic3Voices::fromName("x9"), std::nullopt);
    EXPECT_EQ(Supertonic3Voices::fromName(""), std::nullopt);
    EXPECT_EQ(Supertonic3Voices::fileName(Supertonic3Voices::defaultVoice), "voice_styles/M1.json");
    // Joining the raw values into one string checks the content, the order and the absence of
    // duplicates in a single comparison.
    std::string order;
    for (auto voice : Supertonic3Voices::allCases) order += std::string(Supertonic3Voices::rawValue(voice)) + " ";
    EXPECT_EQ(order, "F1 F2 F3 F4 F5 M1 M2 M3 M4 M5 ");
}

TEST(Supertonic3OptionsTest, QuantisationsAndEstimatorForms) {
    EXPECT_EQ(Supertonic3Quantizations::fromRawValue("INT8"), std::nullopt);
    EXPECT_EQ(Supertonic3Quantizations::fromRawValue("int6"), Quantization::int6);

    // Equality of estimators covers both form and quantisation: the same int4 weights in another
    // form differ, and so does the same form with other weights.
    EXPECT_EQ(Estimator::defaultEstimator(), Estimator::aneBucketed(Quantization::int4));
    EXPECT_NE(Estimator::dynamic(Quantization::int4), Estimator::aneBucketed(Quantization::int4));
    EXPECT_NE(Estimator::dynamic(Quantization::int4), Estimator::dynamic(Quantization::int8));
    EXPECT_EQ(Estimator::fp16Dynamic(), Estimator::fp16Dynamic());

    // An empty optional means that the form has no such thing: a bucketed estimator has no dynamic
    // file, a dynamic one has no bucket file, and the fp16 form has no download variant.
    struct Case {
        Estimator estimator;
        std::optional<std::string> variant;
        std::optional<std::string> dynamicFile;
        std::optional<std::string> bucket256File;
    };
    const Case cases[] = {
        {Estimator::dynamic(Quantization::int8), "dyn-int8", "VectorEstimatorVariants/VectorEstimator_v2_int8.mlmodelc",
         std::nullopt},
        {Estimator::aneBucketed(Quantization::int4), "ane-int4", std::nullopt,
         "VectorEstimatorVariants/VectorEstimator_v2_L256_int4.mlmodelc"},
        {Estimator::fp16Dynamic(), std::nullopt, "VectorEstimator_v2.mlmodelc", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.estimator.downloadVariant(), c.variant);
        EXPECT_EQ(c.estimator.dynamicModelFile(), c.dynamicFile);
        // The bucket length becomes part of the file name, here 256 as "L256" in front of the
        // quantisation.
        EXPECT_EQ(c.estimator.bucketModelFile(256), c.bucket256File);
    }
}

// The geometry is derived and not stored. A latent frame covers base_chunk_size x
// chunk_compress_factor samples, here 256 x 4 = 1024, and has latent_dim x chunk_compress_factor
// channels, here 32 x 4 = 128.
TEST(Supertonic3ConfigTest, DecodesTheFourNumbersAndDerivesTheLatentGeometry) {
    EXPECT_EQ(Supertonic3Config::defaults.samplesPerLatentFrame(), 3072);
    EXPECT_EQ(Supertonic3Config::defaults.latentChannels(), 144);
    // Keys the decoder has no use for, such as "tts_version" and "n_fft", must not make it fail.
    const auto config = Supertonic3Config::decode(
        R"({"tts_version":"v2","ae":{"sample_rate":24000,"base_chunk_size":256,"n_fft":1024},)"
        R"("ttl":{"chunk_compress_factor":4,"latent_dim":32}})");
    EXPECT_EQ(config.ae.sampleRate, 24000);
    EXPECT_EQ(config.samplesPerLatentFrame(), 1024);
    EXPECT_EQ(config.latentChannels(), 128);
    // Written and read back alike.
    EXPECT_EQ(Supertonic3Config::decode(platform::foundation::writeJson(platform::foundation::encodeJson(config))),
              config);
}

// In order: JSON that breaks off, a missing chunk_compress_factor, a fractional size, a zero and a
// negative number. The last two are valid JSON integers, but they would give a frame of no samples
// or of a negative count, so decoding refuses them with the same error type as a syntax error.
TEST(Supertonic3ConfigTest, RefusesIncompleteOrUnusableFiles) {
    const char* documents[] = {
        "{",
        R"({"ae":{"sample_rate":44100,"base_chunk_size":512},"ttl":{"latent_dim":24}})",
        R"({"ae":{"sample_rate":44100,"base_chunk_size":512.5},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})",
        R"({"ae":{"sample_rate":44100,"base_chunk_size":0},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})",
        R"({"ae":{"sample_rate":44100,"base_chunk_size":512},"ttl":{"chunk_compress_factor":-6,"latent_dim":24}})",
    };
    for (const char* document : documents)
        EXPECT_THROW(Supertonic3Config::decode(document), platform::foundation::JsonDecodingError) << document;
}

// One component of a voice-style document: a single plane of `rows` x
// `columns` values counting up from `base`, the last row `short` values
// shorter, under the given dims.
std::string styleComponent(const Shape& dims, std::size_t rows, std::size_t columns, float base,
                           std::size_t shortBy = 0) {
    using platform::foundation::JsonValue;
    // The values nest three deep, as plane, row and value, whatever `dims` says. A test can
    // therefore declare a wrong shape over unchanged data.
    JsonValue::Array plane;
    for (std::size_t row = 0; row < rows; ++row) {
        JsonValue::Array values;
        // Just the last row is cut. With 8 rows of 16 and one value short, seven rows keep 16
        // values and the last has 15, which makes 127.
        const std::size_t count = row + 1 == rows ? columns - shortBy : columns;
        // The offset uses the full column count, so a value equals `base` plus its flat position:
        // row 1, column 1 of a 16 column plane is base + 17.
        for (std::size_t column = 0; column < count; ++column)
            values.emplace_back(static_cast<double>(base + static_cast<float>(row * columns + column)));
        plane.emplace_back(std::move(values));
    }
    JsonValue::Array shape;
    for (auto size : dims) shape.emplace_back(size);
    return platform::foundation::writeJson(
        JsonValue::Object{{"data", JsonValue::Array{plane}}, {"dims", shape}, {"type", "float32"}});
}

// The data stays at 50 x 256 and 8 x 16 and only the declared dims vary. The second component
// starts at 0.5, so its values can't be mistaken for those of the first. The extra "metadata" must
// be ignored by the loader.
std::string styleDocument(const Shape& ttlDims, const Shape& dpDims, std::size_t dpShortBy = 0) {
    return R"({"style_ttl":)" + styleComponent(ttlDims, 50, 256, 0.0f) + R"(,"style_dp":)" +
           styleComponent(dpDims, 8, 16, 0.5f, dpShortBy) + R"(,"metadata":{"source":"test"}})";
}

// Gives a test its own temporary folder, so files of the same name in different tests can't meet.
class Supertonic3VoiceStyleTest : public ::testing::Test {
protected:
    // Writes the document, loads it and returns the text of the resulting error. The file name
    // matters because the path appears in load failures.
    std::string failure(const std::string& document, const std::string& name = "F5.json") {
        const auto path = platform::testing::writeFile(folder, name, document);
        return testing::failureAs<Supertonic3Error>([&] { Supertonic3VoiceStyle::load(path); });
    }
    platform::testing::TemporaryDirectory folder;
};

TEST_F(Supertonic3VoiceStyleTest, LoadsAndFlattensInFileOrder) {
    const auto path = platform::testing::writeFile(folder, "M2.json", styleDocument({1, 50, 256}, {1, 8, 16}));
    const auto style = Supertonic3VoiceStyle::load(path);
    // The style takes its name from the file name without the extension.
    EXPECT_EQ(style.name, "M2");
    EXPECT_EQ(style.ttlDims, (Shape{1, 50, 256}));
    EXPECT_EQ(style.dpDims, (Shape{1, 8, 16}));
    ASSERT_EQ(style.ttlValues.size(), 12800u);
    ASSERT_EQ(style.dpValues.size(), 128u);
    // Positions 255 and 256 lie on both sides of the first row boundary, so a loader that dropped
    // or swapped rows would show there. 12799 is the last of 50 x 256 values. Whole numbers of
    // this size are exact in a float.
    for (std::size_t i : {0u, 1u, 255u, 256u, 12799u}) EXPECT_EQ(style.ttlValues[i], static_cast<float>(i));
    // Position 17 is row 1, column 1 of the 16 column plane: 0.5 + 17.
    EXPECT_EQ(style.dpValues[17], 17.5f);
}

TEST_F(Supertonic3VoiceStyleTest, ShapesAreCheckedTtlFirstButValueCountsAreNot) {
    // Both shapes are wrong here, yet the error names style_ttl, which fixes the order of the
    // checks. The second document has a correct first shape, so the check reaches style_dp; its 16
    // x 8 holds the same number of values as 8 x 16 and is still refused.
    EXPECT_EQ(failure(styleDocument({50, 256}, {8, 16})),
              "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got [50, 256]");
    EXPECT_EQ(failure(styleDocument({1, 50, 256}, {1, 16, 8})),
              "Supertonic3 voice style style_dp shape mismatch: expected [1, 8, 16], got [1, 16, 8]");
    // One value short of its shape: accepted here, refused when synthesised.
    const auto path = platform::testing::writeFile(folder, "F3.json", styleDocument({1, 50, 256}, {1, 8, 16}, 1));
    const auto style = Supertonic3VoiceStyle::load(path);
    EXPECT_EQ(style.dpValues.size(), 127u);
    EXPECT_EQ(style.dpDims, (Shape{1, 8, 16}));
}

TEST_F(Supertonic3VoiceStyleTest, UnreadableOrMalformedFilesNameThePath) {
    const auto missing = folder / "F1.json";
    // Searching backwards from position 0 can match just at the start, so a result of 0 means that
    // the text begins with this prefix. An empty file can be read but not parsed, hence the
    // "decode: " part.
    EXPECT_EQ(
        failure("").rfind("Supertonic3 voice style load failed at " + (folder / "F5.json").string() + ": decode: ", 0),
        0u);
    try {
        Supertonic3VoiceStyle::load(missing);
        ADD_FAILURE() << "no failure";
    } catch (const Supertonic3Error& error) {
        ASSERT_EQ(error.kind(), Supertonic3Error::Kind::voiceStyleLoadFailed);
        const auto& failed = std::get<Supertonic3Error::VoiceStyleLoadFailed>(error.errorCase());
        EXPECT_EQ(failed.path, missing.string());
        // A file that can't be opened must be told apart from one that can't be parsed: its reason
        // lacks the "decode: " prefix but is not empty.
        EXPECT_EQ(failed.underlying.rfind("decode: ", 0), std::string::npos) << failed.underlying;
        EXPECT_FALSE(failed.underlying.empty());
    }
    // The three documents lack style_dp, hold a string where a number belongs, and lack the "type"
    // of a component. All of them are valid JSON, so the failure comes from the structure and not
    // from the syntax.
    for (const std::string& document :
         {std::string(R"({"style_ttl":{"data":[],"dims":[1,50,256],"type":"float32"}})"),
          std::string(R"({"style_ttl":{"data":[[["x"]]],"dims":[1,50,256],"type":"float32"},"style_dp":{}})"),
          std::string(
              R"({"style_ttl":{"data":[],"dims":[1,50,256]},"style_dp":{"data":[],"dims":[1,8,16],"type":"f"}})")})
        EXPECT_NE(failure(document).find(": decode: "), std::string::npos) << document;
}

} // namespace
} // namespace korvane
