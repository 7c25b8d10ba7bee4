/*
 * Pins down the table behind StreamingModelVariant: its raw strings, its order and the settings of
 * each variant. The first test walks allCases() beside a list of strings and converts in both
 * directions, for variants and for engine families. The second compares every getter with a row of
 * expected values, where an empty optional means that the setting belongs to another family. The
 * checks need no models and no recognizer, since variants are plain values.
 */
#include "Korvane/Streaming/StreamingModelVariant.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace {

using korvane::Repo;
using korvane::StreamingModelVariant;
using EngineFamily = StreamingModelVariant::EngineFamily;

// The order of this list counts too: entry i must be the raw value of allCases()[i], so a new
// variant has to be added here at the same position.
TEST(StreamingModelVariantTest, RawValuesRoundTripExactly) {
    const std::vector<std::string> raw{
        "parakeet-eou-160ms",     "parakeet-eou-320ms",     "parakeet-eou-1280ms",         "nemotron-2240ms",
        "nemotron-1120ms",        "nemotron-560ms",         "parakeet-unified-2080ms",     "parakeet-unified-1120ms",
        "parakeet-unified-320ms", "parakeet-unified-640ms", "parakeet-unified-offline-15s"};
    const auto& all = StreamingModelVariant::allCases();
    // Stops the test on a mismatch, because the loop below indexes both lists with one counter.
    ASSERT_EQ(all.size(), raw.size());
    EXPECT_EQ(all.front(), StreamingModelVariant::parakeetEou160ms);
    // Equal variants, or ones with broken hashing and equality, would collapse here and leave
    // fewer entries than allCases() has.
    std::unordered_set<StreamingModelVariant> distinct;
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].rawValue(), raw[i]);
        EXPECT_EQ(StreamingModelVariant::fromRawValue(raw[i]), all[i]);
        distinct.insert(all[i]);
    }
    EXPECT_EQ(distinct.size(), all.size());
    // Matching is exact: a capital letter, a space at either end, a missing "ms" or a bare family
    // name gives nullopt rather than the nearest variant.
    for (const char* text : {"Parakeet-eou-320ms", " parakeet-eou-320ms", "parakeet-eou-320ms ", "parakeet-eou-320", "",
                             "parakeet-unified"})
        EXPECT_EQ(StreamingModelVariant::fromRawValue(text), std::nullopt) << '"' << text << '"';

    // Family names convert through overloads of their own; "parakeet-unified", refused as a
    // variant just above, is a valid family here.
    for (const auto& [family, text] :
         std::vector<std::pair<EngineFamily, std::string>>{{EngineFamily::parakeetEou, "parakeet-eou"},
                                                           {EngineFamily::nemotron, "nemotron"},
                                                           {EngineFamily::parakeetUnified, "parakeet-unified"}}) {
        EXPECT_EQ(StreamingModelVariant::rawValue(family), text);
        EXPECT_EQ(StreamingModelVariant::engineFamily(text), family);
    }
    EXPECT_EQ(StreamingModelVariant::engineFamily("Nemotron"), std::nullopt);
}

// Each row fills only the optional of its own family, so the comparisons also prove that the other
// families' getters return nullopt. The offline row leaves all three empty.
TEST(StreamingModelVariantTest, EachFamilyCarriesOnlyItsOwnSettings) {
    struct Case {
        StreamingModelVariant variant;
        std::string displayName;
        Repo repo;
        EngineFamily family;
        std::optional<korvane::StreamingChunkSize> eou;
        std::optional<korvane::NemotronChunkSize> nemotron;
        // Chunk and look-ahead frames; absent without a streaming geometry.
        std::optional<std::pair<std::int64_t, std::int64_t>> unified;
        // Chunk plus look-ahead frames, at 1280 samples of 16 kHz or 80 ms each: 13 + 13 gives 26
        // × 80 = 2080, and 7 + 1 gives 8 × 80 = 640. Rows without a geometry keep 0, which is
        // never compared.
        std::int64_t latencyMs = 0;
    };
    using korvane::NemotronChunkSize;
    using korvane::StreamingChunkSize;
    const std::vector<Case> cases{
        {StreamingModelVariant::parakeetEou160ms, "Parakeet EOU 120M (160ms)", Repo::parakeetEou160,
         EngineFamily::parakeetEou, StreamingChunkSize::ms160, std::nullopt, std::nullopt},
        {StreamingModelVariant::parakeetEou320ms, "Parakeet EOU 120M (320ms)", Repo::parakeetEou320,
         EngineFamily::parakeetEou, StreamingChunkSize::ms320, std::nullopt, std::nullopt},
        {StreamingModelVariant::parakeetEou1280ms, "Parakeet EOU 120M (1280ms)", Repo::parakeetEou1280,
         EngineFamily::parakeetEou, StreamingChunkSize::ms1280, std::nullopt, std::nullopt},
        {StreamingModelVariant::nemotron2240ms, "Nemotron 0.6B (2240ms)", Repo::nemotronStreaming2240,
         EngineFamily::nemotron, std::nullopt, NemotronChunkSize::ms2240, std::nullopt},
        {StreamingModelVariant::nemotron1120ms, "Nemotron 0.6B (1120ms)", Repo::nemotronStreaming1120,
         EngineFamily::nemotron, std::nullopt, NemotronChunkSize::ms1120, std::nullopt},
        {StreamingModelVariant::nemotron560ms, "Nemotron 0.6B (560ms)", Repo::nemotronStreaming560,
         EngineFamily::nemotron, std::nullopt, NemotronChunkSize::ms560, std::nullopt},
        {StreamingModelVariant::parakeetUnified2080ms, "Parakeet Unified 0.6B (2080ms)", Repo::parakeetUnified,
         EngineFamily::parakeetUnified, std::nullopt, std::nullopt, std::pair{13, 13}, 2080},
        {StreamingModelVariant::parakeetUnified1120ms, "Parakeet Unified 0.6B (1120ms)", Repo::parakeetUnified,
         EngineFamily::parakeetUnified, std::nullopt, std::nullopt, std::pair{7, 7}, 1120},
        {StreamingModelVariant::parakeetUnified320ms, "Parakeet Unified 0.6B (320ms)", Repo::parakeetUnified,
         EngineFamily::parakeetUnified, std::nullopt, std::nullopt, std::pair{2, 2}, 320},
        {StreamingModelVariant::parakeetUnified640ms, "Parakeet Unified 0.6B (640ms)", Repo::parakeetUnified,
         EngineFamily::parakeetUnified, std::nullopt, std::nullopt, std::pair{7, 1}, 640},
        {StreamingModelVariant::parakeetUnifiedOffline15s, "Parakeet Unified 0.6B (offline 15s batch)",
         Repo::parakeetUnified, EngineFamily::parakeetUnified, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& test : cases) {
        const StreamingModelVariant& variant = test.variant;
        SCOPED_TRACE(std::string(variant.rawValue()));
        EXPECT_EQ(variant.displayName(), test.displayName);
        EXPECT_EQ(variant.repo(), test.repo);
        EXPECT_EQ(variant.engineFamily(), test.family);
        EXPECT_EQ(variant.eouChunkSize(), test.eou);
        EXPECT_EQ(variant.nemotronChunkSize(), test.nemotron);
        const auto config = variant.unifiedConfig();
        // Must come before the reads of test.unified below: once both sides agree on presence, a
        // config in hand means the expected pair exists as well.
        ASSERT_EQ(config.has_value(), test.unified.has_value());
        // Leaves the EOU, Nemotron and offline rows here, as they have no geometry to compare.
        if (!config) continue;
        // From here on only chunk, look-ahead and latency differ by row; the remaining values are
        // the same for the four streaming unified variants. The 70 left frames are context already
        // heard, so they add nothing to the latency.
        EXPECT_EQ(config->leftFrames(), 70);
        EXPECT_EQ(config->chunkFrames(), test.unified->first);
        EXPECT_EQ(config->rightFrames(), test.unified->second);
        EXPECT_EQ(config->latencyMs(), test.latencyMs);
        EXPECT_EQ(config->family(), korvane::UnifiedModelFamily::parakeetEnglish());
        EXPECT_EQ(config->sampleRate(), 16000);
        EXPECT_EQ(config->frameSamples(), 1280);
        EXPECT_EQ(config->melFeatures(), 128);
        EXPECT_EQ(config->decoderLayers(), 2);
        EXPECT_EQ(config->decoderHidden(), 640);
        EXPECT_EQ(config->blankIdx(), 1024);
        EXPECT_EQ(config->maxSymbolsPerFrame(), 10);
        EXPECT_TRUE(config->seamTimingRealignment());
    }
}

} // namespace
