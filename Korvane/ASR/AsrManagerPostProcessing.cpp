/*
 * Turns decoder output into readable text, token timings and a confidence score, and removes
 * tokens that two neighbouring windows both produced. Ids, timestamps, confidences and durations
 * travel as parallel lists matched by index, so whatever is cut from one has to be cut from the
 * others at the same positions. The public conversion methods take mutex_ and hand over to their
 * Unlocked counterparts, which code already holding the lock calls directly.
 * removeDuplicateTokenSequence takes no lock itself and reports how many leading tokens it
 * removed, so that its caller can trim the remaining lists.
 */
#include "Korvane/ASR/AsrManager.h"

#include "Korvane/ASR/SequenceMatcher.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_set>
#include <utility>

namespace korvane {

namespace {

constexpr std::string_view emissionDelayVariable = "TDT_EMISSION_DELAY_FRAMES";
// Applies when the variable is unset or is not a whole number. With a delay of 1, a token emitted
// at frame 10 is reported as starting at frame 9.
constexpr std::int64_t defaultEmissionDelayFrames = 1;
// Caps how much of the previous tail the bounded search looks for: 40 previous tokens give a
// length of 15, 6 give 6.
constexpr std::int64_t maxBoundedSearchLength = 15;

std::string replacingWordBoundaries(std::string text) {
    const std::string_view mark = ASRConstants::sentencePieceWordBoundary;
    std::size_t position = 0;
    while ((position = text.find(mark, position)) != std::string::npos) {
        text.replace(position, mark.size(), " ");
        // Resumes after the inserted space, so the search moves forward and never finds its own
        // output.
        position += 1;
    }
    return text;
}

// A whole decimal number with an optional sign and nothing else, or nothing.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Requires a digit straight after the optional sign, so "", "-", "+-5" and " 5" all give
    // nothing.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    // The magnitude is parsed unsigned because that of the lowest 64-bit value is one larger than
    // the highest signed value.
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // Rejects both overflow and leftover characters, as in "3x".
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > largest + 1) return std::nullopt;
        // The lowest value is returned directly, since its magnitude does not fit the signed type
        // and could not be negated there.
        return magnitude == largest + 1 ? std::numeric_limits<std::int64_t>::min()
                                        : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > largest) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

// Frames by which the decoder emits a token after the audio it stands for;
// read on every call so it can be tuned without a restart.
std::int64_t emissionDelayFrames() {
    // getenv needs a null-terminated name; the view spans a whole string literal, so its data has
    // one.
    const char* value = std::getenv(emissionDelayVariable.data());
    if (value == nullptr) return defaultEmissionDelayFrames;
    // Zero and negative numbers count as valid settings. A negative delay moves start times later.
    return wholeNumber(value).value_or(defaultEmissionDelayFrames);
}

// frame − delay, held within the integer range, and never before the audio.
std::int64_t delayedStartFrame(std::int64_t frame, std::int64_t delay) {
    std::int64_t start = 0;
    // On overflow the result saturates in the direction of the true difference. The low end is
    // then raised to 0 below, as is an ordinary negative result such as frame 0 with delay 1.
    if (__builtin_sub_overflow(frame, delay, &start))
        start = delay < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return std::max<std::int64_t>(start, 0);
}

// Copies the values at the given positions, in the order of the positions. Each position must be a
// valid index, as none is checked here.
template <class T>
std::vector<T> keepingPositions(const std::vector<T>& values, const std::vector<std::size_t>& positions) {
    std::vector<T> kept;
    kept.reserve(positions.size());
    for (std::size_t position : positions) kept.push_back(values[position]);
    return kept;
}

} // namespace

// Returns a pointer into vocabulary_, so it must not outlive a change to that map. Null means the
// id is unknown, which callers can tell apart from a known piece with empty text.
const std::string* AsrManager::piece(std::int64_t tokenId) const {
    // Without the range check, the cast could wrap a large id onto an unrelated vocabulary entry.
    if (!std::in_range<int>(tokenId)) return nullptr;
    auto found = vocabulary_.find(static_cast<int>(tokenId));
    return found == vocabulary_.end() ? nullptr : &found->second;
}

// Pieces are joined before the marks become spaces, so words split only at marks and not at token
// edges: mark+"hel", "lo", mark+"world" gives "hello world". Trimming removes the space left by
// the first mark. Unknown ids, empty pieces and the unknown token leave no trace in the text.
std::string AsrManager::convertTokensToTextUnlocked(const std::vector<std::int64_t>& tokenIds) const {
    if (tokenIds.empty()) return {};
    std::string joined;
    for (std::int64_t tokenId : tokenIds) {
        const std::string* text = piece(tokenId);
        if (text == nullptr || text->empty() || *text == ASRConstants::sentencePieceUnknownToken) continue;
        joined += *text;
    }
    return std::string(platform::unicode::trimmingWhitespaces(replacingWordBoundaries(std::move(joined))));
}

// Averages the token confidences and holds the result between minConfidence and maxConfidence. An
// empty result takes the minimum before the lists are looked at, and a list whose length differs
// from tokenCount gives a neutral 0.5. Past that check tokenCount is at least 1, so the division
// is valid.
float AsrManager::calculateConfidence(std::int64_t tokenCount, bool isEmpty,
                                      const std::vector<float>& tokenConfidences) const {
    if (isEmpty) return ASRConstants::minConfidence;
    if (tokenConfidences.empty() || static_cast<std::int64_t>(tokenConfidences.size()) != tokenCount) {
        logger_.warning("Expected token confidences but got none - this should not happen");
        return 0.5f;
    }
    float sum = 0;
    for (float confidence : tokenConfidences) sum += confidence;
    const float mean = std::min(sum / static_cast<float>(tokenCount), ASRConstants::maxConfidence);
    // NaN needs its own test because it compares false with the minimum, and std::min above passes
    // it through as its first argument.
    if (std::isnan(mean) || mean < ASRConstants::minConfidence) return ASRConstants::minConfidence;
    return mean;
}

// Builds one timing per token, ordered by frame. Timestamps and confidences must match the ids in
// length, otherwise the result is empty; durations are optional. Without durations a token lasts
// until the next one starts: with delay 1, frames 5 and 8 give starts at frames 4 and 7, the first
// ending at 7 and the last at 8.
std::vector<TokenTiming> AsrManager::createTokenTimingsUnlocked(const std::vector<std::int64_t>& tokenIds,
                                                                const std::vector<std::int64_t>& timestamps,
                                                                const std::vector<float>& confidences,
                                                                const std::vector<std::int64_t>& tokenDurations) const {
    const std::size_t n = tokenIds.size();
    if (n == 0 || timestamps.size() != n || confidences.size() != n) return {};
    const bool durationsAvailable = !tokenDurations.empty();
    // A shorter duration list limits the output, which keeps tokenDurations[i] in range: 10 tokens
    // with 8 durations give 8 timings.
    const std::size_t entryCount = durationsAvailable ? std::min(n, tokenDurations.size()) : n;

    struct Entry {
        std::int64_t id;
        std::int64_t frame;
        float confidence;
        std::int64_t duration;
    };
    std::vector<Entry> entries;
    entries.reserve(entryCount);
    for (std::size_t i = 0; i < entryCount; ++i)
        entries.push_back({tokenIds[i], timestamps[i], confidences[i], durationsAvailable ? tokenDurations[i] : 0});
    // The end time of an entry may depend on its successor, so frames must ascend. The stable sort
    // keeps tokens that share a frame in decoding order.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.frame < b.frame; });

    constexpr double frameSeconds = ASRConstants::secondsPerEncoderFrame;
    // Read once per call, so every token in the list is shifted by the same delay.
    const std::int64_t delay = emissionDelayFrames();
    auto startTimeOf = [&](const Entry& entry) {
        return static_cast<double>(delayedStartFrame(entry.frame, delay)) * frameSeconds;
    };

    std::vector<TokenTiming> timings;
    timings.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        const double startTime = startTimeOf(entry);
        double endTime = 0;
        // A duration below 1 carries no length, so such a token falls through to the rules used
        // without durations.
        if (durationsAvailable && entry.duration >= 1) {
            endTime = startTime + std::max(frameSeconds, static_cast<double>(entry.duration) * frameSeconds);
        } else if (i + 1 == entries.size()) {
            endTime = startTime + frameSeconds;
        } else {
            // At least one frame long even when the next token starts on the same frame, in which
            // case the two timings overlap.
            endTime = std::max(startTime + frameSeconds, startTimeOf(entries[i + 1]));
        }
        endTime = std::max(endTime, startTime + 0.001);
        const std::string* text = piece(entry.id);
        // An id missing from the vocabulary still gets a timing, under a name such as "token_123",
        // whereas the text conversion skips it.
        timings.push_back(TokenTiming{
            normalizedTimingToken(text != nullptr ? *text : "token_" + std::to_string(entry.id)),
            entry.id,
            startTime,
            endTime,
            entry.confidence,
        });
    }
    return timings;
}

std::string AsrManager::convertTokensToText(const std::vector<std::int64_t>& tokenIds) const {
    std::lock_guard lock(mutex_);
    return convertTokensToTextUnlocked(tokenIds);
}

std::vector<TokenTiming> AsrManager::createTokenTimings(const std::vector<std::int64_t>& tokenIds,
                                                        const std::vector<std::int64_t>& timestamps,
                                                        const std::vector<float>& confidences,
                                                        const std::vector<std::int64_t>& tokenDurations) const {
    std::lock_guard lock(mutex_);
    return createTokenTimingsUnlocked(tokenIds, timestamps, confidences, tokenDurations);
}

AsrManager::TokenLists AsrManager::droppingUnknownTokens(const std::vector<std::int64_t>& tokenIds,
                                                         const std::vector<std::int64_t>& timestamps,
                                                         const std::vector<float>& confidences,
                                                         const std::vector<std::int64_t>& tokenDurations) const {
    std::lock_guard lock(mutex_);
    return droppingUnknownTokensUnlocked(tokenIds, timestamps, confidences, tokenDurations);
}

// Nothing is trimmed here, so a piece that opens a word keeps its leading space and word starts
// stay visible in the timings.
std::string AsrManager::normalizedTimingToken(std::string_view piece) const {
    return replacingWordBoundaries(std::string(piece));
}

AsrManager::TokenLists AsrManager::droppingUnknownTokensUnlocked(
    const std::vector<std::int64_t>& tokenIds, const std::vector<std::int64_t>& timestamps,
    const std::vector<float>& confidences, const std::vector<std::int64_t>& tokenDurations) const {
    // Unknown tokens are recognised by their vocabulary text, so several ids may qualify. Ids
    // absent from the vocabulary are not dropped.
    std::unordered_set<std::int64_t> unknownIds;
    for (const auto& [id, text] : vocabulary_) {
        if (text == ASRConstants::sentencePieceUnknownToken) unknownIds.insert(id);
    }
    const bool anyUnknown =
        std::any_of(tokenIds.begin(), tokenIds.end(), [&](std::int64_t id) { return unknownIds.contains(id); });
    if (!anyUnknown) return TokenLists{tokenIds, timestamps, confidences, tokenDurations};

    std::vector<std::size_t> remaining;
    for (std::size_t i = 0; i < tokenIds.size(); ++i) {
        if (!unknownIds.contains(tokenIds[i])) remaining.push_back(i);
    }
    // A list of another length cannot be matched to the tokens by index and passes through
    // unchanged, for instance an empty duration list.
    auto filtered = [&](const auto& values) {
        return values.size() == tokenIds.size() ? keepingPositions(values, remaining) : values;
    };
    return TokenLists{keepingPositions(tokenIds, remaining), filtered(timestamps), filtered(confidences),
                      filtered(tokenDurations)};
}

// Drops from the front of current what previous already ends with: first a shared punctuation
// token, then an exact overlap of tail and head, then a repeat close to the seam. removedCount
// covers all that was cut from the front, so the caller can drop as many entries from its parallel
// lists.
AsrManager::DuplicateRemoval AsrManager::removeDuplicateTokenSequence(
    const std::vector<std::int64_t>& previous, const std::vector<std::int64_t>& current, std::int64_t maxOverlap,
    std::optional<std::span<const std::int64_t>> previousTimestamps,
    std::optional<std::span<const std::int64_t>> currentTimestamps, std::int64_t frameTolerance,
    const std::optional<std::set<int>>& punctuationTokens) const {
    if (previous.empty() || current.empty()) return DuplicateRemoval{current, 0};

    std::span<const std::int64_t> currentIds = current;
    std::int64_t removedCount = 0;
    const std::int64_t seamToken = current.front();
    if (previous.back() == seamToken && punctuationTokens && std::in_range<int>(seamToken) &&
        punctuationTokens->contains(static_cast<int>(seamToken))) {
        // The same sentence end on both sides of the seam is one sentence end.
        currentIds = currentIds.subspan(1);
        // The frames must move along with the ids; otherwise their lengths would differ and timed
        // would treat every frame as unknown.
        if (currentTimestamps && !currentTimestamps->empty()) currentTimestamps = currentTimestamps->subspan(1);
        removedCount = 1;
    }

    // Pairs ids with frames. If the frames are absent or differ in number, each token gets -1, and
    // sameToken then compares by id alone.
    auto timed = [](std::span<const std::int64_t> ids, std::optional<std::span<const std::int64_t>> frames) {
        const bool framesKnown = frames && frames->size() == ids.size();
        std::vector<TimedToken> tokens;
        tokens.reserve(ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) tokens.push_back({ids[i], framesKnown ? (*frames)[i] : -1});
        return tokens;
    };
    const std::vector<TimedToken> previousTokens = timed(previous, previousTimestamps);
    const std::vector<TimedToken> currentTokens = timed(currentIds, currentTimestamps);
    auto sameToken = [frameTolerance](const TimedToken& a, const TimedToken& b) {
        if (a.id != b.id) return false;
        if (a.timestamp < 0 || b.timestamp < 0) return true;
        // Both frames are non-negative here, so subtracting the smaller from the larger cannot
        // overflow. With a tolerance of 10, frames 100 and 108 match while 100 and 111 do not.
        const std::int64_t distance = a.timestamp > b.timestamp ? a.timestamp - b.timestamp : b.timestamp - a.timestamp;
        return distance <= frameTolerance;
    };
    auto remainingAfter = [&](std::int64_t dropped) {
        return std::vector<std::int64_t>(currentIds.begin() + dropped, currentIds.end());
    };

    // With previous ending in A B C and current starting with B C D, the overlap is 2 and only D
    // remains.
    if (auto overlap = SequenceMatcher::findSuffixPrefixMatch(previousTokens, currentTokens, maxOverlap, sameToken)) {
        logger_.debug("Found exact suffix-prefix overlap of length " + std::to_string(overlap->length));
        return DuplicateRemoval{remainingAfter(overlap->length), removedCount + overlap->length};
    }

    const std::int64_t boundarySearch = config_.tdtConfig.boundarySearchFrames;
    const auto searchLength = std::min(static_cast<std::int64_t>(previous.size()), maxBoundedSearchLength);
    // Tried second because it is looser: the repeat may start after some leading tokens of
    // current.
    if (auto repeat = SequenceMatcher::findBoundedSubstringMatch(previousTokens, currentTokens, searchLength,
                                                                 boundarySearch, sameToken)) {
        logger_.debug("Found duplicate sequence length=" + std::to_string(repeat->length) +
                      " at currStart=" + std::to_string(repeat->rightStartIndex) +
                      " (boundarySearch=" + std::to_string(boundarySearch) + ")");
        // Tokens ahead of the repeat go as well: a repeat at index 2 with length 3 drops 5 tokens,
        // or 6 counting a punctuation token removed earlier.
        return DuplicateRemoval{remainingAfter(repeat->rightStartIndex + repeat->length),
                                removedCount + repeat->rightStartIndex + repeat->length};
    }
    return DuplicateRemoval{remainingAfter(0), removedCount};
}

} // namespace korvane
