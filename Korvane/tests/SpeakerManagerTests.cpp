/*
 * Exercises the in-memory speaker store: assigning segments to speakers, searching, merging,
 * removing, loading known speakers and moving history entries. Tests seed a manager with unit
 * vectors at chosen angles, so cosine distances are known in advance, then check what the calls
 * return and what getSpeaker reports afterwards. Numbering is state carried from call to call, so
 * the order of upserts, resets and assignments within a test matters. Log checks stand at the end
 * of their tests and run on a fresh manager, a copy or calls that no later check depends on,
 * because the capture may be unavailable and the test is then skipped.
 */
#include "Korvane/Diarizer/Speakers/SpeakerManager.h"
#include "Korvane/Diarizer/Speakers/SpeakerUtilities.h"
#include "Korvane/tests/DiarizerLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using korvane::RawEmbedding;
using korvane::Speaker;
using korvane::SpeakerInitializationMode;
using korvane::SpeakerManager;
using korvane::SpeakerUtilities;
using korvane::testing::loggedMessages;
using platform::foundation::Date;
using platform::foundation::Uuid;

namespace {

constexpr std::size_t size = SpeakerManager::embeddingSize;

// Two different axes are orthogonal, at cosine distance 1. That is above the assignment limit of
// 0.84, so such a vector opens a new speaker instead of matching a stored one.
std::vector<float> embeddingAxis(std::size_t axis) {
    std::vector<float> values(size, 0.0f);
    values[axis] = 1.0f;
    return values;
}

// A unit vector in the plane of axes 0 and 1, `angle` radians from axis 0.
std::vector<float> turned(float angle) {
    // The distance to axis 0 is 1 - cos(angle): about 0.005 at 0.1, 0.045 at 0.3, 0.175 at 0.6,
    // 0.235 at 0.7 and 0.64 at 1.2.
    std::vector<float> values(size, 0.0f);
    values[0] = std::cos(angle);
    values[1] = std::sin(angle);
    return values;
}

// The first two numbers are the distance limits for assigning a segment and for refining the
// stored embedding; the third is the shortest duration that may open a speaker. Tests below place
// their angles and durations around these values.
SpeakerManager diarizerLimits() {
    // Assignment above refinement, as the classic diarizer sets them.
    return SpeakerManager(0.84f, 0.56f, 1.0f, 2.0f);
}

// Each stored speaker starts with a duration of 1 and both dates at 100, so later sums and time
// stamps can be checked against known values.
Speaker stored(const std::string& id, std::vector<float> embedding, bool isPermanent = false) {
    return Speaker(id, "Name " + id, embedding, 1, Date{100}, Date{100}, isPermanent);
}

TEST(SpeakerManagerTest, UnmatchedEmbeddingsCreateNumberedSpeakers) {
    auto manager = diarizerLimits();
    const auto first = manager.assignSpeaker(embeddingAxis(0), 2.0f);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->id(), "1");
    EXPECT_EQ(first->name, "Speaker 1");
    EXPECT_EQ(first->rawEmbeddings.size(), 1u);
    EXPECT_EQ(first->currentEmbedding, embeddingAxis(0));
    EXPECT_EQ(first->duration, 2.0f);
    EXPECT_FALSE(first->isPermanent);
    // The name passed in does not reach a speaker created under an automatic number; it is called
    // "Speaker 2" all the same.
    const auto second = manager.assignSpeaker(embeddingAxis(1), 2.0f, 0.1f, std::nullopt, std::string("Ignored"));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->id(), "2");
    EXPECT_EQ(second->name, "Speaker 2");
    EXPECT_EQ(manager.speakerCount(), 2u);

    // A fresh manager inside the capture starts again at number 1. With nothing stored the closest
    // distance is infinite; the second vector is orthogonal to the first, hence 1.0.
    const auto messages = loggedMessages([] {
        auto fresh = diarizerLimits();
        fresh.assignSpeaker(embeddingAxis(0), 2.0f);
        fresh.assignSpeaker(embeddingAxis(1), 2.0f);
        fresh.assignSpeaker(std::vector<float>(255, 1.0f), 2.0f);
    });
    if (!messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_EQ(*messages, (std::vector<std::string>{"Created new speaker 1 (distance to closest: inf)",
                                                   "Created new speaker 2 (distance to closest: 1.0)",
                                                   "Invalid embedding size: 255"}));
}

TEST(SpeakerManagerTest, OnlyLongEnoughSegmentsOpenASpeaker) {
    auto manager = diarizerLimits();
    // The largest float below the minimum of 1.0. It is refused while exactly 1.0 is accepted
    // further down, so the limit is inclusive.
    const float justBelow = std::nextafter(1.0f, 0.0f);
    EXPECT_FALSE(manager.assignSpeaker(embeddingAxis(0), justBelow).has_value());
    EXPECT_EQ(manager.speakerCount(), 0u);
    const auto created = manager.assignSpeaker(embeddingAxis(0), 1.0f);
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(created->id(), "1") << "the refused segment used no number";

    // A duration of 5 is ample, so the wrong size alone causes the refusal. A search with such a
    // vector reports no id and an infinite distance rather than failing.
    EXPECT_FALSE(manager.assignSpeaker(std::vector<float>(255, 1.0f), 5).has_value());
    EXPECT_FALSE(manager.findSpeaker(std::vector<float>(255, 1.0f)).id.has_value());
    EXPECT_EQ(manager.findSpeaker(std::vector<float>(255, 1.0f)).distance, std::numeric_limits<float>::infinity());

    const auto messages = loggedMessages([&] { diarizerLimits().assignSpeaker(embeddingAxis(0), justBelow); });
    if (!messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_EQ(*messages, std::vector<std::string>{"Audio segment too short (0.99999994s) to create new speaker"});
}

TEST(SpeakerManagerTest, ADistanceAtTheLimitIsFoundButNeitherAssignedNorPaired) {
    auto manager = diarizerLimits();
    manager.upsertSpeaker(stored("1", embeddingAxis(0)));
    const auto probe = turned(0.7f);
    // The limit is computed from the stored embedding instead of from the angle, so the
    // comparisons below hit exact float equality rather than a nearby value.
    const float limit = SpeakerUtilities::cosineDistance(probe, manager.getSpeaker("1")->currentEmbedding);

    // Assignment needs a distance strictly below the limit. The segment lasts 0.5 seconds, too
    // short to open a speaker, so a failed match shows up as an empty result instead of a new
    // speaker.
    EXPECT_FALSE(manager.assignSpeaker(probe, 0.5f, 1, limit).has_value()) << "not assigned, too short to create";
    EXPECT_EQ(manager.speakerCount(), 1u);
    // Searching includes the limit itself, unlike assignment. Lowering the limit by one float
    // step, as done below, loses the match.
    const auto found = manager.findSpeaker(probe, limit);
    EXPECT_EQ(found.id, "1");
    EXPECT_EQ(found.distance, limit);
    ASSERT_EQ(manager.findMatchingSpeakers(probe, limit).size(), 1u);
    EXPECT_FALSE(manager.findSpeaker(probe, std::nextafter(limit, 0.0f)).id.has_value());

    manager.upsertSpeaker(stored("2", probe));
    // Measured between the two stored embeddings, since those are what the pair search compares.
    const float between = SpeakerUtilities::cosineDistance(manager.getSpeaker("1")->currentEmbedding,
                                                           manager.getSpeaker("2")->currentEmbedding);
    // Pairing is strict like assignment: nothing at the exact distance, one pair when the limit is
    // one float step higher.
    EXPECT_TRUE(manager.findMergeablePairs(between).empty());
    EXPECT_EQ(manager.findMergeablePairs(std::nextafter(between, 2.0f)).size(), 1u);
    const auto assigned = manager.assignSpeaker(probe, 0.5f, 1, std::nextafter(limit, 2.0f));
    ASSERT_TRUE(assigned.has_value());
}

TEST(SpeakerManagerTest, MatchesAreSortedByDistance) {
    auto manager = diarizerLimits();
    // Inserted out of distance order: a is about 0.175 away, b 0.005 and c 0.045. d is orthogonal
    // to the probe and falls outside the limit of 0.5.
    manager.upsertSpeaker(stored("a", turned(0.6f)));
    manager.upsertSpeaker(stored("b", turned(0.1f)));
    manager.upsertSpeaker(stored("c", turned(0.3f)));
    manager.upsertSpeaker(stored("d", embeddingAxis(5)));
    const auto matches = manager.findMatchingSpeakers(embeddingAxis(0), 0.5f);
    ASSERT_EQ(matches.size(), 3u);
    EXPECT_EQ(matches[0].id, "b");
    EXPECT_EQ(matches[1].id, "c");
    EXPECT_EQ(matches[2].id, "a");
    EXPECT_EQ(manager.findSpeaker(embeddingAxis(0), 0.5f).id, "b");
    // A predicate search returns ids in id order, not by distance.
    EXPECT_EQ(manager.findSpeakers([](const Speaker& s) { return s.currentEmbedding[5] == 0; }),
              (std::vector<std::string>{"a", "b", "c"}));
}

TEST(SpeakerManagerTest, RefinementDependsOnWhichLimitTheDistanceIsBelow) {
    auto manager = diarizerLimits();
    manager.upsertSpeaker(Speaker("1", "One", embeddingAxis(0), 1, Date{100}, Date{100}));
    // Id 1 exists already, so this is an update. It gives the speaker one history entry and an
    // update count of 1, the baseline for the comparisons below.
    manager.upsertSpeaker(std::string("1"), std::nullopt, embeddingAxis(0), 1,
                          {RawEmbedding(Uuid::random(), embeddingAxis(0), Date{1})}, 1, std::nullopt, Date{100}, false);
    const Speaker before = *manager.getSpeaker("1");

    // Between the limits (0.56 ≤ d < 0.84): only duration and time move.
    const auto middle = manager.assignSpeaker(turned(1.2f), 3.0f);
    ASSERT_TRUE(middle.has_value());
    EXPECT_EQ(middle->id(), "1");
    EXPECT_EQ(middle->duration, 4.0f);
    EXPECT_GT(middle->updatedAt, before.updatedAt);
    EXPECT_EQ(middle->currentEmbedding, before.currentEmbedding);
    EXPECT_EQ(middle->rawEmbeddings, before.rawEmbeddings);
    EXPECT_EQ(middle->updateCount, before.updateCount);

    // Below both: the segment joins the history and the update is counted.
    const auto close = manager.assignSpeaker(turned(0.3f), 2.0f);
    ASSERT_TRUE(close.has_value());
    EXPECT_EQ(close->rawEmbeddings.size(), 2u);
    EXPECT_EQ(close->updateCount, 2);
    EXPECT_EQ(close->duration, 6.0f);
    EXPECT_NE(close->currentEmbedding, before.currentEmbedding);
    EXPECT_EQ(manager.speakerCount(), 1u);
}

TEST(SpeakerManagerTest, PairsPointAtThePermanentSpeaker) {
    // A pair lists the speaker to be merged first and the one to keep second. When exactly one of
    // them is permanent, it must come second, whichever was stored first.
    struct Case {
        bool aPermanent, bPermanent, excludeBoth;
        std::vector<SpeakerManager::MergeablePair> expected;
    };
    // With neither permanent, b points at a. With both permanent the pair is a to b if such pairs
    // are allowed, and is left out if they are excluded.
    const std::vector<Case> cases = {
        {false, false, true, {{"b", "a"}}},
        {true, false, true, {{"b", "a"}}},
        {false, true, true, {{"a", "b"}}},
        {true, true, false, {{"a", "b"}}},
        {true, true, true, {}},
    };
    for (const auto& c : cases) {
        auto manager = diarizerLimits();
        manager.upsertSpeaker(stored("a", turned(0.0f), c.aPermanent));
        manager.upsertSpeaker(stored("b", turned(0.1f), c.bPermanent));
        // Orthogonal to a and almost so to b, this speaker must not turn up in any pair.
        manager.upsertSpeaker(stored("c", embeddingAxis(7)));
        EXPECT_EQ(manager.findMergeablePairs(std::nullopt, c.excludeBoth), c.expected)
            << c.aPermanent << c.bPermanent << c.excludeBoth;
    }
    auto both = diarizerLimits();
    both.upsertSpeaker(stored("a", turned(0.0f), true));
    both.upsertSpeaker(stored("b", turned(0.1f), true));
    // Called without arguments, so this also shows that pairs of two permanent speakers are
    // excluded by default.
    const auto messages = loggedMessages([&] { both.findMergeablePairs(); });
    if (!messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_EQ(*messages, std::vector<std::string>{"findMergeablePairs: Skipping a and b as both are permanent"});
}

TEST(SpeakerManagerTest, MergingAndRemovingHonourPermanence) {
    auto manager = diarizerLimits();
    manager.upsertSpeaker(stored("1", embeddingAxis(0)));
    manager.upsertSpeaker(stored("2", embeddingAxis(1), true));
    manager.upsertSpeaker(stored("3", embeddingAxis(2), true));
    manager.upsertSpeaker(stored("4", embeddingAxis(3)));

    // The source comes first and the destination second. A permanent destination may absorb
    // others: the durations add up to 1 + 1 = 2, and the given name replaces its own.
    manager.mergeSpeaker("1", "2", std::string("Joined"));
    EXPECT_FALSE(manager.hasSpeaker("1"));
    EXPECT_EQ(manager.getSpeaker("2")->name, "Joined");
    EXPECT_EQ(manager.getSpeaker("2")->duration, 2.0f);
    manager.mergeSpeaker("3", "4");
    EXPECT_TRUE(manager.hasSpeaker("3")) << "a permanent source stays";
    // Merging a speaker into itself or from an unknown id changes nothing; without the first
    // guard, 4 could be removed as its own source.
    manager.mergeSpeaker("4", "4");
    manager.mergeSpeaker("9", "4");
    EXPECT_TRUE(manager.hasSpeaker("4"));
    // The last argument set to false lifts the protection of a permanent source.
    manager.mergeSpeaker("3", "4", std::nullopt, false);
    EXPECT_FALSE(manager.hasSpeaker("3"));

    manager.upsertSpeaker(stored("5", embeddingAxis(5)));
    // Speaker 3 was permanent when it was merged into 4, yet 4 is not listed: permanence does not
    // pass to the destination.
    EXPECT_EQ(manager.permanentSpeakerIds(), std::vector<std::string>{"2"});
    // The predicate accepts everyone, so what remains is due to permanence alone. Passing false
    // afterwards removes that speaker too.
    manager.removeSpeakers([](const Speaker&) { return true; });
    EXPECT_EQ(manager.speakerIds(), std::vector<std::string>{"2"});
    manager.removeSpeakers([](const Speaker&) { return true; }, false);
    EXPECT_EQ(manager.speakerCount(), 0u);

    manager.upsertSpeaker(stored("6", embeddingAxis(6), true));
    manager.removeSpeaker("6");
    EXPECT_TRUE(manager.hasSpeaker("6"));
    // Removal by id is refused while the speaker is permanent, so permanence has to be revoked
    // first.
    manager.revokePermanence("6");
    manager.removeSpeaker("6");
    EXPECT_FALSE(manager.hasSpeaker("6"));

    auto aging = diarizerLimits();
    aging.upsertSpeaker(Speaker("old", "Old", embeddingAxis(0), 1, Date{0}, Date{50}));
    aging.upsertSpeaker(Speaker("kept", "Kept", embeddingAxis(1), 1, Date{0}, Date{50}, true));
    aging.upsertSpeaker(Speaker("edge", "Edge", embeddingAxis(2), 1, Date{0}, Date{100}));
    // Speakers last updated before the given date go. The one updated exactly at 100 stays, and
    // the permanent one stays despite its date of 50.
    aging.removeSpeakersInactive(Date{100});
    EXPECT_EQ(aging.speakerIds(), (std::vector<std::string>{"edge", "kept"}));
    // A plain number is an age counted back from now, not a date: read as a date of 60 it would
    // have spared the speaker updated at 100.
    aging.removeSpeakersInactive(60, false);
    EXPECT_EQ(aging.speakerCount(), 0u);

    // Each call adds one line, in call order. Removing 7 is refused at first and succeeds after
    // its permanence is revoked; calls for the unknown 8 report the failure and nothing else.
    const auto messages = loggedMessages([] {
        auto log = diarizerLimits();
        log.upsertSpeaker(stored("7", embeddingAxis(0), true));
        log.makeSpeakerPermanent("8");
        log.revokePermanence("8");
        log.removeSpeaker("7");
        log.removeSpeaker("8");
        log.makeSpeakerPermanent("7");
        log.revokePermanence("7");
        log.removeSpeaker("7");
    });
    if (!messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_EQ(*messages, (std::vector<std::string>{
                             "Inserted new speaker: 7", "Failed to mark speaker 8 as permanent (speaker not found).",
                             "Failed to revoke permanence from speaker 8 (speaker not found).",
                             "Failed to remove speaker: 7 (Speaker is permanent)",
                             "Failed to remove speaker: 8 (Speaker not found)", "Marking speaker 7 as permanent.",
                             "Revoking permanence from speaker 7.", "Removing speaker: 7"}));
}

TEST(SpeakerManagerTest, UpsertRaisesTheCountersAndNeverClearsPermanence) {
    auto manager = diarizerLimits();
    manager.upsertSpeaker(stored("42", embeddingAxis(0), true));
    manager.upsertSpeaker(stored("abc", embeddingAxis(1)));
    // The numeric id 42 moves the next number to 43; the id "abc" has no number and does not
    // affect it.
    EXPECT_EQ(manager.assignSpeaker(embeddingAxis(2), 2)->id(), "43");

    // An update keeps what it must not lose: no name leaves the old one, false does not clear
    // permanence, and the creation date passed here is ignored. A missing update date becomes the
    // current time.
    manager.upsertSpeaker(std::string("42"), std::nullopt, {3, 4}, 7, {}, 9, Date{1}, std::nullopt, false);
    const Speaker updated = *manager.getSpeaker("42");
    EXPECT_TRUE(updated.isPermanent);
    EXPECT_EQ(updated.name, "Name 42");
    EXPECT_EQ(updated.currentEmbedding, (std::vector<float>{3, 4})) << "an update stores the embedding as given";
    EXPECT_EQ(updated.duration, 7.0f);
    EXPECT_EQ(updated.updateCount, 9);
    EXPECT_EQ(updated.createdAt, Date{100});
    EXPECT_GT(updated.updatedAt, Date{100});

    // Inserting differs from updating: the name falls back to the id, and the embedding is scaled
    // to unit length, here 3/5 and 4/5.
    manager.upsertSpeaker(std::string("7"), std::nullopt, {3, 4}, 1, {}, 2, std::nullopt, std::nullopt, false);
    EXPECT_EQ(manager.getSpeaker("7")->name, "7");
    EXPECT_EQ(manager.getSpeaker("7")->currentEmbedding, (std::vector<float>{0.6f, 0.8f}));
    // 43 was used above, and storing the smaller 7 did not pull the numbering back.
    EXPECT_EQ(manager.assignSpeaker(embeddingAxis(3), 2)->id(), "44");
}

TEST(SpeakerManagerTest, ResetAndLoadingSetTheNextId) {
    auto manager = diarizerLimits();
    manager.upsertSpeaker(stored("3", embeddingAxis(0), true));
    manager.upsertSpeaker(stored("x", embeddingAxis(1), true));
    manager.upsertSpeaker(stored("7", embeddingAxis(2)));
    // Keeping permanent speakers drops 7, and the next number follows the largest numeric id that
    // is left: 4, not 8. The full reset below starts again at 1.
    manager.reset(true);
    EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"3", "x"}));
    EXPECT_EQ(manager.assignSpeaker(embeddingAxis(3), 2)->id(), "4");
    manager.reset(false);
    EXPECT_EQ(manager.speakerCount(), 0u);
    EXPECT_EQ(manager.assignSpeaker(embeddingAxis(3), 2)->id(), "1");

    auto loaded = diarizerLimits();
    loaded.initializeKnownSpeakers({stored("2", embeddingAxis(0)), stored("5", embeddingAxis(1)), stored("9", {1, 0})},
                                   SpeakerInitializationMode::reset, false);
    EXPECT_EQ(loaded.speakerIds(), (std::vector<std::string>{"2", "5"})) << "a wrong-sized speaker is skipped";
    // The skipped speaker 9 does not count for numbering, so the next id follows 5.
    EXPECT_EQ(loaded.assignSpeaker(embeddingAxis(3), 2)->id(), "6");

    const auto messages = loggedMessages([] {
        auto log = diarizerLimits();
        // Reset mode first clears the store, which is logged too. One speaker is loaded, and the
        // next id follows 2 rather than the skipped 9.
        log.initializeKnownSpeakers({stored("2", embeddingAxis(0)), stored("9", {1, 0})},
                                    SpeakerInitializationMode::reset, false);
    });
    if (!messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_EQ(*messages,
              (std::vector<std::string>{"Speaker database reset", "Initialized known speaker: 2 with 0 raw embeddings",
                                        "Skipping speaker 9 - invalid embedding size: 2",
                                        "Initialized with 1 known speakers, next ID will be: 3"}));
}

TEST(SpeakerManagerTest, LoadingOverStoredSpeakersFollowsTheMode) {
    auto base = diarizerLimits();
    base.upsertSpeaker(stored("1", embeddingAxis(0), true));
    base.upsertSpeaker(stored("2", embeddingAxis(1)));
    // Same ids as the stored speakers but different names, embeddings and durations, so each field
    // shows whose value won.
    const std::vector<Speaker> incoming = {Speaker("1", "New one", embeddingAxis(5), 4),
                                           Speaker("2", "New two", embeddingAxis(6), 4)};

    // Every mode works on its own copy of the base, so no mode sees the changes of another.
    auto merged = base;
    // The last argument protects permanent speakers: 1 keeps its name, while 2 takes the new name
    // and the durations add up to 1 + 4 = 5.
    merged.initializeKnownSpeakers(incoming, SpeakerInitializationMode::merge, true);
    EXPECT_EQ(merged.getSpeaker("1")->name, "Name 1") << "the permanent speaker is preserved";
    EXPECT_EQ(merged.getSpeaker("2")->name, "New two");
    EXPECT_EQ(merged.getSpeaker("2")->duration, 5.0f);

    auto overwritten = base;
    // Without that protection even the permanent speaker is replaced. Its duration becomes 4, the
    // incoming value, not the sum.
    overwritten.initializeKnownSpeakers(incoming, SpeakerInitializationMode::overwrite, false);
    EXPECT_EQ(overwritten.getSpeaker("1")->currentEmbedding, embeddingAxis(5));
    EXPECT_EQ(overwritten.getSpeaker("1")->duration, 4.0f);
    // Loaded ids count for numbering even when they replace stored ones, so the next number after
    // 1 and 2 is 3.
    EXPECT_EQ(overwritten.assignSpeaker(embeddingAxis(9), 2)->id(), "3");

    auto skipped = base;
    skipped.initializeKnownSpeakers(incoming, SpeakerInitializationMode::skip, false);
    EXPECT_EQ(skipped.getSpeaker("2")->name, "Name 2");
}

TEST(SpeakerManagerTest, AutomaticIdsPassOverStoredSpeakers) {
    auto manager = diarizerLimits();
    ASSERT_EQ(manager.assignSpeaker(embeddingAxis(0), 2)->id(), "1");
    // Skipped speakers do not count, so the counter drops back below "1".
    manager.initializeKnownSpeakers({Speaker("1", "Other", embeddingAxis(1), 9)}, SpeakerInitializationMode::skip,
                                    false);
    // Numbering has to step over the stored 1. Handing it out again would overwrite that speaker,
    // which the checks on its embedding and name below rule out.
    const auto next = manager.assignSpeaker(embeddingAxis(2), 2);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->id(), "2");
    EXPECT_EQ(manager.getSpeaker("1")->currentEmbedding, embeddingAxis(0));
    EXPECT_EQ(manager.getSpeaker("1")->name, "Speaker 1");
    EXPECT_EQ(manager.speakerCount(), 2u);
}

TEST(SpeakerManagerTest, TheLargestNumericIdDoesNotOverflowTheCounters) {
    // The largest signed 64-bit integer. Adding one for the next number would overflow, so the
    // manager must refuse a new speaker instead.
    const std::string largest = "9223372036854775807";
    auto manager = diarizerLimits();
    manager.upsertSpeaker(stored(largest, embeddingAxis(0), true));
    EXPECT_FALSE(manager.assignSpeaker(embeddingAxis(1), 2).has_value()) << "no number left";
    EXPECT_EQ(manager.speakerCount(), 1u);

    // The speaker is permanent and survives this reset, so the number stays taken; loading the
    // same id again below leads to the same refusal.
    manager.reset(true);
    EXPECT_FALSE(manager.assignSpeaker(embeddingAxis(1), 2).has_value());
    manager.initializeKnownSpeakers({stored(largest, embeddingAxis(0))}, SpeakerInitializationMode::overwrite, false);
    EXPECT_FALSE(manager.assignSpeaker(embeddingAxis(1), 2).has_value());

    // Once removed, the largest number is free and can be handed out one more time.
    manager.removeSpeaker(largest, false);
    const auto reused = manager.assignSpeaker(embeddingAxis(1), 2);
    ASSERT_TRUE(reused.has_value());
    EXPECT_EQ(reused->id(), largest);
    // Small numbers such as 1 are unused here, but numbering does not go back to look for them.
    EXPECT_FALSE(manager.assignSpeaker(embeddingAxis(2), 2).has_value());

    const auto messages = loggedMessages([&] {
        auto full = diarizerLimits();
        full.upsertSpeaker(stored(largest, embeddingAxis(0)));
        full.assignSpeaker(embeddingAxis(1), 2);
    });
    if (!messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    // Just the last message is compared, because storing the speaker logs a line of its own.
    EXPECT_EQ(messages->back(), "No speaker id left for a new speaker");
}

TEST(SpeakerManagerTest, ListsAreInIdTextOrder) {
    auto manager = diarizerLimits();
    // All three share one embedding, which sets up the tie at the end. Ids sort as text, so "10"
    // comes before "2".
    for (const char* id : {"10", "2", "1"}) manager.upsertSpeaker(stored(id, embeddingAxis(0)));
    const std::vector<std::string> expected = {"1", "10", "2"};
    EXPECT_EQ(manager.speakerIds(), expected);
    // The names call returns ids, not display names, which would read "Name 1" and so on.
    EXPECT_EQ(manager.getCurrentSpeakerNames(), expected);
    std::vector<std::string> listed;
    for (const auto& speaker : manager.getSpeakerList()) listed.push_back(speaker.id());
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(manager.getAllSpeakers().size(), 3u);
    EXPECT_FALSE(manager.getSpeaker("3").has_value());
    // The first in id order wins a tie.
    EXPECT_EQ(manager.findSpeaker(embeddingAxis(0)).id, "1");
}

TEST(SpeakerManagerTest, StatisticsCapTheConfidence) {
    auto manager = diarizerLimits();
    // An empty manager must report zeros instead of dividing by a speaker count of zero.
    const auto empty = manager.getGlobalSpeakerStats();
    EXPECT_EQ(empty.totalSpeakers, 0u);
    EXPECT_EQ(empty.averageConfidence, 0.0f);
    // The update counts of 30 here and 10 below average 20, which the log shows as a confidence of
    // 2.00. The durations add up to 1.25 + 1.75 = 3.
    manager.upsertSpeaker(std::string("1"), std::nullopt, embeddingAxis(0), 1.25f, {}, 30, std::nullopt, std::nullopt,
                          false);
    manager.upsertSpeaker(std::string("2"), std::nullopt, embeddingAxis(1), 1.75f,
                          {RawEmbedding(Uuid::random(), embeddingAxis(1), Date{})}, 10, std::nullopt, std::nullopt,
                          false);
    const auto stats = manager.getGlobalSpeakerStats();
    EXPECT_EQ(stats.totalSpeakers, 2u);
    EXPECT_EQ(stats.totalDuration, 3.0f);
    // The returned average is capped at 1, whereas the logged one at the end of the test is the
    // uncapped 2.00.
    EXPECT_EQ(stats.averageConfidence, 1.0f);
    // Only the second speaker was given a raw embedding, so only that one counts as having
    // history.
    EXPECT_EQ(stats.speakersWithHistory, 1u);

    const auto messages = loggedMessages([&] { manager.getGlobalSpeakerStats(); });
    if (!messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_EQ(*messages, std::vector<std::string>{
                             "Global stats - Speakers: 2, Duration: 3.0s, Avg confidence: 2.00, With history: 1"});
}

TEST(SpeakerManagerTest, ReassigningMovesOneHistoryEntry) {
    auto manager = diarizerLimits();
    std::vector<RawEmbedding> full;
    // A well-filled history in the destination shows whether a move pushes out older entries.
    for (int i = 0; i < 50; ++i) full.emplace_back(Uuid::random(), embeddingAxis(1), Date{static_cast<double>(i)});
    const RawEmbedding moving(Uuid::random(), embeddingAxis(0), Date{77});
    manager.upsertSpeaker(std::string("1"), std::nullopt, embeddingAxis(0), 1, {moving}, 1, std::nullopt, std::nullopt,
                          false);
    manager.upsertSpeaker(std::string("2"), std::nullopt, embeddingAxis(1), 1, full, 1, std::nullopt, std::nullopt,
                          false);
    const Speaker before1 = *manager.getSpeaker("1"), before2 = *manager.getSpeaker("2");

    // Source and destination are the same speaker. This counts as success and must neither remove
    // nor duplicate the entry.
    EXPECT_TRUE(manager.reassignSegment(moving.segmentId(), "1", "1")) << "it is already there";
    EXPECT_EQ(manager.getSpeaker("1")->rawEmbeddings, before1.rawEmbeddings);

    // The entry leaves one history and is appended to the other, 50 + 1 = 51, with nothing
    // evicted. Embeddings are not recomputed and the destination's time stamp is not touched.
    EXPECT_TRUE(manager.reassignSegment(moving.segmentId(), "1", "2"));
    const Speaker after1 = *manager.getSpeaker("1"), after2 = *manager.getSpeaker("2");
    EXPECT_TRUE(after1.rawEmbeddings.empty());
    ASSERT_EQ(after2.rawEmbeddings.size(), 51u);
    EXPECT_EQ(after2.rawEmbeddings.back(), moving);
    EXPECT_EQ(after1.currentEmbedding, before1.currentEmbedding);
    EXPECT_EQ(after2.currentEmbedding, before2.currentEmbedding);
    EXPECT_EQ(after2.updatedAt, before2.updatedAt);

    // The entry has already left speaker 1, so a repeated move fails. The next call finds the
    // entry but has no destination.
    EXPECT_FALSE(manager.reassignSegment(moving.segmentId(), "1", "2"));
    EXPECT_FALSE(manager.reassignSegment(moving.segmentId(), "2", "9"));
    // A fixed id that no history entry holds, so the text of the message is known beforehand.
    const auto segment = Uuid::parse("3F2504E0-4F89-41D3-9A0C-0305E82C3301").value();
    const auto messages = loggedMessages([&] {
        // Working on a copy leaves the manager itself unchanged when the last call moves the entry
        // back to speaker 1.
        auto copy = manager;
        copy.reassignSegment(segment, "1", "9");
        copy.reassignSegment(segment, "1", "2");
        copy.reassignSegment(moving.segmentId(), "2", "1");
    });
    if (!messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_EQ(*messages,
              (std::vector<std::string>{"One or both speakers not found: from=1, to=9",
                                        "Segment 3F2504E0-4F89-41D3-9A0C-0305E82C3301 not found in speaker 1",
                                        "Reassigned segment " + moving.segmentId().uuidString() + " from 2 to 1"}));
}

} // namespace
