#include "Korvane/Diarizer/Offline/Extraction/PLDATransform.h"

#include "Korvane/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "Korvane/tests/FailureDescription.h"
#include "PldaRhoStandIn.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvane {
namespace {

using platform::coreml::MLModel;
using platform::testing::TemporaryDirectory;
using testing::failureOf;
using RhoStandIn = testing::PldaRhoStandIn;

// Embedding k: value (k + 1) · 0.001 · (i + 1) at position i, distinct per row.
std::vector<std::vector<float>> embeddings(std::size_t count) {
    std::vector<std::vector<float>> rows(count, std::vector<float>(256));
    // The product is formed as an integer, at most 70 · 256 = 17920 in these tests, which a float
    // holds exactly; rounding enters only with the factor 0.001.
    for (std::size_t k = 0; k < count; ++k)
        for (std::size_t i = 0; i < 256; ++i) rows[k][i] = static_cast<float>((k + 1) * (i + 1)) * 0.001f;
    return rows;
}

bool loggedWarmupFailure(const platform::log::testing::JournalCapture& journal) {
    // An entry without a MESSAGE field is passed over, and the text may stand anywhere in the
    // message, so the error after it is not pinned.
    for (const auto& entry : journal.entries) {
        const auto message = entry.find("MESSAGE");
        if (message != entry.end() && message->second.find("PLDA warmup skipped due to error: ") != std::string::npos)
            return true;
    }
    return false;
}

class PLDATransformTest : public ::testing::Test {
protected:
    PLDATransform transform(RhoStandIn standIn = {}) {
        // The counter goes up before use, so each call writes into a folder of its own ("1", "2",
        // …) and a test may build several models.
        return PLDATransform(std::make_shared<const MLModel>(standIn.write(tmp / std::to_string(++written))),
                             {0.5, 2.0});
    }

    TemporaryDirectory tmp;
    int written = 0;
};

// Seventy rows need at least three predictions under the limit of 32, for instance 32, 32 and 6,
// so both a full and a partial batch take part.
TEST_F(PLDATransformTest, SeventyEmbeddingsComeBackInOrderThroughBatchesOfAtMostThirtyTwo) {
    // The stand-in refuses batches above 32, so one oversized prediction fails.
    const auto plda = transform();
    EXPECT_EQ(plda.phiParameters(), (std::vector<double>{0.5, 2.0}));
    const auto input = embeddings(70);
    const auto rho = plda.transform(input);
    ASSERT_EQ(rho.size(), 70u);
    for (std::size_t k = 0; k < rho.size(); ++k) {
        SCOPED_TRACE(k);
        ASSERT_EQ(rho[k].size(), 128u);
        const auto expected = testing::pldaRhoOf(input[k]);
        // The tolerance is relative, and neighbouring rows differ by more than 1 %, so a swapped
        // row fails. For k = 41 and j = 5 the expected value is 42 · (11 + 12) · 0.001 = 0.966.
        for (std::size_t j = 0; j < 128; ++j) ASSERT_NEAR(rho[k][j], expected[j], 1e-4 * std::abs(expected[j]));
    }
    // One embedding alone gives the same row.
    const auto single = plda.transform(std::span<const float>(input[41]));
    ASSERT_EQ(single.size(), 128u);
    EXPECT_NEAR(single[5], rho[41][5], 1e-6);
}

TEST_F(PLDATransformTest, RefusesAWrongLengthBeforeAnyPrediction) {
    // A model that cannot take "embeddings" at all: any prediction, warm-up
    // included, would show as a logged failure or a different error.
    RhoStandIn broken;
    broken.inputName = "features";
    const auto plda = transform(broken);
    const auto journal = platform::log::testing::captureJournal([&] {
        if (!plda.transform(std::vector<std::vector<float>>{}).empty()) std::_Exit(3);
        auto input = embeddings(6);
        // The bad row sits behind four good ones, so the whole list has to be checked before the
        // first batch is sent.
        input[4].resize(192);
        if (failureOf([&] { plda.transform(input); }) != "Invalid configuration: Expected 256-dim embeddings, got 192")
            std::_Exit(4);
        // The overload for one embedding words its error in the singular, unlike the one for a
        // list.
        if (failureOf([&] { plda.transform(std::vector<float>(64, 1.0f)); }) !=
            "Invalid configuration: Expected 256-dim embedding, got 64")
            std::_Exit(5);
    });
    if (!journal) GTEST_SKIP() << "no private journal here";
    EXPECT_FALSE(loggedWarmupFailure(*journal)) << journal->standardError;

    // With a valid list the broken model is reached: the warm-up only logs,
    // the batch's own failure ends the call.
    const auto failing = platform::log::testing::captureJournal([&] {
        // Only the fact of a failure is checked, since its text comes from the model run.
        if (failureOf([&] { plda.transform(embeddings(2)); }) == "no error") std::_Exit(6);
    });
    ASSERT_TRUE(failing);
    EXPECT_TRUE(loggedWarmupFailure(*failing));
}

TEST_F(PLDATransformTest, AFailingWarmupOnlyLogs) {
    RhoStandIn noSingles;
    // Six embeddings meet this bound and fit in one batch, so the transform can still succeed
    // after the single-row warm-up is refused.
    noSingles.minimumBatch = 2;
    const auto plda = transform(noSingles);
    const auto input = embeddings(6);
    const auto journal = platform::log::testing::captureJournal([&] {
        const auto rho = plda.transform(input);
        // The last row starts with 6 · (1 + 2) · 0.001 = 0.018 and the row before it with 0.015,
        // far enough apart for the tolerance of 1e-4.
        if (rho.size() != 6 || std::abs(rho[5][0] - testing::pldaRhoOf(input[5])[0]) > 1e-4) std::_Exit(3);
    });
    if (!journal) GTEST_SKIP() << "no private journal here";
    EXPECT_TRUE(loggedWarmupFailure(*journal)) << journal->standardError;
}

TEST_F(PLDATransformTest, ScoresByCosine) {
    const auto plda = transform();
    std::vector<double> a(128), b(128);
    for (std::size_t i = 0; i < 128; ++i) {
        a[i] = static_cast<double>(i % 5) + 1.0;
        // A scaled copy points the same way, so the cosine is 1 whatever the factor.
        b[i] = 3.0 * a[i];
    }
    EXPECT_NEAR(plda.score(a, b), 1.0, 1e-12);
    EXPECT_EQ(plda.score(a, std::vector<double>(a.begin(), a.begin() + 64)), 0.0);
    // These two are parallel and equally long, yet score 0: both lengths must be 128, not merely
    // equal.
    EXPECT_EQ(plda.score(std::vector<double>(64, 1.0), std::vector<double>(64, 1.0)), 0.0);
    // A zero vector has no direction; the score is then exactly 0 on either side, not the NaN of 0
    // / 0.
    EXPECT_EQ(plda.score(std::vector<double>(128, 0.0), a), 0.0);
    EXPECT_EQ(plda.score(a, std::vector<double>(128, 0.0)), 0.0);
}

} // namespace
} // namespace korvane
