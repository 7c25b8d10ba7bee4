/*
 * Tests decoding that scores a window of K encoder frames at once with a batched joint instead of
 * stepping frame by frame. A window of blanks moves the position on by K; at the first non-blank
 * row the token is emitted, a single-step model drains that same frame until it turns blank or
 * reaches a limit, and the next window starts one frame later. Scripts keyed by {frame, step} fix
 * what each model answers, and window counters, token times and text show the path taken. An
 * environment switch, or an encoder without a projection, leads to the greedy loop instead.
 */
#include "Korvane/Streaming/StreamingNemotronMultilingualAsrManager.h"
#include "MultilingualManagerTesting.h"
#include "StreamingTestModels.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using korvane::CustomVocabularyTerm;
using korvane::SharedNemotronMultilingualModels;
using korvane::TokenTiming;
using korvane::testing::MultilingualModelFolder;
using korvane::testing::NemotronLogits;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::testing::ScopedEnvironment;
namespace korvane::testing::multilingual {
namespace {

// A folder for the speculative road: the encoder gives its projection, the
// decoder and the batched joint (scripted by `batched`) are there, and the
// argmax step (scripted by `argmax`) drains unless `adjust` says otherwise.
struct Road {
    Steps batched;
    TokenScript argmax;
    // Runs after the other settings, so assigning `logits` here replaces the script built from
    // `batched`, which must then be repeated if it is still wanted. May be empty.
    std::function<void(MultilingualModelFolder&)> adjust;
};

// Callers compare these doubles exactly, so expected values are written as products such as 3 *
// 0.08 and not as rounded decimals.
std::vector<double> startTimes(const std::vector<TokenTiming>& timings) {
    std::vector<double> times;
    for (const TokenTiming& timing : timings) times.push_back(timing.startTime);
    return times;
}

class MultilingualSpeculativeTest : public MultilingualManagerTest {
protected:
    // Unset means on. An inherited value such as "0" would send these tests down the greedy loop,
    // where no windows are counted.
    void SetUp() override { environment.unset("KORVANE_ENABLE_SMART_SPECULATIVE"); }

    fs::path writeRoad(const Road& road) {
        return writeFolder(road.argmax, [&](MultilingualModelFolder& f) {
            f.encoderProjection = true;
            f.withDecoder = true;
            f.withBatchedJoint = true;
            f.logits = scripted({{"joint_noencproj_batched", road.batched}});
            if (road.adjust) road.adjust(f);
        });
    }
    std::unique_ptr<Manager> loadedRoad(const Road& road) {
        auto manager = std::make_unique<Manager>();
        manager->loadModels(writeRoad(road));
        return manager;
    }

    ScopedEnvironment environment;
};

// A window is either all blank or a hit, so `total` equals the sum of the other two. The counts
// run on over the chunks of a manager.
struct Windows {
    std::int64_t total, allBlank, hit;
    bool operator==(const Windows&) const = default;
};
Windows windowsOf(const Manager& manager) {
    return {manager.specWindowsTotal(), manager.specWindowsAllBlank(), manager.specWindowsHitNonBlank()};
}

TEST_F(MultilingualSpeculativeTest, BlankWindowsMoveOnByTheirLength) {
    // No frames: no window, but the batch is made.
    auto manager = loadedRoad({{}, {}, [](MultilingualModelFolder& f) { f.framesPerChunk = 0; }});
    manager->process(tone(chunk));
    EXPECT_EQ(windowsOf(*manager), (Windows{0, 0, 0}));
    EXPECT_EQ(manager->speculativeBatch()->shape(), (std::vector<std::int64_t>{1, 8, 640}));

    // 20 blank frames: windows at 0, 8 and 16; the last batch holds frames
    // 16 to 19 and zeros. The decoder state stays, so the next chunk's
    // frame 20 is still at step 1.
    manager = loadedRoad({{{{20, 1}, 5}}, {}, [](MultilingualModelFolder& f) { f.framesPerChunk = 20; }});
    manager->process(tone(chunk));
    EXPECT_EQ(windowsOf(*manager), (Windows{3, 3, 0}));
    const auto batch = manager->speculativeBatch();
    // The encoder's projection holds the frame number in each value, so rows 0 to 3 read 16 to 19
    // and the padding rows 4 to 7 read 0. Columns 0 and 639 are the two ends of a row, which shows
    // that whole rows are copied and cleared.
    for (std::int64_t row = 0; row < 8; ++row)
        for (const std::int64_t column : {0, 639})
            EXPECT_EQ(batch->value(row * 640 + column), row < 4 ? 16.0 + static_cast<double>(row) : 0.0) << row;
    EXPECT_TRUE(manager->getTokenTimings().empty());
    manager->process(tone(chunk));
    EXPECT_EQ(manager->finish(), "hel");

    // Fewer frames than K: one window.
    manager = loadedRoad({{}, {}, [](MultilingualModelFolder& f) { f.framesPerChunk = 5; }});
    manager->process(tone(chunk));
    EXPECT_EQ(windowsOf(*manager), (Windows{1, 1, 0}));
    // Row 5 is the first one past the five real frames, so it must be zero padding.
    EXPECT_EQ(manager->speculativeBatch()->value(5 * 640), 0.0);
}

TEST_F(MultilingualSpeculativeTest, AHitEmitsDrainsItsFrameAndRestartsAfterIt) {
    struct Case {
        const char* name;
        Road road;
        std::vector<double> starts;
        Windows windows;
    };
    TokenScript endless;
    // Twelve drain tokens are scripted but ten are expected in all, one from the window and nine
    // from the drain. The script has to run past that limit, or a blank would end the frame
    // instead of the limit.
    for (std::int64_t step = 2; step <= 13; ++step) endless[{3, step}] = 6;
    // A chunk is 14 frames and K is 8. In the first case the window at 0 hits at frame 3, then 4
    // to 11 and 12 to 13 are blank: three windows, two blank, one hit. In the last case the hit at
    // frame 13 leaves no frame for another window.
    const std::vector<Case> cases{
        // Windows at 0 (hit at row 3), 4 and 12.
        {"blank first drain step", {{{{3, 1}, 5}}, {}, {}}, {3 * 0.08}, {3, 2, 1}},
        {"a frame that never turns blank", {{{{3, 1}, 5}}, endless, {}}, std::vector<double>(10, 3 * 0.08), {3, 2, 1}},
        // Windows at 0 and 8 (hit at its last row).
        {"a hit on the last frame", {{{{13, 1}, 5}}, {{{13, 2}, 6}}, {}}, {13 * 0.08, 13 * 0.08}, {2, 1, 1}},
    };
    for (const Case& c : cases) {
        auto manager = loadedRoad(c.road);
        manager->process(tone(chunk));
        const auto timings = manager->getTokenTimings();
        EXPECT_EQ(startTimes(timings), c.starts) << c.name;
        EXPECT_EQ(windowsOf(*manager), c.windows) << c.name;
    }
}

TEST_F(MultilingualSpeculativeTest, RowsChooseLikeTheStepsAndHalfPrecisionReadsTheSame) {
    // A boosted "▁york" beats a blank argmax of 3.0 in the window; the
    // drain (the logits step, under the bias) then sees blank far ahead.
    auto boosted = loadedRoad({{}, {}, [](MultilingualModelFolder& f) {
                                   f.tokenizerJson = R"({"5": "\u2581hel", "12": "\u2581york"})";
                                   f.withLogitsStep = true;
                                   // The model name is ignored, so window and drain follow the
                                   // same rule. At {3, 1} the bonus lifts "▁york" from 0.0 to 4.5,
                                   // above 3.0; the drain then asks for step 2 and gets blank at
                                   // 10.0.
                                   f.logits = [](std::string_view, std::int64_t frame, std::int64_t step) {
                                       if (frame == 3 && step == 1) return row({{blank, 3.0f}, {12, 0.0f}});
                                       return row({{blank, 10.0f}});
                                   };
                               }});
    boosted->process(tone(chunk));
    EXPECT_EQ(boosted->getPartialTranscript(), "");
    // Brings the stream back to frame 0 and step 1, so the same audio meets the scripted frame 3
    // again, this time with a bias.
    boosted->reset();
    boosted->setCustomVocabulary({CustomVocabularyTerm("York")});
    boosted->process(tone(chunk));
    EXPECT_EQ(boosted->finish(), "york");

    // Equal logits: the lowest id.
    auto tied = loadedRoad({{}, {}, [](MultilingualModelFolder& f) {
                                f.logits = [](std::string_view, std::int64_t frame, std::int64_t step) {
                                    // Token 6 is listed before 5, so "hel" shows that the id
                                    // decides a tie and not the order of listing.
                                    if (frame == 2 && step == 1) return row({{6, 2.0f}, {5, 2.0f}});
                                    return row({{blank, 1.0f}});
                                };
                            }});
    tied->process(tone(chunk));
    EXPECT_EQ(tied->finish(), "hel");

    // Half-precision projection and logits, drained through the step on
    // the projection, decode as their 32-bit forms do.
    std::vector<std::pair<std::string, std::vector<double>>> results;
    for (const bool half : {false, true}) {
        // Traced: the window gives "hel" at {3, 1}, the projection step drains "lo" at {3, 2}, and
        // a window in the second chunk gives "world" at {17, 3}. All values pass through the
        // half-precision arrays when `half` is true.
        auto manager = loadedRoad({{{{3, 1}, 5}, {{17, 3}, 7}}, {}, [half](MultilingualModelFolder& f) {
                                       f.withProjectionStep = true;
                                       f.logits = scripted({{"joint_noencproj_batched", {{{3, 1}, 5}, {{17, 3}, 7}}},
                                                            {"decoder_joint_noencproj", {{{3, 2}, 6}}}});
                                       f.projectionFloat16 = half;
                                       f.batchedLogitsFloat16 = half;
                                   }});
        manager->process(tone(2 * chunk));
        const auto result = manager->finishWithTokenTimings();
        results.emplace_back(result.text, startTimes(result.timings));
    }
    EXPECT_EQ(results[0].first, "hello world");
    // Compares start times as well as text, so a half-precision read that moved a token to another
    // frame would show.
    EXPECT_EQ(results[1], results[0]);
}

TEST_F(MultilingualSpeculativeTest, ANewWindowSizeReplacesTheBatch) {
    const SharedNemotronMultilingualModels eight = Manager::preloadShared(writeRoad({}));
    const SharedNemotronMultilingualModels four =
        Manager::preloadShared(writeRoad({{}, {}, [](MultilingualModelFolder& f) { f.batchK = 4; }}));
    Manager manager;
    manager.loadFromShared(eight);
    manager.process(tone(chunk));
    EXPECT_EQ(manager.speculativeBatch()->shape(), (std::vector<std::int64_t>{1, 8, 640}));
    // Loading another set keeps the window counters but not the batch array, whose second
    // dimension must follow the new K. The first chunk counted two windows (at 0 and 8), the
    // second adds four, hence six.
    manager.loadFromShared(four);
    manager.process(tone(chunk));
    EXPECT_EQ(manager.jointNoEncProjBatchedK(), 4);
    EXPECT_EQ(manager.speculativeBatch()->shape(), (std::vector<std::int64_t>{1, 4, 640}));
    // Windows at 0, 4, 8 and 12 of the second chunk.
    EXPECT_EQ(windowsOf(manager), (Windows{6, 6, 0}));
}

TEST_F(MultilingualSpeculativeTest, TheDrainTakesTheStepTheModelsAndTheBiasAllow) {
    // The window emits "hel" at frame 3; the drain's second token names the
    // step that ran.
    struct Case {
        const char* name;
        std::function<void(MultilingualModelFolder&)> adjust;
        std::string plain, biased;
    };
    // The cases capture this by reference, so it has to outlive the loops that write the folders.
    const Steps hit{{{3, 1}, 5}};
    const std::vector<Case> cases{
        {"argmax and logits step",
         [&](MultilingualModelFolder& f) {
             // Argmax is scripted with 6 at {3, 2} and the logits step with 7, so "hello" means
             // argmax drained the frame and "hel world" means the logits step did.
             f.withLogitsStep = true;
             f.logits = scripted({{"joint_noencproj_batched", hit}, {"decoder_joint", {{{3, 2}, 7}}}});
         },
         "hello", "hel world"},
        {"step on the projection",
         [&](MultilingualModelFolder& f) {
             // Under a bias the projection step goes before the logits step: 6 gives "hello",
             // where 7 would have given "hel world".
             f.withLogitsStep = true;
             f.withProjectionStep = true;
             f.logits = scripted({{"joint_noencproj_batched", hit},
                                  {"decoder_joint", {{{3, 2}, 7}}},
                                  {"decoder_joint_noencproj", {{{3, 2}, 6}}}});
         },
         "hello", "hello"},
        {"decoder and joint",
         [&](MultilingualModelFolder& f) {
             // With argmax gone, the pair of decoder and joint drains the frame in both runs.
             f.withArgmax = false;
             f.withSeparateSteps = true;
             f.logits = scripted({{"joint_noencproj_batched", hit}, {"joint", {{{3, 2}, 7}}}});
         },
         "hel world", "hel world"},
    };
    for (const Case& c : cases) {
        const fs::path folder = writeRoad({{}, {{{3, 2}, 6}}, c.adjust});
        for (const bool bias : {false, true}) {
            Manager manager;
            manager.loadModels(folder);
            if (bias) manager.setCustomVocabulary(noPieces);
            manager.process(tone(chunk));
            EXPECT_EQ(manager.finish(), bias ? c.biased : c.plain) << c.name << (bias ? " with a bias" : "");
        }
    }

    // A tag in the drain names the language; a later one in a window does
    // not; neither has a timing.
    auto manager = loadedRoad({{{{3, 1}, 5}, {{17, 3}, 10}}, {{{3, 2}, 9}}, [](MultilingualModelFolder& f) {
                                   f.langTagTokenIds = {9, 10};
                               }});
    // Tags count as steps even though they get no timing: "<fr>" is scripted at {17, 3}, which is
    // reached because "<de>" took step 2. The first tag fixes the language, so the later one
    // leaves "de" in place.
    manager->process(tone(2 * chunk));
    EXPECT_EQ(manager->detectedLanguage(), "de");
    EXPECT_EQ(startTimes(manager->getTokenTimings()), (std::vector<double>{3 * 0.08}));
    manager->finish();
    EXPECT_EQ(manager->lastDecodeStats(), (Manager::DecodeStats{3, "de", 2}));
}

TEST_F(MultilingualSpeculativeTest, FailuresNameTheirModelAndLeaveTheStream) {
    struct Case {
        std::function<void(MultilingualModelFolder&)> adjust;
        std::string message;
    };
    const std::vector<Case> cases{
        {[](MultilingualModelFolder& f) { f.omitDecoderOutput = true; }, "Speculative decoder failed"},
        {[](MultilingualModelFolder& f) { f.omitBatchedLogits = true; }, "Speculative joint_noencproj_batched failed"},
        {[](MultilingualModelFolder& f) {
             // Argmax would otherwise drain the frame in a run without a bias and the broken
             // logits step would go unused.
             f.withArgmax = false;
             f.withLogitsStep = true;
             f.omitLogitsStepHidden = true;
         },
         "Drain B1 failed"},
        {[](MultilingualModelFolder& f) {
             f.withArgmax = false;
             f.withSeparateSteps = true;
             f.omitJointLogits = true;
         },
         "Drain joint failed"},
        {[](MultilingualModelFolder& f) { f.batchedLogitsRows = 4; },
         "Speculative joint_noencproj_batched gave logits of [1, 4, 1, 1025], not [1, 8 or more, 1, vocabulary]"},
        {[](MultilingualModelFolder& f) { f.projectionWidth = 512; },
         "Speculative decoding needs an encoder projection of [1, 14 or more, 640], not [1, 14, 512]"},
    };
    for (const Case& c : cases) {
        // The hit at frame 3 is what brings the drain cases to their failure; an all-blank script
        // would need no drain.
        auto manager = loadedRoad({{{{3, 1}, 5}}, {}, c.adjust});
        EXPECT_EQ(failure([&] { manager->process(tone(chunk)); }), "ASR processing failed: " + c.message);
        // In the drain cases the window had already found "hel" when the step failed, yet no
        // timing may remain from a chunk that did not finish.
        EXPECT_TRUE(manager->getTokenTimings().empty()) << c.message;
    }
    // The projection's width is checked before any prediction runs.
    auto narrow = loadedRoad({{}, {}, [](MultilingualModelFolder& f) { f.projectionWidth = 512; }});
    EXPECT_ANY_THROW(narrow->process(tone(chunk)));
    EXPECT_EQ(windowsOf(*narrow), (Windows{0, 0, 0}));

    // A drain that fails under a bias leaves the decoder state and token as
    // before the chunk: without the bias the retry emits each token once.
    auto manager = loadedRoad({{{{3, 1}, 5}}, {{{3, 2}, 6}}, [](MultilingualModelFolder& f) {
                                   f.withLogitsStep = true;
                                   f.omitLogitsStepHidden = true;
                               }});
    manager->setCustomVocabulary(noPieces);
    EXPECT_EQ(failure([&] { manager->process(tone(chunk)); }), "ASR processing failed: Drain B1 failed");
    manager->setCustomVocabulary({});
    // An empty call retries the chunk kept since the failure, now drained by argmax. One "hel" and
    // one "lo", both at frame 3, show that nothing of the failed attempt was kept: a leftover
    // token would repeat "hel", and a moved decoder state would miss {3, 1}.
    manager->process(std::vector<float>{});
    const auto result = manager->finishWithTokenTimings();
    EXPECT_EQ(result.text, "hello");
    EXPECT_EQ(startTimes(result.timings), (std::vector<double>{3 * 0.08, 3 * 0.08}));
}

TEST_F(MultilingualSpeculativeTest, WithoutADrainStepBlankWindowsPassAndTheFirstHitFails) {
    // The bare decoder is there but no joint to pair it with, so once argmax is removed no step
    // can drain a frame.
    const fs::path folder = writeRoad({{{{10, 1}, 5}}, {}, [](MultilingualModelFolder& f) { f.withArgmax = false; }});
    const SharedNemotronMultilingualModels set = Manager::preloadShared(folder);
    Manager manager;
    manager.loadFromShared(set);
    // Frame t holds t in every value of both arrays.
    auto encoded = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 4, 14}, MLMultiArrayDataType::float32);
    auto projection =
        std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 14, 640}, MLMultiArrayDataType::float32);
    // The arrays are laid out differently: `encoded` has frames as its last dimension, so the
    // frame is i % 14, while `projection` has 640 values per frame, so it is i / 640.
    for (std::int64_t i = 0; i < encoded->count(); ++i) encoded->setValue(i, static_cast<double>(i % 14));
    for (std::int64_t i = 0; i < projection->count(); ++i) projection->setValue(i, static_cast<double>(i / 640));
    auto h = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2, 1, 8}, MLMultiArrayDataType::float32);
    auto c = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2, 1, 8}, MLMultiArrayDataType::float32);
    // Keeps the pointer, not a copy of the values; the later comparison shows that the caller's
    // array was not swapped for a new one.
    const auto hBefore = h;
    std::int32_t token = blank;
    std::vector<std::int64_t> newTokens;
    EXPECT_EQ(failure([&] {
                  manager.runSpeculativeBlankDecodeV2(*encoded, *projection, 14, set.decoder, set.jointNoEncProjBatched,
                                                      h, c, token, newTokens);
              }),
              "ASR processing failed: No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
    // The window at 0 is blank and the one at 8 hits at row 2, which is frame 10. The hit is
    // counted before the drain fails, while token, state and token list stay as they were passed
    // in.
    EXPECT_EQ(windowsOf(manager), (Windows{2, 1, 1}));
    EXPECT_EQ(token, blank);
    EXPECT_EQ(h, hBefore);
    EXPECT_TRUE(newTokens.empty());
    EXPECT_TRUE(manager.getTokenTimings().empty());
}

TEST_F(MultilingualSpeculativeTest, TheSwitchChoosesTheRoadAndBothRoadsAgree) {
    // The same script on the window, the drain and the greedy step on the
    // projection.
    const Steps script{{{1, 1}, 5}, {{1, 2}, 6}, {{5, 3}, 7}, {{20, 4}, 5}, {{20, 5}, 6}, {{27, 6}, 7}};
    const fs::path folder =
        writeRoad({{}, {}, [&](MultilingualModelFolder& f) {
                       // Drain and greedy loop both use the projection step here. The argmax
                       // script is empty, so a road that fell back to it would lose tokens.
                       f.withProjectionStep = true;
                       f.logits = scripted({{"joint_noencproj_batched", script}, {"decoder_joint_noencproj", script}});
                   }});
    struct Case {
        std::optional<std::string> value;
        bool speculative;
    };
    std::optional<Manager::FinishResult> first;
    // "0", "No" and "FALSE" turn the road off, whatever their case here; "off" is not among the
    // words recognised and leaves it on, as does no value at all.
    for (const Case& c : std::vector<Case>{
             {std::nullopt, true}, {"FALSE", false}, {"No", false}, {"off", true}, {"1", true}, {"0", false}}) {
        if (c.value)
            environment.set("KORVANE_ENABLE_SMART_SPECULATIVE", *c.value);
        else
            environment.unset("KORVANE_ENABLE_SMART_SPECULATIVE");
        // Made after the environment is changed, since the switch has to be picked up anew for
        // each manager in this one process.
        Manager manager;
        manager.loadModels(folder);
        manager.process(tone(2 * chunk));
        const auto result = manager.finishWithTokenTimings();
        EXPECT_EQ(manager.specWindowsTotal() > 0, c.speculative) << c.value.value_or("(unset)");
        // The unset case comes first, so the speculative result is the reference that the greedy
        // runs are measured against.
        if (!first) first = result;
        EXPECT_EQ(result.text, first->text) << c.value.value_or("(unset)");
        EXPECT_EQ(startTimes(result.timings), startTimes(first->timings)) << c.value.value_or("(unset)");
    }
    EXPECT_EQ(first->text, "hello world hello world");

    // No projection from the encoder: the greedy loop.
    environment.unset("KORVANE_ENABLE_SMART_SPECULATIVE");
    // The switch is on, but the windows are built from the projection. Without it the counters
    // stay at 0 and the argmax step decodes "hel" at {1, 1}.
    auto plain = loadedRoad({{}, {{{1, 1}, 5}}, [](MultilingualModelFolder& f) { f.encoderProjection = false; }});
    plain->process(tone(chunk));
    EXPECT_EQ(plain->specWindowsTotal(), 0);
    EXPECT_EQ(plain->finish(), "hel");
}

} // namespace
} // namespace korvane::testing::multilingual
