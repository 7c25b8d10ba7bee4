/*
 * Checks how a speaker's voice profile changes as embeddings arrive, leave, merge and travel
 * through JSON. A speaker carries a main embedding and a history of raw entries; adding, removing
 * or updating edits the history and then derives the main embedding again from it. Many tests
 * write to the history field directly, which skips both the size limit and that recalculation, to
 * set up states the methods would not build themselves. Dates are passed in explicitly wherever a
 * test must tell an untouched timestamp from a fresh one. The remaining tests cover the sendable
 * copy with its numeric id, and the strictness of decoding.
 */
#include "Korvane/Diarizer/Speakers/RawEmbedding.h"
#include "Korvane/Diarizer/Speakers/SendableSpeaker.h"
#include "Korvane/Diarizer/Speakers/Speaker.h"

#include "Korvane/tests/SpeakerVectors.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/JsonCodingError.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using korvane::RawEmbedding;
using korvane::SendableSpeaker;
using korvane::Speaker;
using platform::foundation::Date;
using platform::foundation::Uuid;

namespace {

// A unit vector of `dimension` values pointing along axis `axis`.
using korvane::testing::axis;

// Each call draws a new random segment id, so two entries with the same time and vector still
// differ, and a test that removes an entry must keep the object to know its id.
RawEmbedding entryAt(double seconds, std::vector<float> embedding = axis(0)) {
    return RawEmbedding(Uuid::random(), embedding, Date{seconds});
}

// Everything a speaker holds, for comparing two states field by field.
std::string stateOf(const Speaker& speaker) {
    // The JSON text includes the dates, the update count and the history, so equal strings also
    // show that no timestamp or counter moved.
    return platform::foundation::writeJson(speaker.toJson());
}

TEST(SpeakerTest, CreationFillsIdNameAndDatesAndStoresTheEmbeddingAtUnitLength) {
    // The vector [3, 4] has length 5, hence the expected [0.6, 0.8].
    const Speaker speaker(std::nullopt, std::nullopt, {3, 4});
    EXPECT_EQ(speaker.currentEmbedding, (std::vector<float>{0.6f, 0.8f}));
    const auto uuid = Uuid::parse(speaker.id());
    ASSERT_TRUE(uuid.has_value()) << speaker.id();
    EXPECT_EQ(uuid->uuidString(), speaker.id()) << "the id is the upper-case UUID text";
    EXPECT_EQ(speaker.name, speaker.id());
    EXPECT_EQ(speaker.updateCount, 1);
    EXPECT_TRUE(speaker.rawEmbeddings.empty());
    // Both defaults must come from one moment; two separate clock readings could differ and make
    // this fail now and then.
    EXPECT_EQ(speaker.createdAt, speaker.updatedAt);
    EXPECT_FALSE(speaker.isPermanent);
    EXPECT_NE(Speaker().id(), Speaker().id());

    const Speaker named("7", "Ada", {1, 0}, 2.5f, Date{10}, Date{20}, true);
    EXPECT_EQ(named.id(), "7");
    EXPECT_EQ(named.name, "Ada");
    EXPECT_EQ(named.duration, 2.5f);
    EXPECT_EQ(named.createdAt, Date{10});
    EXPECT_EQ(named.updatedAt, Date{20});
    EXPECT_TRUE(named.isPermanent);
}

TEST(SpeakerTest, SpeakersAreTheSameWhenTheirIdsAre) {
    const Speaker a("1", "Ada", {1, 0});
    const Speaker b("1", "Bea", {0, 1});
    EXPECT_EQ(a, b);
    // Unordered containers need equal objects to have equal hashes, so the hash may not depend on
    // the name or the embedding, which differ here.
    EXPECT_EQ(std::hash<Speaker>{}(a), std::hash<Speaker>{}(b));
    EXPECT_NE(a, Speaker("2", "Ada", {1, 0}));
}

TEST(SpeakerTest, AnEmbeddingWithoutEnergyChangesNothing) {
    Speaker speaker("1", "Ada", axis(0), 3, Date{1}, Date{2});
    speaker.addRawEmbedding(entryAt(5));
    // Taken after the first entry is added, because that call itself changes the state.
    const std::string before = stateOf(speaker);
    speaker.addRawEmbedding(RawEmbedding(Uuid::random(), std::vector<float>(4, 0.0f), Date{9}));
    EXPECT_EQ(stateOf(speaker), before);
    speaker.updateMainEmbedding(4, std::vector<float>(4, 0.0f), Uuid::random(), 0.9f);
    EXPECT_EQ(stateOf(speaker), before);
    // Just under the floor.
    speaker.updateMainEmbedding(4, {0.09f, 0.04f, 0, 0}, Uuid::random(), 0.9f);
    // Here 0.09² + 0.04² = 0.0097, a length of about 0.0985: not zero, yet the whole update is
    // refused, so the history, the duration and the count stay as they were.
    EXPECT_EQ(stateOf(speaker), before);
}

TEST(SpeakerTest, TheHistoryKeepsTheNewestFiftyAndTheMainEmbeddingIsItsMean) {
    Speaker speaker("1", "Ada", axis(0));
    // Only the entry at second 0 points along axis 1. The 51st entry pushes it out, and if it
    // still counted, the mean would keep a small part along axis 1.
    for (int i = 0; i < 51; ++i) speaker.addRawEmbedding(entryAt(i, i == 0 ? axis(1) : axis(0)));
    ASSERT_EQ(speaker.rawEmbeddings.size(), 50u);
    EXPECT_EQ(speaker.rawEmbeddings.front().timestamp(), Date{1});
    EXPECT_EQ(speaker.rawEmbeddings.back().timestamp(), Date{50});
    EXPECT_EQ(speaker.currentEmbedding, axis(0)) << "the evicted entry no longer counts";

    // Entries of another length than the first are left out of the mean.
    Speaker mixed("2", "Bea", {1, 0});
    // Assigned directly so that nothing is recalculated until the next call. The first entry sets
    // the length to two values, the three-value entry is skipped, and the mean [0.5, 0.5] is
    // scaled to unit length, giving √½ twice.
    mixed.rawEmbeddings = {entryAt(1, {1, 0}), entryAt(2, {0, 1, 0}), entryAt(3, {0, 1})};
    mixed.recalculateMainEmbedding();
    EXPECT_FLOAT_EQ(mixed.currentEmbedding[0], std::sqrt(0.5f));
    EXPECT_FLOAT_EQ(mixed.currentEmbedding[1], std::sqrt(0.5f));
    ASSERT_EQ(mixed.currentEmbedding.size(), 2u);

    // With no history there is nothing to average, so recalculation must leave both the embedding
    // and the update date alone.
    Speaker empty("3", "Cy", {0, 1}, 0, Date{1}, Date{2});
    empty.recalculateMainEmbedding();
    EXPECT_EQ(empty.currentEmbedding, (std::vector<float>{0, 1}));
    EXPECT_EQ(empty.updatedAt, Date{2});
}

TEST(SpeakerTest, UpdatingBlendsTowardsTheSegmentAndCountsTheUpdate) {
    Speaker speaker("1", "Ada", axis(0), 2, Date{1}, Date{1});
    speaker.addRawEmbedding(entryAt(1, axis(0)));
    const Uuid segment = Uuid::random();
    // The input has length 2 and enters the history scaled to unit length, as axis 1. The order
    // matters: the entry joins the history first, the main embedding becomes the history mean, and
    // only then is the blend applied with 0.9 as the weight of the old value.
    speaker.updateMainEmbedding(3, {0, 2, 0, 0}, segment, 0.9f);
    ASSERT_EQ(speaker.rawEmbeddings.size(), 2u);
    EXPECT_EQ(speaker.rawEmbeddings.back().segmentId(), segment);
    EXPECT_EQ(speaker.rawEmbeddings.back().embedding(), axis(1));
    // Recentred on the history mean [√½, √½], then a tenth of the way to [0, 1].
    const float half = std::sqrt(0.5f);
    const float x = 0.9f * half, y = 0.9f * half + 0.1f;
    const float length = std::sqrt(x * x + y * y);
    // In numbers, x is about 0.6364 and y about 0.7364, with a length of about 0.9733, so the
    // result is roughly [0.654, 0.757].
    EXPECT_NEAR(speaker.currentEmbedding[0], x / length, 1e-6);
    EXPECT_NEAR(speaker.currentEmbedding[1], y / length, 1e-6);
    EXPECT_EQ(speaker.duration, 5.0f);
    // The count starts at 1 and addRawEmbedding leaves it alone, so the step to 2 comes from the
    // update.
    EXPECT_EQ(speaker.updateCount, 2);
    EXPECT_GT(speaker.updatedAt, Date{1});

    // Another length still joins the history and counts, but is not blended.
    Speaker other("2", "Bea", {1, 0}, 1);
    other.updateMainEmbedding(2, {0, 0, 1}, Uuid::random(), 0.9f);
    EXPECT_EQ(other.rawEmbeddings.size(), 1u);
    // The new entry is the whole history, so the main embedding takes on its three values and
    // nothing of the old [1, 0] remains.
    EXPECT_EQ(other.currentEmbedding, (std::vector<float>{0, 0, 1})) << "recomputed from the history only";
    EXPECT_EQ(other.duration, 3.0f);
    EXPECT_EQ(other.updateCount, 2);
}

TEST(SpeakerTest, RemovingAnEntryRecomputesAndAMissingOneChangesNothing) {
    Speaker speaker("1", "Ada", axis(0), 0, Date{1}, Date{1});
    const RawEmbedding first = entryAt(1, axis(0));
    const RawEmbedding second = entryAt(2, axis(1));
    speaker.addRawEmbedding(first);
    speaker.addRawEmbedding(second);

    const std::string before = stateOf(speaker);
    EXPECT_FALSE(speaker.removeRawEmbedding(Uuid::random()).has_value());
    EXPECT_EQ(stateOf(speaker), before);

    // The removed entry is handed back, and the mean then rests on the second entry alone.
    const auto removed = speaker.removeRawEmbedding(first.segmentId());
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(*removed, first);
    EXPECT_EQ(speaker.currentEmbedding, axis(1));
    ASSERT_TRUE(speaker.removeRawEmbedding(second.segmentId()).has_value());
    EXPECT_TRUE(speaker.rawEmbeddings.empty());
    EXPECT_EQ(speaker.currentEmbedding, axis(1)) << "an emptied history leaves the last main embedding";
}

TEST(SpeakerTest, MergingKeepsTheNewestFiftyNewestFirst) {
    Speaker own("1", "Ada", axis(0), 10, Date{0}, Date{0}, false);
    Speaker other("2", "Bea", axis(1), 5, Date{0}, Date{0}, true);
    // Own entries at even seconds, the other's at odd ones: the newest 50 interleave.
    for (int i = 0; i < 30; ++i) {
        own.rawEmbeddings.push_back(entryAt(2 * i, axis(0)));
        other.rawEmbeddings.push_back(entryAt(2 * i + 1, axis(1)));
    }
    own.updateCount = 3;
    other.updateCount = 4;
    own.mergeWith(other);
    ASSERT_EQ(own.rawEmbeddings.size(), 50u);
    // The 60 entries cover seconds 0 to 59, so the kept ones run from 59 at index 0 down to 10 at
    // index 49. That leaves 25 from each speaker, which is why the mean below lies midway between
    // the two axes.
    for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(own.rawEmbeddings[i].timestamp(), Date{59.0 - i}) << i;
    EXPECT_EQ(own.name, "Ada");
    EXPECT_EQ(own.id(), "1");
    EXPECT_FALSE(own.isPermanent) << "the other's permanence does not carry over";
    EXPECT_EQ(own.duration, 15.0f);
    EXPECT_EQ(own.updateCount, 7);
    EXPECT_EQ(own.createdAt, Date{0});
    EXPECT_FLOAT_EQ(own.currentEmbedding[0], std::sqrt(0.5f));
    EXPECT_FLOAT_EQ(own.currentEmbedding[1], std::sqrt(0.5f));

    // The next entry evicts the front, which is now the newest merged one.
    own.addRawEmbedding(entryAt(100, axis(2)));
    // Eviction goes by position, not by timestamp: the entry at 59 leaves while the older one at
    // 10 stays.
    ASSERT_EQ(own.rawEmbeddings.size(), 50u);
    EXPECT_EQ(own.rawEmbeddings.front().timestamp(), Date{58});
    EXPECT_EQ(own.rawEmbeddings.back().timestamp(), Date{100});

    Speaker few("3", "Cy", axis(0));
    Speaker fewer("4", "Dee", axis(1));
    // Together these make 30 entries, under the limit, so the merge does not sort: own entries
    // come first, then the other's, each in their existing order. Sorting would have put second
    // 209 at the front.
    for (int i = 0; i < 20; ++i) few.rawEmbeddings.push_back(entryAt(100 - i));
    for (int i = 0; i < 10; ++i) fewer.rawEmbeddings.push_back(entryAt(200 + i));
    few.mergeWith(fewer, std::string("Merged"));
    ASSERT_EQ(few.rawEmbeddings.size(), 30u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(few.rawEmbeddings[i].timestamp(), Date{100.0 - i});
    for (int i = 0; i < 10; ++i) EXPECT_EQ(few.rawEmbeddings[20 + i].timestamp(), Date{200.0 + i});
    EXPECT_EQ(few.name, "Merged");
}

TEST(SendableSpeakerTest, TheNumericIdReadsDecimalIdsAndHashesTheRest) {
    struct Case {
        std::string id;
        // No value means the text must take the hash route, where the exact number is not fixed.
        std::optional<std::int64_t> expected;
    };
    // The text must be a whole signed 64-bit decimal with at most one sign. One past the maximum
    // is hashed like any other text, not clamped.
    const std::vector<Case> cases = {
        {"12", 12},
        {"+7", 7},
        {"-3", -3},
        {"0", 0},
        {"9223372036854775807", 9223372036854775807},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"+-3", std::nullopt},
        {"12a", std::nullopt},
        {" 12", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"3F2504E0-4F89-41D3-9A0C-0305E82C3301", std::nullopt},
    };
    for (const auto& c : cases) {
        const Speaker speaker(c.id, "Name", {1, 0}, 1.5f, Date{3}, Date{4});
        const SendableSpeaker sendable = speaker.toSendable();
        if (c.expected) {
            EXPECT_EQ(sendable.id, *c.expected) << c.id;
        } else {
            EXPECT_GE(sendable.id, 0) << c.id;
            // Also compares the two ways of converting, toSendable and the constructor, which must
            // agree on the id.
            EXPECT_EQ(sendable.id, SendableSpeaker(speaker).id) << "stable within the run: " << c.id;
        }
        EXPECT_EQ(sendable.name, "Name");
        EXPECT_EQ(sendable.duration, 1.5f);
        EXPECT_EQ(sendable.mainEmbedding, speaker.currentEmbedding);
        EXPECT_EQ(sendable.createdAt, Date{3});
        EXPECT_EQ(sendable.updatedAt, Date{4});
    }
}

TEST(SendableSpeakerTest, LabelAndEquality) {
    const SendableSpeaker unnamed(3, "", 0, {}, Date{}, Date{});
    EXPECT_EQ(unnamed.label(), "Speaker #3");
    const SendableSpeaker named(3, "Ada", 0, {}, Date{}, Date{});
    EXPECT_EQ(named.label(), "Ada");
    // Unlike Speaker, equality here takes the name into account as well as the id; duration,
    // embedding and dates play no part.
    EXPECT_NE(unnamed, named);
    EXPECT_EQ(named, SendableSpeaker(3, "Ada", 9, {1}, Date{5}, Date{6}));
    // Unequal values may share a hash, so leaving the name out of it is allowed.
    EXPECT_EQ(std::hash<SendableSpeaker>{}(unnamed), std::hash<SendableSpeaker>{}(named));
}

TEST(SpeakerCodingTest, ARoundTripKeepsEveryValueExactly) {
    Speaker speaker("5", "Ada", {1, 0}, 12.75f, Date{700000000.25}, Date{700000100.5}, true);
    // Set past the constructor, which would scale it to unit length. The value 0.1f has no short
    // exact binary form, so it also tests that the number text keeps full float precision.
    speaker.currentEmbedding = {3, 4, 0.1f};
    for (int i = 0; i < 60; ++i) speaker.rawEmbeddings.push_back(entryAt(1000 + i, {1, static_cast<float>(i)}));
    speaker.updateCount = 61;

    const std::string text = platform::foundation::writeJson(speaker.toJson());
    const auto json = platform::foundation::parseJson(text);
    const Speaker decoded = platform::foundation::decodeJson<Speaker>(json);
    EXPECT_EQ(decoded.id(), "5");
    EXPECT_EQ(decoded.name, "Ada");
    EXPECT_EQ(decoded.currentEmbedding, (std::vector<float>{3, 4, 0.1f})) << "not normalised on reading";
    EXPECT_EQ(decoded.duration, 12.75f);
    EXPECT_EQ(decoded.createdAt, Date{700000000.25});
    EXPECT_EQ(decoded.updatedAt, Date{700000100.5});
    EXPECT_EQ(decoded.updateCount, 61);
    EXPECT_EQ(decoded.rawEmbeddings, speaker.rawEmbeddings) << "60 entries, not cut to 50";
    EXPECT_TRUE(decoded.isPermanent);

    // Dates are seconds since 2001, segment ids upper-case UUID text.
    EXPECT_EQ(*json.find("createdAt")->asDouble(), 700000000.25);
    const auto& first = (*json.find("rawEmbeddings")->asArray())[0];
    EXPECT_EQ(*first.find("segmentId")->asString(), speaker.rawEmbeddings[0].segmentId().uuidString());
    EXPECT_EQ(platform::foundation::decodeJson<double>(*first.find("timestamp")), 1000.0);
    // Matches the nine keys listed in the next test; a new stored field has to be added in both
    // places.
    EXPECT_EQ(json.asObject()->size(), 9u);
}

TEST(SpeakerCodingTest, EveryKeyIsRequired) {
    const Speaker speaker("5", "Ada", {1, 0});
    const auto complete = speaker.toJson();
    for (const char* key : {"id", "name", "currentEmbedding", "duration", "createdAt", "updatedAt", "updateCount",
                            "rawEmbeddings", "isPermanent"}) {
        // A fresh copy each time, so exactly one key is missing per pass.
        auto document = complete;
        document.asObject()->erase(key);
        EXPECT_THROW(platform::foundation::decodeJson<Speaker>(document), platform::foundation::JsonDecodingError)
            << key;
    }
    // Unknown keys are ignored, while missing ones are errors.
    auto extra = complete;
    extra.asObject()->emplace("colour", "blue");
    EXPECT_EQ(platform::foundation::decodeJson<Speaker>(extra).id(), "5");

    const auto entry = RawEmbedding(Uuid::random(), {3, 4}, Date{1}).toJson();
    for (const char* key : {"segmentId", "embedding", "timestamp"}) {
        auto document = entry;
        document.asObject()->erase(key);
        EXPECT_THROW(platform::foundation::decodeJson<RawEmbedding>(document), platform::foundation::JsonDecodingError)
            << key;
    }
    // The other two fields are well formed, so only the segment id can cause the failure.
    const auto badUuid = platform::foundation::parseJson(R"({"segmentId":"nope","embedding":[1],"timestamp":0})");
    EXPECT_THROW(platform::foundation::decodeJson<RawEmbedding>(badUuid), platform::foundation::JsonDecodingError);
}

} // namespace
