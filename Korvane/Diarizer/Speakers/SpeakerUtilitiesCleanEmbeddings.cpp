/*
 * Builds one voice embedding per speaker from the chunk embeddings of a diarization result,
 * trusting only the time in which that speaker talks alone. Segments become time ranges, the other
 * speakers' ranges are cut out of each speaker's own, and each chunk is clipped to what is left.
 * Chunks with enough clean time become candidates, and those too far from the most central one are
 * dropped. The rest are averaged, weighted by clean time that overlapping chunks share between
 * them. A speaker who fails a check is simply missing from the returned map.
 */
#include "Korvane/Diarizer/Speakers/SpeakerUtilities.h"

#include "Korvane/Diarizer/VDSPOperations.h"
#include "Korvane/Shared/AppLogger.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

namespace korvane {

namespace {

AppLogger cleanEmbeddingsLogger() {
    return AppLogger("SpeakerUtilities");
}

// One candidate chunk: its normalized embedding, and the index of its clipped ranges in the
// speaker's `chunkRanges` list. The two positions differ once a chunk with too little clean speech
// has been passed over.
struct Entry {
    std::vector<float> embedding;
    std::int64_t slot = 0;
};

// Not divided by the weight total, since the caller normalizes the result and scale drops out.
// Every embedding used must hold at least `dimension` values, because the inner loop doesn't
// check.
std::vector<float> weightedSum(const std::vector<std::vector<float>>& embeddings, const std::vector<float>& weights,
                               std::size_t dimension) {
    std::vector<float> sum(dimension, 0.0f);
    const auto count = std::min(embeddings.size(), weights.size());
    for (std::size_t k = 0; k < count; ++k) {
        for (std::size_t i = 0; i < dimension; ++i) {
            sum[i] += weights[k] * embeddings[k][i];
        }
    }
    return sum;
}

} // namespace

// Gives sorted, disjoint ranges, the form `subtract` needs for its second argument. Touching
// ranges are joined: (0,2), (2,3) and (5,4) give just (0,3), the reversed one being dropped.
std::vector<SpeakerUtilities::TimeRange> SpeakerUtilities::merged(std::vector<TimeRange> ranges) {
    // Written as a negation so that a range with a NaN bound is dropped too; NaN would also break
    // the ordering the sort relies on.
    std::erase_if(ranges, [](const TimeRange& range) { return !(range.second > range.first); });
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const TimeRange& a, const TimeRange& b) { return a.first < b.first; });
    std::vector<TimeRange> out;
    for (const auto& range : ranges) {
        if (!out.empty() && out.back().second >= range.first) {
            out.back().second = std::max(out.back().second, range.second);
        } else {
            out.push_back(range);
        }
    }
    return out;
}

// Expects `b` sorted and disjoint, because the cursor only moves forward. Taking (2,3) and (5,12)
// from (0,10) emits (0,2), then (3,5), and ends with the cursor at 12, so no tail is left. With
// (5,6) ahead of (2,3), the first step would emit (0,5) and the later cut would be missed.
std::vector<SpeakerUtilities::TimeRange> SpeakerUtilities::subtract(const std::vector<TimeRange>& a,
                                                                    const std::vector<TimeRange>& b) {
    std::vector<TimeRange> out;
    for (const auto& [s, e] : a) {
        double cursor = s;
        for (const auto& [bs, be] : b) {
            if (cursor < be && e > bs) {
                if (cursor < bs) out.emplace_back(cursor, bs);
                cursor = std::max(cursor, be);
            }
        }
        if (e > cursor) out.emplace_back(cursor, e);
    }
    return out;
}

// Sweeps over the start and end events and splits each stretch of time equally among the lists
// open in it, so the weights add up to the time covered by at least one list. For (0,4) and (2,6),
// each list gets 2 alone plus half of the shared 2, so 3 and 3 for 6 covered seconds.
std::vector<float> SpeakerUtilities::sharedWeights(const std::vector<std::vector<TimeRange>>& lists) {
    // (time, 0 for an end / 1 for a start, list): ends sort before starts at one instant.
    struct Event {
        double time;
        int isStart;
        std::size_t list;
    };
    std::vector<Event> events;
    for (std::size_t i = 0; i < lists.size(); ++i) {
        for (const auto& [s, e] : lists[i]) {
            if (s < e) {
                events.push_back({s, 1, i});
                events.push_back({e, 0, i});
            }
        }
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return std::tie(a.time, a.isStart) < std::tie(b.time, b.isStart);
    });
    std::vector<double> weights(lists.size(), 0.0);
    // A multiset, because ranges within one list may overlap: the list stays active until its last
    // open range ends.
    std::multiset<std::size_t> active;
    double previous = events.empty() ? 0 : events.front().time;
    for (const auto& event : events) {
        const double dt = event.time - previous;
        if (dt > 0 && !active.empty()) {
            // A list counts once however many of its ranges are open.
            std::set<std::size_t> distinct(active.begin(), active.end());
            const double share = dt / static_cast<double>(distinct.size());
            for (const auto index : distinct) weights[index] += share;
        }
        if (event.isStart) {
            active.insert(event.list);
        } else if (const auto found = active.find(event.list); found != active.end()) {
            // Erasing by iterator removes one occurrence; erasing by value would close all open
            // ranges of the list at once.
            active.erase(found);
        }
        previous = event.time;
    }
    return {weights.begin(), weights.end()};
}

// Without chunk embeddings the result is empty. `minChunkCleanSpeech` applies to each chunk,
// `minChunks` to the number kept after outliers are dropped, and `minTotalCleanSpeech` and
// `minConsensus` to the shared time of those kept.
std::map<std::string, std::vector<float>>
SpeakerUtilities::cleanEmbeddingsBySpeaker(const DiarizationResult& result, double minChunkCleanSpeech,
                                           double minTotalCleanSpeech, float maxDistanceToMedoid, double minConsensus,
                                           std::int64_t minChunks) {
    if (!result.chunkEmbeddings) {
        cleanEmbeddingsLogger().warning("cleanEmbeddingsBySpeaker needs chunk embeddings; set exposeChunkEmbeddings = true");
        return {};
    }
    const auto& chunks = *result.chunkEmbeddings;

    std::map<std::string, std::vector<TimeRange>> speakerRanges;
    for (const auto& segment : result.segments) {
        if (segment.endTimeSeconds > segment.startTimeSeconds) {
            speakerRanges[segment.speakerId].emplace_back(segment.startTimeSeconds, segment.endTimeSeconds);
        }
    }

    std::map<std::string, std::vector<TimeRange>> cleanRanges;
    for (const auto& chunk : chunks) {
        if (chunk.speakerId.empty() || cleanRanges.contains(chunk.speakerId)) continue;
        std::vector<TimeRange> others;
        for (const auto& [id, ranges] : speakerRanges) {
            if (id != chunk.speakerId) others.insert(others.end(), ranges.begin(), ranges.end());
        }
        // A speaker with chunks but no segments gets an empty clean range, so its chunks have zero
        // clean time.
        const auto own = speakerRanges.find(chunk.speakerId);
        cleanRanges[chunk.speakerId] =
            subtract(merged(own == speakerRanges.end() ? std::vector<TimeRange>{} : own->second), merged(others));
    }

    std::map<std::string, std::vector<std::vector<TimeRange>>> chunkRanges;
    std::map<std::string, std::vector<Entry>> entries;
    for (const auto& chunk : chunks) {
        if (chunk.speakerId.empty()) continue;
        // Chunks skipped here or by the next check get no slot, so they neither share time nor
        // count towards the total.
        if (std::any_of(chunk.embedding256.begin(), chunk.embedding256.end(),
                        [](float value) { return !std::isfinite(value); })) {
            continue;
        }
        if (!validateEmbedding(chunk.embedding256, 0.1f)) continue;

        std::vector<TimeRange> clipped;
        double clean = 0;
        for (const auto& [s, e] : cleanRanges[chunk.speakerId]) {
            const double lo = std::max(s, chunk.startTimeSeconds);
            const double hi = std::min(e, chunk.endTimeSeconds);
            if (hi > lo) {
                clipped.emplace_back(lo, hi);
                clean += hi - lo;
            }
        }
        auto& lists = chunkRanges[chunk.speakerId];
        // Stored even when the chunk turns out too short to be a candidate: it still takes its
        // share of overlapping time and counts in the consensus total.
        lists.push_back(std::move(clipped));
        if (clean >= minChunkCleanSpeech) {
            entries[chunk.speakerId].push_back(
                {VDSPOperations::l2Normalize(chunk.embedding256), static_cast<std::int64_t>(lists.size()) - 1});
        }
    }

    std::map<std::string, std::vector<float>> out;
    for (const auto& [speaker, list] : entries) {
        const auto n = list.size();
        const auto dimension = list.front().embedding.size();
        // `weightedSum` reads `dimension` values from each embedding, so sizes must agree within a
        // speaker.
        if (std::any_of(list.begin(), list.end(), [&](const Entry& e) { return e.embedding.size() != dimension; })) {
            cleanEmbeddingsLogger().warning("Mixed embedding sizes for speaker " + speaker + "; skipping");
            continue;
        }
        std::vector<float> distance(n * n, 0.0f);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = i + 1; j < n; ++j) {
                distance[i * n + j] = distance[j * n + i] = cosineDistance(list[i].embedding, list[j].embedding);
            }
        }

        std::vector<std::size_t> kept;
        if (n == 1) {
            kept = {0};
        } else if (n == 2) {
            // Two chunks have no majority to name the outlier, so both stay or the speaker is left
            // out. The negated test also rejects a NaN distance.
            if (!(maxDistanceToMedoid >= distance[1])) continue;
            kept = {0, 1};
        } else {
            // The medoid is the entry with the smallest summed distance to the others; the earlier
            // one wins a tie. With distances 0.1 (0-1), 0.6 (0-2) and 0.4 (1-2) the sums are 0.7,
            // 0.5 and 1.0, so entry 1 is chosen, and a limit of 0.3 keeps entries 0 and 1.
            std::size_t medoid = 0;
            float best = 0;
            for (std::size_t i = 0; i < n; ++i) {
                float sum = 0;
                for (std::size_t j = 0; j < n; ++j) sum += distance[i * n + j];
                if (i == 0 || sum < best) {
                    best = sum;
                    medoid = i;
                }
            }
            for (std::size_t i = 0; i < n; ++i) {
                if (i == medoid || distance[i * n + medoid] <= maxDistanceToMedoid) kept.push_back(i);
            }
        }
        if (static_cast<std::int64_t>(kept.size()) < minChunks) continue;

        // Computed over all stored chunks, not just the kept ones, so time shared with a dropped
        // chunk isn't handed back to the kept ones.
        const auto weights = sharedWeights(chunkRanges[speaker]);
        float total = 0;
        for (const float w : weights) total += w;

        std::vector<std::vector<float>> keptEmbeddings;
        std::vector<float> keptWeights;
        float keptSum = 0;
        for (const auto i : kept) {
            keptEmbeddings.push_back(list[i].embedding);
            keptWeights.push_back(weights[static_cast<std::size_t>(list[i].slot)]);
            keptSum += keptWeights.back();
        }
        if (!(static_cast<double>(keptSum) >= minTotalCleanSpeech)) continue;
        // The kept chunks must hold at least this fraction of the total: with 4 of 10 seconds and
        // a `minConsensus` of 0.5, 4 < 5 leaves the speaker out. Multiplying avoids a division
        // when the total is zero.
        if (static_cast<double>(keptSum) < static_cast<double>(total) * minConsensus) continue;

        out[speaker] = VDSPOperations::l2Normalize(weightedSum(keptEmbeddings, keptWeights, dimension));
    }
    return out;
}

} // namespace korvane
