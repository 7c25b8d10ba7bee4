/*
 * Covers loading of the two models and the vocabulary, and the probing of the decoder's cache.
 * Loading tests write scripted models into temporary folders, call loadModels and look at the
 * returned models, the thrown error and, where the journal can be captured, the log lines that
 * show the order of steps. Probing tests build tiny decoder programs as text, declaring just the
 * cache and mask under test. The last test checks the size rule for flexible shapes directly on
 * constraints.
 */
#include "Korvane/ASR/Cohere/CohereAsrError.h"
#include "Korvane/ASR/Cohere/CoherePipeline.h"
#include "Korvane/ASR/Cohere/testing/ScriptedCohereModels.h"

#include "platform/coreml/IntraOpThreads.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelError.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

namespace {

namespace fs = std::filesystem;
using korvane::CohereAsrError;
using korvane::CoherePipeline;
using korvane::testing::ScriptedCohereDecoder;
using korvane::testing::ScriptedCohereEncoder;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::testing::TestBundleWriter;
using platform::testing::TemporaryDirectory;
using Variant = CoherePipeline::DecoderVariant;
using ShapeConstraint = platform::coreml::MLMultiArrayShapeConstraint;

// Keeps the pipeline's own category, so log lines of the platform underneath do not disturb the
// exact comparisons.
std::vector<std::string> messagesOf(const platform::log::testing::JournalCapture& capture) {
    std::vector<std::string> messages;
    for (auto entry : capture.entries)
        if (entry["LOG_CATEGORY"] == "CoherePipeline") messages.push_back(entry["MESSAGE"]);
    return messages;
}

void writeVocabulary(const fs::path& folder) {
    fs::create_directories(folder);
    std::ofstream(folder / "vocab.json") << R"({"3": "<|endoftext|>", "5": "\u2581hi", "6": "!"})";
}

// An encoder, a decoder of `decoder`'s kind and a vocabulary, each in a
// folder of its own.
struct ModelFolders {
    // Must stay the first member: the three paths below are initialised from it in order of
    // declaration.
    TemporaryDirectory root;
    fs::path encoder = root / "encoder";
    fs::path decoder = root / "decoder";
    fs::path vocabulary = root / "vocabulary";

    // The vocabulary folder is made by writeVocabulary itself; the other two have to exist before
    // the scripted models are written into them.
    explicit ModelFolders(const ScriptedCohereDecoder& scripted = {}) {
        fs::create_directories(encoder);
        fs::create_directories(decoder);
        ScriptedCohereEncoder{}.write(encoder);
        scripted.write(decoder);
        writeVocabulary(vocabulary);
    }
};

TEST(CoherePipelineLoading, WithoutUnitsBothModelsLoadOnCpuAndNeuralEngine) {
    ModelFolders folders;
    const auto capture = platform::log::testing::captureJournal([&] {
        platform::coreml::setIntraOpThreadCount(1);
        CoherePipeline::loadModels(folders.encoder, folders.decoder, folders.vocabulary, Variant::v3);
    });
    // The load inside the capture drops its result, so a second one supplies the models to
    // examine. These checks come before the skip and therefore also run where the journal cannot
    // be captured.
    const auto models = CoherePipeline::loadModels(folders.encoder, folders.decoder, folders.vocabulary, Variant::v3);
    EXPECT_EQ(models.encoderComputeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.decoderComputeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.encoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.decoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.decoderVariant, Variant::v3);
    EXPECT_EQ(models.cacheLength, 24);
    EXPECT_EQ(models.cacheDataType, MLMultiArrayDataType::float16);
    EXPECT_EQ(models.vocabulary.size(), 3u);
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    const fs::path decoderPath = folders.decoder / "cohere_decoder_cache_external_v3.mlmodelc";
    // The list is compared whole, which fixes both the order, encoder, decoder, cache, vocabulary,
    // and that the pipeline logs nothing else.
    EXPECT_EQ(messagesOf(*capture),
              (std::vector<std::string>{
                  "Loading encoder from " + (folders.encoder / "cohere_encoder.mlmodelc").string() + " (cpu-ane)",
                  "Loading decoder from " + decoderPath.string() + " (cpu-ane)",
                  "Decoder v3: 24-slot KV cache",
                  "Loaded vocabulary with 3 tokens",
              }));
}

TEST(CoherePipelineLoading, EachModelTakesItsOwnUnitsThenTheSharedOnes) {
    ModelFolders folders;
    struct Case {
        // The shared units apply to both models; the other two apply to one model each and may be
        // left empty.
        std::optional<MLComputeUnits> shared, encoder, decoder;
        MLComputeUnits encoderUnits, decoderUnits;
    };
    // A model's own choice wins, then the shared one, then the CPU and Neural Engine default. In
    // the first case the encoder has no choice of its own and takes the shared cpuOnly, while the
    // decoder keeps all. In the last nothing is shared, so the decoder falls to the default.
    const Case cases[] = {
        {MLComputeUnits::cpuOnly, std::nullopt, MLComputeUnits::all, MLComputeUnits::cpuOnly, MLComputeUnits::all},
        {MLComputeUnits::cpuAndGPU, std::nullopt, std::nullopt, MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndGPU},
        {MLComputeUnits::cpuOnly, MLComputeUnits::all, std::nullopt, MLComputeUnits::all, MLComputeUnits::cpuOnly},
        {std::nullopt, MLComputeUnits::cpuAndGPU, std::nullopt, MLComputeUnits::cpuAndGPU,
         MLComputeUnits::cpuAndNeuralEngine},
    };
    for (const auto& test : cases) {
        const auto models = CoherePipeline::loadModels(folders.encoder, folders.decoder, folders.vocabulary,
                                                       Variant::v3, test.shared, test.encoder, test.decoder);
        EXPECT_EQ(models.encoderComputeUnits, test.encoderUnits);
        EXPECT_EQ(models.decoderComputeUnits, test.decoderUnits);
        // The recorded units and the configuration of the loaded model are checked separately,
        // since either could be right without the other.
        EXPECT_EQ(models.encoder->configuration().computeUnits, test.encoderUnits);
        EXPECT_EQ(models.decoder->configuration().computeUnits, test.decoderUnits);
    }
    const auto capture = platform::log::testing::captureJournal([&] {
        platform::coreml::setIntraOpThreadCount(1);
        CoherePipeline::loadModels(folders.encoder, folders.decoder, folders.vocabulary, Variant::v3,
                                   MLComputeUnits::cpuOnly, std::nullopt, MLComputeUnits::all);
    });
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    const auto messages = messagesOf(*capture);
    ASSERT_GE(messages.size(), 2u);
    EXPECT_TRUE(messages[0].ends_with(" (cpu-only)")) << messages[0];
    EXPECT_TRUE(messages[1].ends_with(" (all)")) << messages[1];
}

TEST(CoherePipelineLoading, MissingDecoderFailsBeforeTheEncoderLoads) {
    TemporaryDirectory root;
    writeVocabulary(root / "vocabulary");
    fs::create_directories(root / "decoder");
    // Only the v2 decoder is there; no encoder at all.
    ScriptedCohereDecoder{.variant = ScriptedCohereDecoder::Variant::v2}.write(root / "decoder");
    const auto load = [&] {
        CoherePipeline::loadModels(root / "encoder", root / "decoder", root / "vocabulary", Variant::v3);
    };
    // The error is swallowed here so that the capture can finish; the second call below checks its
    // content.
    auto capture = platform::log::testing::captureJournal([&] {
        try {
            load();
        } catch (const CohereAsrError&) {
        }
    });
    try {
        load();
        ADD_FAILURE() << "loaded without a v3 decoder";
    } catch (const CohereAsrError& error) {
        // The encoder is missing too, so an error about the decoder shows that the decoder's path
        // is checked first. Finding the v2 file must not help: the message asks for v3.
        EXPECT_EQ(error.kind(), CohereAsrError::Kind::modelNotFound);
        EXPECT_EQ(error.errorDescription(),
                  "Model not found: Decoder not found at " +
                      (root / "decoder" / "cohere_decoder_cache_external_v3.mlmodelc").string() + " (variant: v3).");
    }
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    // An empty journal confirms that not even the line announcing the encoder was written.
    EXPECT_EQ(messagesOf(*capture), std::vector<std::string>{});
}

TEST(CoherePipelineLoading, MissingEncoderFailsInTheModelLoadAfterItsLogLine) {
    TemporaryDirectory root;
    writeVocabulary(root / "vocabulary");
    fs::create_directories(root / "decoder");
    // With the decoder in place the check for its file passes, and loading moves on to the missing
    // encoder.
    ScriptedCohereDecoder{}.write(root / "decoder");
    // The model load itself throws here, so the error type is the platform's and not
    // CohereAsrError as for a missing decoder.
    EXPECT_THROW(CoherePipeline::loadModels(root / "encoder", root / "decoder", root / "vocabulary", Variant::v3),
                 platform::coreml::MLModelError);
    auto capture = platform::log::testing::captureJournal([&] {
        try {
            CoherePipeline::loadModels(root / "encoder", root / "decoder", root / "vocabulary", Variant::v3);
        } catch (const platform::coreml::MLModelError&) {
        }
    });
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    // The line is written before the load is tried, so it names the path that failed. No decoder
    // line follows, because the error ends loadModels there.
    EXPECT_EQ(messagesOf(*capture),
              std::vector<std::string>{"Loading encoder from " +
                                       (root / "encoder" / "cohere_encoder.mlmodelc").string() + " (cpu-ane)"});
}

TEST(CoherePipelineLoading, CacheFormatComesFromTheDecodersFirstKeyCache) {
    for (const bool float32 : {false, true}) {
        // Length 16 differs from the scripted default of 24 and both element types are tried, so
        // the values have to be read from the decoder and cannot be constants.
        ModelFolders folders(ScriptedCohereDecoder{
            .variant = ScriptedCohereDecoder::Variant::v1, .cacheLength = 16, .float32Caches = float32});
        const auto models =
            CoherePipeline::loadModels(folders.encoder, folders.decoder, folders.vocabulary, Variant::v1);
        EXPECT_EQ(models.cacheDataType, float32 ? MLMultiArrayDataType::float32 : MLMultiArrayDataType::float16);
        EXPECT_EQ(models.cacheLength, 16);
        EXPECT_EQ(models.decoderVariant, Variant::v1);
    }
}

TEST(CoherePipelineLoading, VariantsNameTheirFiles) {
    EXPECT_EQ(Variant(Variant::v3).compiledFileName(), "cohere_decoder_cache_external_v3.mlmodelc");
    EXPECT_EQ(Variant(Variant::v2).compiledFileName(), "cohere_decoder_cache_external_v2.mlmodelc");
    // v1 is the one variant without a version suffix in its file name.
    EXPECT_EQ(Variant(Variant::v1).compiledFileName(), "cohere_decoder_cache_external.mlmodelc");
    // v2 and v3 take a mask as long as the cache at each step, whereas v1 takes one that grows
    // with the step. probeCacheLength uses the same distinction to decide whether the mask length
    // has to match.
    EXPECT_TRUE(Variant(Variant::v3).usesStaticSelfMask());
    EXPECT_TRUE(Variant(Variant::v2).usesStaticSelfMask());
    EXPECT_FALSE(Variant(Variant::v1).usesStaticSelfMask());
    EXPECT_EQ(CoherePipeline::describe(MLComputeUnits::cpuOnly), "cpu-only");
    EXPECT_EQ(CoherePipeline::describe(MLComputeUnits::cpuAndGPU), "cpu-gpu");
    EXPECT_EQ(CoherePipeline::describe(MLComputeUnits::all), "all");
    EXPECT_EQ(CoherePipeline::describe(MLComputeUnits::cpuAndNeuralEngine), "cpu-ane");
    // A value outside the enumeration still gets a text, so describing units for a log line does
    // not fail.
    EXPECT_EQ(CoherePipeline::describe(static_cast<MLComputeUnits>(9)), "unknown");
}

// A decoder that declares the given "k_cache_0" and "attention_mask" (either
// may be left out) and does nothing else.
fs::path probeDecoder(const fs::path& folder, const std::string& cacheType, const std::string& maskType,
                      const std::string& attributes = "") {
    // position_id is declared in each probe decoder because the program's only operation, the one
    // that produces the logits, needs an input.
    std::string inputs = "tensor<int32, [1, 1]> position_id";
    if (!cacheType.empty()) inputs += ", " + cacheType + " k_cache_0";
    if (!maskType.empty()) inputs += ", " + maskType + " attention_mask";
    const std::string program =
        "program(1.3)\n{\n    func main<ios17>(" + inputs + ") " + attributes +
        " {\n            tensor<int32, [1, 1]> logits = add(x = position_id, y = int32(1))[name = "
        "string(\"logits\")];\n        } -> (logits);\n}\n";
    // The program is loaded but not run in these tests, so its declared inputs are what matters.
    TestBundleWriter writer(program);
    // The default shapes of flexible inputs come from the program's own
    // information, not from metadata.json.
    if (!attributes.empty()) writer.setMetadataJson("[{\"specificationVersion\": 9}]");
    return writer.write(folder, "Decoder");
}

// Returns an unfinished attribute: the default shape, with 108 slots, is complete, and the caller
// appends the second entry together with the closing brackets. The section argument is the type of
// that second entry and has to agree with what is appended.
std::string flexibleCache(const std::string& section) {
    return "[FlexibleShapeInformation = tuple<tuple<string, dict<string, tensor<int32, [?]>>>, tuple<string, " +
           section + ">>(((\"DefaultShapes\", {{\"k_cache_0\", [1, 8, 108, 128]}}), ";
}

TEST(CoherePipelineLoading, ProbeReadsTheCacheLengthAndChecksStaticMasks) {
    // The three extents 8, 108 and 128 differ, so reading the length from the wrong dimension
    // gives a wrong number. The slots are dimension 2.
    const std::string cache = "tensor<fp16, [1, 8, 108, 128]>";
    // The range for dimension 2 runs from 1 to 256 while the default is 108, so the upper end can
    // be told from the default.
    const std::string ranged = flexibleCache("dict<string, list<tensor<int32, [2]>, ?>>") +
                               "(\"RangeDims\", {{\"k_cache_0\", [[1, 1], [8, 8], [1, 256], [128, 128]]}})))]";
    // Two permitted shapes with 64 and 128 slots; the larger counts.
    const std::string enumerated =
        flexibleCache("dict<string, dict<string, tensor<int32, [?]>>>") +
        "(\"EnumeratedShapes\", {{\"a\", {{\"k_cache_0\", [1, 8, 64, 128]}}}, {\"b\", {{\"k_cache_0\", [1, 8, 128, "
        "128]}}}})))]";
    struct Case {
        const char* name;
        Variant variant;
        std::string cache, mask, attributes;
        std::int64_t length;
    };
    // For v1 the mask grows during decoding, so a declared length of 3 or no mask at all is
    // accepted. For v2 and v3 it has to cover the cache, but a rank-1 mask of another element type
    // passes as long as its length is 108.
    const Case cases[] = {
        {"v1 ignores the mask", Variant::v1, cache, "tensor<fp16, [1, 1, 1, 3]>", "", 108},
        {"v1 without a mask", Variant::v1, cache, "", "", 108},
        {"v3 with a matching mask", Variant::v3, cache, "tensor<fp16, [1, 1, 1, 108]>", "", 108},
        {"v2 with a matching mask", Variant::v2, cache, "tensor<fp32, [108]>", "", 108},
        {"range up to 256", Variant::v1, "tensor<fp16, [1, 8, ?, 128]>", "", ranged, 256},
        {"enumerated 64 and 128", Variant::v1, "tensor<fp16, [1, 8, ?, 128]>", "", enumerated, 128},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        TemporaryDirectory folder;
        const MLModel decoder(probeDecoder(folder.path(), test.cache, test.mask, test.attributes));
        // The path is only text for error messages; the model has already been loaded from the
        // temporary folder.
        EXPECT_EQ(CoherePipeline::probeCacheLength(decoder, test.variant, "/models/decoder"), test.length);
    }
}

TEST(CoherePipelineLoading, ProbeRefusesDecodersItCannotFeed) {
    const std::string cache = "tensor<fp16, [1, 8, 108, 128]>";
    const std::string notCacheExternal =
        "Decoding failed: Decoder at /models/decoder is not cache-external (missing rank-4 k_cache_0).";
    const std::string mismatch = "Decoding failed: Decoder at /models/decoder: static attention_mask length does not "
                                 "match the 108-slot KV cache (variant ";
    struct Case {
        const char* name;
        Variant variant;
        std::string cache, mask;
        std::string description;
    };
    // Each case breaks one condition. The rank 3 decoder carries a matching mask, so it can only
    // fail on the cache; the cases for a missing and for an empty cache use v1, where the mask
    // plays no part. A missing mask is reported in the same words as one of the wrong length.
    const Case cases[] = {
        {"mask one short", Variant::v3, cache, "tensor<fp16, [1, 1, 1, 107]>", mismatch + "v3)."},
        {"no mask", Variant::v2, cache, "", mismatch + "v2)."},
        {"rank 3", Variant::v3, "tensor<fp16, [8, 108, 128]>", "tensor<fp16, [1, 1, 1, 108]>", notCacheExternal},
        {"no cache", Variant::v1, "", "tensor<fp16, [1, 1, 1, 108]>", notCacheExternal},
        {"empty cache", Variant::v1, "tensor<fp16, [1, 8, 0, 128]>", "",
         "Decoding failed: Decoder at /models/decoder declares an empty KV cache (k_cache_0 shape [1, 8, 0, 128])."},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        TemporaryDirectory folder;
        const MLModel decoder(probeDecoder(folder.path(), test.cache, test.mask));
        try {
            CoherePipeline::probeCacheLength(decoder, test.variant, "/models/decoder");
            // A probe that returns a length for one of these decoders ends up here.
            ADD_FAILURE() << "probed";
        } catch (const CohereAsrError& error) {
            EXPECT_EQ(error.kind(), CohereAsrError::Kind::decodingFailed);
            EXPECT_EQ(error.errorDescription(), test.description);
        }
    }
}

TEST(CoherePipelineLoading, ADecoderWithoutAFixedCacheLengthFailsAtLoad) {
    // Every transcription creates the caches at the probed length; without an
    // upper size in the range the decoder would load and fail each of them.
    ModelFolders folders;
    // The upper end −1 leaves dimension 2 without a limit.
    const std::string unbounded = flexibleCache("dict<string, list<tensor<int32, [2]>, ?>>") +
                                  "(\"RangeDims\", {{\"k_cache_0\", [[1, 1], [8, 8], [1, -1], [128, 128]]}})))]";
    // Named after v1 because v1 accepts a decoder without a mask, which leaves the cache length as
    // the one thing to refuse.
    const fs::path bundle = folders.decoder / Variant(Variant::v1).compiledFileName();
    // Clears the target, since a directory cannot be renamed onto one that has content; if nothing
    // is there, remove_all does nothing.
    fs::remove_all(bundle);
    // The probe bundle is built inside the same temporary root, so the rename stays on one file
    // system.
    fs::rename(probeDecoder(folders.root.path(), "tensor<fp16, [1, 8, ?, 128]>", "", unbounded), bundle);
    try {
        CoherePipeline::loadModels(folders.encoder, folders.decoder, folders.vocabulary, Variant::v1);
        ADD_FAILURE() << "loaded";
    } catch (const CohereAsrError& error) {
        EXPECT_EQ(error.kind(), CohereAsrError::Kind::decodingFailed);
        // The message carries the path of the bundle and the dimension at fault, so the model can
        // be found from the error alone.
        EXPECT_EQ(error.errorDescription(), "Decoding failed: Decoder at " + bundle.string() +
                                                " declares an unbounded KV cache (k_cache_0 dimension 2 has no upper "
                                                "size); a cache-external decoder needs a fixed cache length.");
    }
}

TEST(CoherePipelineLoading, MaxExtentFollowsTheShapeConstraint) {
    using Type = ShapeConstraint::Type;
    const std::vector<std::int64_t> shape = {1, 8, 108, 128};
    const ShapeConstraint unspecified;
    // The third shape has no dimension 2 and must be passed over, not read past its end. The other
    // two give 128.
    const ShapeConstraint enumerated{Type::enumerated, {{1, 8, 64, 128}, {1, 8, 128, 128}, {1, 8}}, {}};
    // No permitted shape reaches dimension 2, so the declared shape decides and the answer is 108.
    const ShapeConstraint shortEnumerated{Type::enumerated, {{1, 8}}, {}};
    // Only three ranges for four dimensions: dimension 3 has none and takes 128 from the declared
    // shape.
    const ShapeConstraint ranged{Type::range, {}, {{1, 1}, {8, 8}, {1, 256}}};
    // A range without an upper end gives the largest int64, which a caller can tell from a real
    // size.
    const ShapeConstraint unbounded{Type::range, {}, {{1, 1}, {8, 8}, {1, std::nullopt}, {128, 128}}};
    struct Case {
        // A pointer, because the absence of a constraint is a case of its own; the constraints
        // above have to outlive the table.
        const ShapeConstraint* constraint;
        std::int64_t dimension;
        std::int64_t extent;
    };
    // Dimensions outside the shape, 4 or −1, give 0 with or without a constraint, so a caller sees
    // an empty extent and not an invalid read. An unspecified constraint counts like none and
    // leaves 108.
    const Case cases[] = {
        {nullptr, 2, 108},   {&unspecified, 2, 108},     {&enumerated, 2, 128},
        {&enumerated, 1, 8}, {&shortEnumerated, 2, 108}, {&ranged, 2, 256},
        {&ranged, 3, 128},   {&ranged, -1, 0},           {&unbounded, 2, std::numeric_limits<std::int64_t>::max()},
        {nullptr, 4, 0},     {nullptr, -1, 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.dimension);
        EXPECT_EQ(CoherePipeline::maxExtent(shape, test.constraint, test.dimension), test.extent);
    }
}

} // namespace
