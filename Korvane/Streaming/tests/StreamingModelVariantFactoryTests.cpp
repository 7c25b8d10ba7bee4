/*
 * Turns each entry of StreamingModelVariant::allCases() into a recognizer through createManager()
 * and checks what came out before any models are loaded. Each variant is built twice, without a
 * Core ML configuration and with a CPU-only one, so both the default and the hand-over of the
 * configuration are seen. The engine family then picks the concrete class to expect, and that
 * class's own getters are compared with the settings the variant reports.
 */
#include "Korvane/Streaming/StreamingEouAsrManager.h"
#include "Korvane/Streaming/StreamingModelVariant.h"
#include "Korvane/Streaming/StreamingNemotronAsrManager.h"
#include "Korvane/Streaming/StreamingUnifiedAsrManager.h"
#include "Korvane/Streaming/UnifiedAsrManager.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using korvane::StreamingModelVariant;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModelConfiguration;

TEST(StreamingModelVariantFactoryTest, EveryVariantBuildsItsFamilysRecognizerWithNothingLoaded) {
    MLModelConfiguration given;
    given.computeUnits = MLComputeUnits::cpuOnly;
    for (const StreamingModelVariant& variant : StreamingModelVariant::allCases()) {
        SCOPED_TRACE(std::string(variant.rawValue()));
        // The empty optional must end in MLComputeUnits::all, the given one in cpuOnly; as the two
        // differ, a manager that ignored its argument would fail one of the passes.
        for (const auto& configuration : {std::optional<MLModelConfiguration>{}, std::optional(given)}) {
            // Without a configuration: a plain new one.
            const MLComputeUnits units = configuration ? MLComputeUnits::cpuOnly : MLComputeUnits::all;
            const auto manager = variant.createManager(configuration);
            ASSERT_TRUE(manager);
            EXPECT_EQ(manager->getPartialTranscript(), "");
            switch (variant.engineFamily()) {
            case StreamingModelVariant::EngineFamily::parakeetEou: {
                // The factory returns a common base, so the cast both proves the concrete type and
                // opens the getters only that type has. A wrong type gives null, and ASSERT_TRUE
                // stops the test before it is dereferenced.
                const auto* eou = dynamic_cast<korvane::StreamingEouAsrManager*>(manager.get());
                ASSERT_TRUE(eou);
                EXPECT_EQ(eou->chunkSize(), variant.eouChunkSize());
                EXPECT_EQ(eou->eouDebounceMs(), 1280);
                EXPECT_EQ(eou->configuration().computeUnits, units);
                break;
            }
            case StreamingModelVariant::EngineFamily::nemotron: {
                const auto* nemotron = dynamic_cast<korvane::StreamingNemotronAsrManager*>(manager.get());
                ASSERT_TRUE(nemotron);
                EXPECT_EQ(nemotron->requestedChunkSize(), variant.nemotronChunkSize());
                EXPECT_EQ(nemotron->mlConfiguration().computeUnits, units);
                break;
            }
            case StreamingModelVariant::EngineFamily::parakeetUnified:
                // Two classes share this family: a variant with a unified config streams, one
                // without is the offline recognizer.
                if (const auto config = variant.unifiedConfig()) {
                    const auto* unified = dynamic_cast<korvane::StreamingUnifiedAsrManager*>(manager.get());
                    ASSERT_TRUE(unified);
                    EXPECT_EQ(unified->config(), *config);
                    EXPECT_EQ(unified->encoderPrecision(), korvane::UnifiedEncoderPrecision::int8);
                    EXPECT_EQ(unified->displayName(), variant.displayName());
                    EXPECT_EQ(unified->mlConfiguration().computeUnits, units);
                } else {
                    // The offline batch has no streaming geometry of its own.
                    const auto* offline = dynamic_cast<korvane::UnifiedAsrManager*>(manager.get());
                    ASSERT_TRUE(offline);
                    // The offline recognizer still needs a config, and it is the one of the 2080
                    // ms variant.
                    EXPECT_EQ(offline->config(), *StreamingModelVariant::parakeetUnified2080ms.unifiedConfig());
                    EXPECT_EQ(offline->encoderPrecision(), korvane::UnifiedEncoderPrecision::int8);
                    EXPECT_EQ(offline->displayName(), variant.displayName());
                    EXPECT_EQ(offline->mlConfiguration().computeUnits, units);
                    // Empty until models are loaded, unlike the requested units checked above.
                    EXPECT_FALSE(offline->loadedComputeUnits());
                }
                break;
            }
        }
    }
}

} // namespace
