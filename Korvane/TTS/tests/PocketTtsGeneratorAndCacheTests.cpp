// The seeded generator against the published xoshiro256** and SplitMix64,
// and the key/value cache values exchanged with the models.

#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "Korvane/TTS/PocketTTS/PocketTtsSynthesizer.h"
#include "Korvane/TTS/PocketTTS/SeededRNG.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cmath>
#include <functional>

namespace korvane {
namespace {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using State = PocketTtsSynthesizer::KVCacheState;
using Shape = std::vector<std::int64_t>;

// The reference generators as their authors publish them in C.
struct ReferenceSplitMix64 {
    // The state starts as the seed itself, with no preparation, so ReferenceSplitMix64{seed} is
    // ready to draw from.
    std::uint64_t x;
    std::uint64_t next() {
        // The constant is added before mixing. Mixing zero gives zero, so without this step seed 0
        // would produce 0 as its first draw. The sum wraps modulo 2^64, which is well defined for
        // unsigned integers.
        std::uint64_t z = (x += 0x9e3779b97f4a7c15);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        return z ^ (z >> 31);
    }
};

// The four state words must not all be zero, because every update step would then leave them at
// zero and the stream would be constant. Filling them from ReferenceSplitMix64 avoids that even
// for seed 0.
struct ReferenceXoshiro256StarStar {
    std::uint64_t s[4];
    // k has to stay between 1 and 63, since k = 0 would shift by 64 bits, which is undefined. The
    // calls here use 7 and 45.
    static std::uint64_t rotl(const std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t next() {
        // The result comes from s[1] as it stands before the update, and t on the next line also
        // needs that old value. Both must be taken before the xor steps, whose order matters
        // because later ones read words changed by earlier ones.
        const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
        const std::uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        return result;
    }
};

TEST(SeededRNGTest, MatchesTheReferenceStreamForEdgeSeeds) {
    // The seeds cover both ends of the range. For the all-ones seed the very first addition in the
    // seeder overflows, so wrapping arithmetic is exercised at once.
    for (std::uint64_t seed : {std::uint64_t(0), std::uint64_t(1), ~std::uint64_t(0), std::uint64_t(42)}) {
        ReferenceSplitMix64 seeder{seed};
        // Calls inside a braced list are evaluated from left to right, so the first seeder output
        // lands in s[0] and the fourth in s[3]. An ordinary function call with these four
        // arguments would not guarantee that order.
        ReferenceXoshiro256StarStar reference{{seeder.next(), seeder.next(), seeder.next(), seeder.next()}};
        SeededRNG rng(seed);
        // ASSERT stops at the first difference. Once two states diverge, the remaining draws would
        // only add noise to the report.
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(rng.next(), reference.next()) << "seed " << seed << " draw " << i;
    }
}

TEST(SeededRNGTest, OneSeedGivesOneStreamAndACopyContinuesLikeItsOriginal) {
    SeededRNG first(7);
    SeededRNG second(7);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(first.next(), second.next());
    // The copy is made after 100 draws, so it must carry the current state and not just the seed.
    // A copy that restarted from seed 7 would give draw 1 where the original gives draw 101.
    SeededRNG copy = first;
    std::vector<std::uint64_t> fromOriginal;
    std::vector<std::uint64_t> fromCopy;
    // Drawing alternately from both would also expose shared state, because each generator would
    // then skip the values taken by the other.
    for (int i = 0; i < 50; ++i) {
        fromOriginal.push_back(first.next());
        fromCopy.push_back(copy.next());
    }
    EXPECT_EQ(fromOriginal, fromCopy);
    EXPECT_NE(SeededRNG(7).next(), SeededRNG(8).next());
}

// --- key/value cache -----------------------------------------------------

template <class Body>
std::string processingFailureText(Body body) {
    // Only PocketTTSError is caught, so an exception of another type escapes and fails the test. A
    // wrong kind is recorded as a failure, yet the message is still returned for the caller to
    // compare. A body that throws nothing yields "no error", which callers also use as the
    // expected text for success.
    try {
        body();
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.kind(), PocketTTSError::Kind::processingFailed);
        return error.message();
    }
    return "no error";
}

// Reads the storage directly as 32-bit floats, so the array must be float32 with its elements
// stored contiguously. A float16 array would be misread and overrun; at() goes through value() and
// works for both types. An empty array counts as zero.
bool allZero(const MLMultiArray& array) {
    const auto* values = static_cast<const float*>(array.dataPointer());
    for (std::int64_t i = 0; i < array.count(); ++i)
        if (values[i] != 0) return false;
    return true;
}

float at(const std::shared_ptr<MLMultiArray>& array, std::int64_t index) {
    return static_cast<float>(array->value(index));
}

// Builds a voice with recognisable contents. A position takes 2048 floats per layer, 16 * 64 =
// 1024 for the keys and as many for the values, with all key rows before all value rows. offsets
// needs at least one entry per layer.
PocketTtsVoiceCacheSnapshot snapshot(int layers, std::int64_t seqLen, std::vector<std::int64_t> offsets) {
    PocketTtsVoiceCacheSnapshot result;
    result.cacheSeqLen = seqLen;
    for (int layer = 0; layer < layers; ++layer) {
        PocketTtsVoiceCacheSnapshot::LayerCache cache;
        cache.cache.resize(static_cast<std::size_t>(seqLen * 2048));
        // No element is zero, so a filled cell can be told from an untouched one, and the layer is
        // readable from the number. With three positions, layer 0 holds 1 to 6144 and layer 1
        // holds 100001 to 106144, all exact as floats.
        for (std::size_t i = 0; i < cache.cache.size(); ++i) cache.cache[i] = static_cast<float>(layer * 100000 + i + 1);
        cache.offset = offsets[static_cast<std::size_t>(layer)];
        result.layers.push_back(std::move(cache));
    }
    return result;
}

// A position counter as the models exchange it, a floating-point array of one element. The type
// parameter allows a half-precision counter.
std::shared_ptr<MLMultiArray> counter(float value, MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    auto array = std::make_shared<MLMultiArray>(Shape{1}, type);
    array->setValue(0, value);
    return array;
}

TEST(PocketTtsKVCacheTest, EmptyStatesAreZeroAtPositionZeroInEitherLayout) {
    State stacked = PocketTtsSynthesizer::emptyKVCacheState(6, false);
    ASSERT_EQ(stacked.caches.size(), 6u);
    EXPECT_FALSE(stacked.vCaches.has_value());
    for (const auto& cache : stacked.caches) {
        // The leading 2 separates keys from values, giving 2 * 512 * 1024 = 1048576 elements. The
        // split layout below drops that dimension and keeps the two halves in separate arrays.
        EXPECT_EQ(cache->shape(), (Shape{2, 1, 512, 16, 64}));
        EXPECT_TRUE(allZero(*cache));
    }
    EXPECT_EQ(PocketTtsSynthesizer::kvCachePosition(stacked), 0);

    State split = PocketTtsSynthesizer::emptyKVCacheState(2, true);
    ASSERT_TRUE(split.vCaches.has_value());
    EXPECT_EQ(split.vCaches->size(), 2u);
    EXPECT_EQ(split.caches[1]->shape(), (Shape{1, 512, 16, 64}));
    EXPECT_TRUE(PocketTtsSynthesizer::emptyKVCacheState(0, false).caches.empty());
}

TEST(PocketTtsKVCacheTest, SnapshotsFillTheFirstRowsOfEachHalf) {
    // The offsets differ from each other and from the three stored rows, so the test can tell that
    // positions are taken from each layer's offset and not from the sequence length.
    // kvCachePosition would reject this state as inconsistent, hence the direct reads below.
    auto voice = snapshot(2, 3, {120, 125});
    State stacked = PocketTtsSynthesizer::kvCacheStateFromSnapshot(voice, 2, false);
    const auto& layer1 = stacked.caches[1];
    EXPECT_EQ(at(layer1, 0), 100001.0f);
    // Element 3071 is the last key float of the third row and holds 100000 + 3071 + 1 = 103072.
    // The next element belongs to row 512's unused remainder and must still be zero.
    EXPECT_EQ(at(layer1, 3 * 1024 - 1), 100000.0f + 3 * 1024);
    EXPECT_EQ(at(layer1, 3 * 1024), 0.0f);
    // The value half starts at element 524288.
    EXPECT_EQ(at(layer1, 524288), 100001.0f + 3 * 1024);
    EXPECT_EQ(at(layer1, 524288 + 3 * 1024), 0.0f);
    EXPECT_EQ(at(stacked.positions[0], 0), 120.0f);
    EXPECT_EQ(at(stacked.positions[1], 0), 125.0f);

    State split = PocketTtsSynthesizer::kvCacheStateFromSnapshot(voice, 2, true);
    // In the split layout the value array begins with source element 3 * 1024 = 3072, whose
    // content is 3073. The key array ends its filled part one element earlier, with 3072.
    EXPECT_EQ(at((*split.vCaches)[0], 0), 3 * 1024 + 1.0f);
    EXPECT_EQ(at(split.caches[0], 3 * 1024 - 1), 3 * 1024.0f);

    // A snapshot without rows is valid. The caches stay zero, but the offsets are still copied
    // into the counters.
    State empty = PocketTtsSynthesizer::kvCacheStateFromSnapshot(snapshot(2, 0, {4, 5}), 2, false);
    EXPECT_TRUE(allZero(*empty.caches[0]) && allZero(*empty.caches[1]));
    EXPECT_EQ(at(empty.positions[1], 0), 5.0f);

    EXPECT_EQ(processingFailureText([&] { PocketTtsSynthesizer::kvCacheStateFromSnapshot(voice, 6, false); }),
              "voice snapshot layer count 2 != model layer count 6");
    PocketTtsVoiceCacheSnapshot tooLong = snapshot(1, 1, {1});
    // The length and the float count are raised together, so the data is consistent with itself
    // and only the capacity limit of 512 can reject it.
    tooLong.cacheSeqLen = 513;
    tooLong.layers[0].cache.resize(513 * 2048);
    EXPECT_EQ(processingFailureText([&] { PocketTtsSynthesizer::kvCacheStateFromSnapshot(tooLong, 1, false); }),
              "voice snapshot seqLen 513 exceeds model capacity 512");
    auto oneTooMany = snapshot(2, 3, {1, 1});
    // Layer 0 is correct with 3 * 2048 = 6144 floats, so the message shows that later layers are
    // checked as well and that layers are numbered from zero.
    oneTooMany.layers[1].cache.push_back(1);
    EXPECT_EQ(processingFailureText([&] { PocketTtsSynthesizer::kvCacheStateFromSnapshot(oneTooMany, 2, true); }),
              "voice snapshot layer 1 has 6145 floats, expected 6144");
}

TEST(PocketTtsKVCacheTest, CapacityHoldsExactlyFiveHundredTwelvePositions) {
    struct Case {
        std::int64_t position;
        std::int64_t additional;
        bool fits;
    };
    // A full cache accepts a request for nothing, but position 513 is refused even then. Negative
    // numbers are refused in either place although their sums, 3 - 1 = 2 and -1 + 1 = 0, would lie
    // within the capacity.
    for (const Case& c : std::vector<Case>{{500, 12, true}, {500, 13, false}, {512, 0, true}, {0, 512, true},
                                           {3, -1, false}, {-1, 1, false}, {513, 0, false}}) {
        std::string text = processingFailureText([&] { PocketTtsSynthesizer::validateKVCacheCapacity(c.position, c.additional); });
        if (c.fits) EXPECT_EQ(text, "no error") << c.position << " + " << c.additional;
        else
            EXPECT_EQ(text, "PocketTTS KV cache capacity exceeded: position " + std::to_string(c.position) +
                                ", requested " + std::to_string(c.additional) + " additional position(s), capacity 512");
    }
}

TEST(PocketTtsKVCacheTest, ThePositionIsTheCommonTruncatedCounter) {
    State state;
    EXPECT_EQ(processingFailureText([&] { PocketTtsSynthesizer::kvCachePosition(state); }),
              "PocketTTS KV cache state has no position counters");
    // A single deviating layer is enough for an error; no majority, minimum or maximum is taken.
    state.positions = {counter(7), counter(7), counter(8)};
    EXPECT_EQ(processingFailureText([&] { PocketTtsSynthesizer::kvCachePosition(state); }),
              "PocketTTS KV cache layer positions are inconsistent");
    // The counters are compared after truncation, so 7.9 and 7 agree on position 7. The second one
    // is float16, which shows that reading does not depend on the element type.
    state.positions = {counter(7.9f), counter(7, MLMultiArrayDataType::float16)};
    EXPECT_EQ(PocketTtsSynthesizer::kvCachePosition(state), 7);
    // NaN has no integer value and converting it would be undefined, so it has to be caught before
    // the truncation.
    state.positions = {counter(std::nanf(""))};
    EXPECT_EQ(processingFailureText([&] { PocketTtsSynthesizer::kvCachePosition(state); }),
              "PocketTTS KV cache position is not a finite number");
}

TEST(PocketTtsKVCacheTest, ClonesAreIndependentAndKeepTheElementType) {
    State state = PocketTtsSynthesizer::emptyKVCacheState(1, false);
    // A float16 array reveals a clone that allocates a fixed type. The value 1.5 is exact in half
    // precision, so the comparison below needs no tolerance.
    state.caches[0] = std::make_shared<MLMultiArray>(Shape{2, 1, 512, 16, 64}, MLMultiArrayDataType::float16);
    state.caches[0]->setValue(5, 1.5);
    State copy = PocketTtsSynthesizer::cloneKVCacheState(state);
    EXPECT_EQ(copy.caches[0]->dataType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(at(copy.caches[0], 5), 1.5f);
    // Writing to the clone must not reach the original. Had the clone copied only the shared
    // pointers, the original would read 2 here and 9 as its position.
    copy.caches[0]->setValue(5, 2);
    copy.positions[0]->setValue(0, 9);
    EXPECT_EQ(at(state.caches[0], 5), 1.5f);
    EXPECT_EQ(PocketTtsSynthesizer::kvCachePosition(state), 0);
    EXPECT_FALSE(copy.vCaches.has_value());
}

TEST(PocketTtsKVCacheTest, CacheInputsFollowTheStatesLayout) {
    PocketTtsSynthesizer::FeatureDictionary inputs;
    PocketTtsSynthesizer::addCacheInputs(inputs, PocketTtsSynthesizer::emptyKVCacheState(2, true), 2);
    std::vector<std::string> names;
    for (const auto& entry : inputs) names.push_back(entry.first);
    // The names come out in the dictionary's iteration order, which is alphabetical, so key
    // caches, positions and value caches form separate groups.
    EXPECT_EQ(names, (std::vector<std::string>{"k_cache0", "k_cache1", "position0", "position1", "v_cache0", "v_cache1"}));

    inputs.clear();
    // An entry left from an earlier step already uses the name cache0. Adding the inputs must
    // overwrite it, which a plain emplace on a map would not do.
    inputs.emplace("cache0", MLFeatureValue(counter(3)));
    State stacked = PocketTtsSynthesizer::emptyKVCacheState(2, false);
    PocketTtsSynthesizer::addCacheInputs(inputs, stacked, 2);
    names.clear();
    for (const auto& entry : inputs) names.push_back(entry.first);
    EXPECT_EQ(names, (std::vector<std::string>{"cache0", "cache1", "position0", "position1"}));
    // This compares pointers, so the dictionary must refer to the state's own array and not to a
    // copy of it.
    EXPECT_EQ(inputs.at("cache0").multiArrayValue(), stacked.caches[0]);
    EXPECT_EQ(processingFailureText([&] { PocketTtsSynthesizer::addCacheInputs(inputs, stacked, 3); }),
              "PocketTTS KV cache state holds fewer than 3 layers");
}

TEST(PocketTtsKVCacheTest, OutputsReplaceTheStateLayerByLayerUntilOneIsMissing) {
    PocketTtsLayerKeys keys;
    keys.cacheKeys = {"c0", "c1"};
    keys.positionKeys = {"p0", "p1"};
    auto newCache = std::make_shared<MLMultiArray>(Shape{2, 1, 512, 16, 64}, MLMultiArrayDataType::float32);
    MLDictionaryFeatureProvider::Dictionary outputs;
    outputs.emplace("c0", MLFeatureValue(newCache));
    outputs.emplace("p0", MLFeatureValue(counter(4)));
    outputs.emplace("c1", MLFeatureValue(newCache));
    State state = PocketTtsSynthesizer::emptyKVCacheState(2, false);
    // Kept to check by identity that layer 1 still holds its old array after the failure.
    const auto oldLayer1 = state.caches[1];
    // Layer 1 has its cache output c1 but lacks p1. Layer 0 has been replaced completely by then,
    // while layer 1 keeps even its cache, so a layer's outputs must all be found before any of
    // them is stored.
    EXPECT_EQ(processingFailureText([&] {
                  PocketTtsSynthesizer::extractCacheOutputs(MLDictionaryFeatureProvider(outputs), state, keys,
                                                            "cond_step");
              }),
              "Missing cond_step position output: p1");
    EXPECT_EQ(state.caches[0], newCache);
    EXPECT_EQ(at(state.positions[0], 0), 4.0f);
    EXPECT_EQ(state.caches[1], oldLayer1);

    // Value-cache names on a stacked state: the outputs must exist and are dropped.
    keys.vCacheKeys = std::vector<std::string>{"v0", "v1"};
    // With p1 supplied, the next missing name is v0. The failure shows that value-cache outputs
    // are required whenever the keys name them, even if the state has no place for them.
    outputs.emplace("p1", MLFeatureValue(counter(4)));
    EXPECT_EQ(processingFailureText([&] {
                  PocketTtsSynthesizer::extractCacheOutputs(MLDictionaryFeatureProvider(outputs), state, keys,
                                                            "flowlm_step");
              }),
              "Missing flowlm_step v-cache output: v0");
    outputs.emplace("v0", MLFeatureValue(newCache));
    outputs.emplace("v1", MLFeatureValue(newCache));
    PocketTtsSynthesizer::extractCacheOutputs(MLDictionaryFeatureProvider(outputs), state, keys, "flowlm_step");
    EXPECT_FALSE(state.vCaches.has_value());
    EXPECT_EQ(PocketTtsSynthesizer::kvCachePosition(state), 4);

    // The step name passed as the last argument appears in the message, which tells the three
    // calling steps apart.
    keys.cacheKeys = {"c0", "missing"};
    EXPECT_EQ(processingFailureText([&] {
                  PocketTtsSynthesizer::extractCacheOutputs(MLDictionaryFeatureProvider(outputs), state, keys,
                                                            "cond_prefill");
              }),
              "Missing cond_prefill cache output: missing");
}

TEST(PocketTtsKVCacheTest, TokensAndFlatCopiesCheckTheirSources) {
    std::vector<float> rows(2048);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<float>(i);
    // The second argument counts floats, not rows. Starting at 1024 the row ends exactly at 2048,
    // the size of the source, while 1025 would need one float more.
    auto token = PocketTtsSynthesizer::createConditioningToken(rows, 1024, 1024);
    EXPECT_EQ(token->shape(), (Shape{1, 1, 1024}));
    EXPECT_EQ(at(token, 0), 1024.0f);
    EXPECT_EQ(processingFailureText([&] { PocketTtsSynthesizer::createConditioningToken(rows, 1025, 1024); }),
              "PocketTTS conditioning row at value 1025 needs 1024 values, the source holds 2048");

    // The flat copy is float32 whatever the source type, so the half-precision values have to be
    // converted and not copied as bytes. The expected length must equal the element count, and 4
    // against 1024 is refused.
    MLMultiArray half(Shape{1, 1, 4}, MLMultiArrayDataType::float16);
    half.setValue(3, -2);
    auto flat = PocketTtsSynthesizer::reshapeToFlat(half, 4);
    EXPECT_EQ(flat->shape(), (Shape{1, 4}));
    EXPECT_EQ(flat->dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(at(flat, 3), -2.0f);
    EXPECT_EQ(processingFailureText([&] { PocketTtsSynthesizer::reshapeToFlat(half, 1024); }),
              "PocketTTS transformer output holds 4 values, expected 1024");
}

} // namespace
} // namespace korvane
