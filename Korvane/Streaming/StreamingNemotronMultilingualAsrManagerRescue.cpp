/*
 * Finds stretches of loud audio for which the decoder wrote no word and decodes them again from
 * reset state. processChunkTracked decodes a chunk, then hands it to updateRescueSpans, which
 * measures it window by window and opens and closes speech spans in rescue_. A closed span without
 * a lexical token goes to rescueDecode, which borrows the live stream state, replays the span's
 * audio and inserts the result by time into the accumulated ids and timings. Partial transcripts
 * stop before a span that may still be rescued, since words can yet be inserted there.
 */
#include "Korvane/Streaming/StreamingNemotronMultilingualAsrManager.h"
#include "platform/foundation/DomainError.h"
#include "platform/unicode/UnicodeText.h"
#include "Korvane/Streaming/NemotronStreamingShared.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace korvane {

using nemotronstreaming::frameSeconds;

namespace {

// One window is one frame of the cursor: 1280 samples, or 0.08 s at the 16000 samples per second
// used for the log text below.
constexpr std::size_t windowSamples = 1280;
// Three windows of silence. Keep it a whole multiple of windowSamples, because the pre-roll is
// turned into frames by division.
constexpr std::size_t preRollCap = 3840;
// 15 s at 16000 samples per second, pre-roll included. The 188th window brings the audio to 240640
// samples and overflows the span.
constexpr std::size_t spanAudioCap = 240000;

// The window must not be empty, as its size is the divisor.
float windowRms(std::span<const float> window) {
    double sum = 0;
    for (const float sample : window) sum += static_cast<double>(sample) * sample;
    return static_cast<float>(std::sqrt(sum / static_cast<double>(window.size())));
}

// Timings before the first one that starts after `seconds`.
std::size_t leadingTimingsUpTo(const std::vector<TokenTiming>& timings, double seconds) {
    // The count stops at the first later timing, so the list must be ordered by start time. A
    // timing exactly at `seconds` is included.
    std::size_t count = 0;
    while (count < timings.size() && timings[count].startTime <= seconds) ++count;
    return count;
}

// Position of the first id that is not a language tag and has exactly
// `nonTagsBefore` such ids before it; the end when there is none. Tags carry
// no timing, so only the others are counted against the timings.
std::size_t idIndexAfter(const std::vector<std::int64_t>& ids, const std::set<std::int64_t>& langTagTokenIds,
                         std::size_t nonTagsBefore) {
    // For ids [tag, a, tag, b] and nonTagsBefore 1 the result is 3, so a tag between two tokens
    // stays in front of the cut.
    std::size_t seen = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (langTagTokenIds.contains(ids[i])) continue;
        if (seen == nonTagsBefore) return i;
        ++seen;
    }
    return ids.size();
}

std::string twoDecimals(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

} // namespace

bool StreamingNemotronMultilingualAsrManager::rescueTrackingActive() {
    // With a threshold of zero no window could count as silent, because an RMS is never below
    // zero, and no span would ever close.
    return blankRescueEnabled() && rescueRmsThreshold() > 0;
}

// One letter or digit is enough. Punctuation alone does not count, so a span that produced only a
// full stop is still blank.
bool StreamingNemotronMultilingualAsrManager::containsLexicalContent(std::string_view text) {
    for (const char32_t scalar : platform::unicode::unicodeScalars(text))
        if (platform::unicode::isAlphanumeric(scalar)) return true;
    return false;
}

bool StreamingNemotronMultilingualAsrManager::spanEmittedLexicalToken(const std::vector<TokenTiming>& timings,
                                                                      std::int64_t startFrame,
                                                                      std::int64_t lastSpeechFrame) {
    // Token times need not match the loud windows exactly, so the search reaches one frame back
    // and five frames on. A span with speech from frame 10 to 20 accepts start times from frame 9
    // to frame 25, both included.
    const double from = static_cast<double>(startFrame - 1) * frameSeconds;
    const double to = static_cast<double>(lastSpeechFrame + 5) * frameSeconds;
    return std::any_of(timings.begin(), timings.end(), [&](const TokenTiming& timing) {
        return timing.startTime >= from && timing.startTime <= to && containsLexicalContent(timing.token);
    });
}

std::vector<std::int64_t> StreamingNemotronMultilingualAsrManager::partialPublicationTokenIds(
    const std::vector<std::int64_t>& liveIds, const std::vector<TokenTiming>& liveTimings,
    const std::set<std::int64_t>& langTagTokenIds, std::optional<OpenSpan> openSpan, std::int64_t nextSpanStartFrame) {
    // An overflowed span, or one that already has a word, is not rescued when it closes, so
    // nothing has to be held back.
    if (openSpan &&
        (openSpan->overflowed || spanEmittedLexicalToken(liveTimings, openSpan->startFrame, openSpan->lastSpeechFrame)))
        return liveIds;
    // Otherwise the text stops where a rescue could first insert: at the open span's pre-roll, or
    // at the earliest place the next span could begin. Start frame 10 with 3 pre-roll frames gives
    // a cut at frame 7.
    const std::int64_t cut = openSpan ? openSpan->startFrame - openSpan->preRollFrames : nextSpanStartFrame;
    const std::size_t shown =
        leadingTimingsUpTo(liveTimings, static_cast<double>(std::max<std::int64_t>(cut, 0)) * frameSeconds);
    const std::size_t end = idIndexAfter(liveIds, langTagTokenIds, shown);
    return {liveIds.begin(), liveIds.begin() + static_cast<std::ptrdiff_t>(end)};
}

void StreamingNemotronMultilingualAsrManager::processChunkTracked(std::span<const float> chunk,
                                                                  std::optional<std::span<const float>> nextChunk) {
    if (!rescueTrackingActive() || rescue_.inBlankRescue) {
        processChunk(chunk, nextChunk);
        return;
    }
    // Kept because the cursor moves past the chunk before the spans are updated, and they need the
    // frame of the chunk's first window.
    const std::int64_t startFrame = rescue_.frameCursor;
    // The chunk's own publication waits until the spans know where they
    // stand.
    ++partialPublicationSuppressionDepth_;
    try {
        processChunk(chunk, nextChunk);
        // Moves only after a successful decode, so a chunk that throws leaves the cursor where it
        // was. A remainder of less than one window is counted neither here nor in
        // updateRescueSpans.
        rescue_.frameCursor += static_cast<std::int64_t>(chunk.size() / windowSamples);
        updateRescueSpans(chunk, startFrame);
    } catch (...) {
        --partialPublicationSuppressionDepth_;
        throw;
    }
    --partialPublicationSuppressionDepth_;
    // Has to follow the decrement, since publication returns at once while the depth is above
    // zero.
    publishPartialTranscript(false);
}

void StreamingNemotronMultilingualAsrManager::updateRescueSpans(std::span<const float> chunk,
                                                                std::int64_t chunkStartFrame) {
    const float threshold = rescueRmsThreshold();
    const std::size_t windows = chunk.size() / windowSamples;
    for (std::size_t w = 0; w < windows; ++w) {
        const auto window = chunk.subspan(w * windowSamples, windowSamples);
        const std::int64_t frame = chunkStartFrame + static_cast<std::int64_t>(w);
        // A level equal to the threshold counts as speech.
        const bool silent = windowRms(window) < threshold;
        if (rescue_.spanOpen) {
            if (silent) {
                ++rescue_.silentWindowRun;
            } else {
                rescue_.silentWindowRun = 0;
                rescue_.spanLastSpeechFrame = frame;
                ++rescue_.spanSpeechWindows;
            }
        } else if (silent) {
            auto& tail = rescue_.preRollTail;
            tail.insert(tail.end(), window.begin(), window.end());
            // Drops the oldest samples, so the tail holds at most the newest three silent windows.
            if (tail.size() > preRollCap) tail.erase(tail.begin(), tail.end() - preRollCap);
            continue;
        } else {
            rescue_.spanOpen = true;
            rescue_.spanStartFrame = frame;
            rescue_.spanLastSpeechFrame = frame;
            rescue_.spanSpeechWindows = 1;
            rescue_.silentWindowRun = 0;
            // The pre-roll goes in front of the first loud window, so the audio begins
            // spanPreRollFrames earlier than spanStartFrame says.
            rescue_.spanAudio = rescue_.preRollTail;
            rescue_.spanPreRollFrames = static_cast<std::int64_t>(rescue_.preRollTail.size() / windowSamples);
            rescue_.spanOverflowed = false;
        }
        if (!rescue_.spanOverflowed) {
            rescue_.spanAudio.insert(rescue_.spanAudio.end(), window.begin(), window.end());
            // An overflowed span stays open and goes on counting windows, but it holds no audio
            // and can no longer be rescued.
            if (rescue_.spanAudio.size() > spanAudioCap) {
                rescue_.spanOverflowed = true;
                rescue_.spanAudio.clear();
            }
        }
        // Two silent windows in a row end the span; a single one is bridged. Speech in frames 10
        // and 11 and silence in 12 and 13 closes it at 13, with 11 as the last speech frame and
        // both silent windows in the audio.
        if (rescue_.silentWindowRun > 1) closeSpanAndMaybeRescue();
    }
}

void StreamingNemotronMultilingualAsrManager::closeSpanAndMaybeRescue() {
    // The span is taken out and its fields are reset first, so tracking is ready for the next span
    // whether this one is skipped, rescued or fails.
    std::vector<float> audio = std::move(rescue_.spanAudio);
    const std::int64_t startFrame = rescue_.spanStartFrame;
    const std::int64_t lastSpeechFrame = rescue_.spanLastSpeechFrame;
    const std::int64_t speechWindows = rescue_.spanSpeechWindows;
    const std::int64_t preRollFrames = rescue_.spanPreRollFrames;
    const bool overflowed = rescue_.spanOverflowed;
    rescue_.spanOpen = false;
    rescue_.spanAudio.clear();
    rescue_.spanSpeechWindows = 0;
    rescue_.silentWindowRun = 0;
    rescue_.spanOverflowed = false;
    // This pre-roll belongs to the closed span; left here, it would be put in front of the next
    // one as well.
    rescue_.preRollTail.clear();
    // A lone loud window is too little to count as a blank span, even when it produced no word.
    if (overflowed || speechWindows <= 1 ||
        spanEmittedLexicalToken(accumulatedTokenTimings_, startFrame, lastSpeechFrame))
        return;
    ++rescue_.detectedBlankSpanCount;
    try {
        // The audio starts with the pre-roll, so its first frame lies that much before the span.
        // The end is exclusive: last speech frame 11 gives 12.
        rescueDecode(audio, startFrame - preRollFrames, lastSpeechFrame + 1);
    } catch (...) {
        // The chunk that closed the span is decoded and counted by now;
        // failing the call would leave it buffered and decode it twice. The
        // stream is back as it was before the rescue.
        logger_.warning("Blank-span rescue failed (" +
                        platform::foundation::localizedDescription(std::current_exception()) +
                        "); the span keeps its transcript");
    }
}

void StreamingNemotronMultilingualAsrManager::rescueDecode(const std::vector<float>& span, std::int64_t spanStartFrame,
                                                           std::int64_t spanEndFrame) {
    const std::int64_t chunkSamples = config_.chunkSamples();
    // Leaves before anything is changed, so there is nothing to restore.
    if (!encoder_ || chunkSamples <= 0 || !tokenizer_) return;

    // The arrays are held through shared pointers, so the snapshot keeps the same buffers and not
    // copies of their contents. Code that runs during the rescue has to replace these arrays and
    // not write into them. A new field of per-stream decoder state needs a place here and in
    // `restore`.
    struct Snapshot {
        Array cacheChannel, cacheTime, cacheLen, melCache, hState, cState, prefetchedEncoded, prefetchedEncoderProj;
        std::shared_ptr<platform::coreml::MLState> encoderState;
        std::int32_t lastToken;
        std::int64_t absoluteFrameBase, chunkCount, processedChunks, vadConsecutiveLowChunks;
    };
    const Snapshot snapshot{cacheChannel_,
                            cacheTime_,
                            cacheLen_,
                            melCache_,
                            hState_,
                            cState_,
                            prefetchedEncoded_,
                            prefetchedEncoderProj_,
                            encoderState_,
                            lastToken_,
                            absoluteFrameBase_,
                            chunkCount_,
                            processedChunks_,
                            vadConsecutiveLowChunks_};
    const std::size_t idsBefore = accumulatedTokenIds_.size();
    const std::size_t timingsBefore = accumulatedTokenTimings_.size();
    // Also ends the rescue mode, so it must not run twice for one rescue: the depth would drop too
    // far and let publication through early.
    auto restore = [&] {
        cacheChannel_ = snapshot.cacheChannel;
        cacheTime_ = snapshot.cacheTime;
        cacheLen_ = snapshot.cacheLen;
        melCache_ = snapshot.melCache;
        hState_ = snapshot.hState;
        cState_ = snapshot.cState;
        prefetchedEncoded_ = snapshot.prefetchedEncoded;
        prefetchedEncoderProj_ = snapshot.prefetchedEncoderProj;
        encoderState_ = snapshot.encoderState;
        lastToken_ = snapshot.lastToken;
        absoluteFrameBase_ = snapshot.absoluteFrameBase;
        chunkCount_ = snapshot.chunkCount;
        processedChunks_ = snapshot.processedChunks;
        vadConsecutiveLowChunks_ = snapshot.vadConsecutiveLowChunks;
        --partialPublicationSuppressionDepth_;
        rescue_.inBlankRescue = false;
    };

    ++partialPublicationSuppressionDepth_;
    // Set before the reset, because resetStatesForRescue puts back a copy of rescue_ that must
    // already carry this flag.
    rescue_.inBlankRescue = true;
    std::vector<std::int64_t> rescuedIds;
    std::vector<TokenTiming> rescuedTimings;
    try {
        resetStatesForRescue();
        applyForcedPrefixIfNeeded();
        // Set after the reset, so that the rescued tokens get times on the stream's own clock and
        // can be compared with the timings already there.
        absoluteFrameBase_ = std::max<std::int64_t>(spanStartFrame, 0);
        // Whole chunks, then one of silence so that the span's last words
        // leave the encoder's look-ahead.
        const auto chunk = static_cast<std::size_t>(chunkSamples);
        std::vector<float> padded = span;
        // Rounds up to whole chunks and adds one. With chunks of 10240 samples, a span of 15360
        // becomes 20480 and then 30720, which is three chunks; a span that fits exactly still gets
        // its chunk of silence.
        padded.resize((padded.size() + chunk - 1) / chunk * chunk + chunk, 0.0f);
        for (std::size_t at = 0; at < padded.size(); at += chunk)
            processChunk(std::span<const float>(padded).subspan(at, chunk), std::nullopt);

        // What the replay appended starts at idsBefore. Its language tags are left out, so the
        // stream gains no second tag in mid-text and the ids still match the timings, which tags
        // do not have.
        for (auto id = accumulatedTokenIds_.begin() + static_cast<std::ptrdiff_t>(idsBefore);
             id != accumulatedTokenIds_.end(); ++id)
            if (!config_.langTagTokenIds.contains(*id)) rescuedIds.push_back(*id);
        rescuedTimings.assign(accumulatedTokenTimings_.begin() + static_cast<std::ptrdiff_t>(timingsBefore),
                              accumulatedTokenTimings_.end());
        // Words decoded from the trailing silence belong to the span's end.
        const double spanEnd = static_cast<double>(spanEndFrame) * frameSeconds;
        for (TokenTiming& timing : rescuedTimings)
            if (timing.startTime > spanEnd) {
                timing.startTime = spanEnd;
                timing.endTime = spanEnd + frameSeconds;
            }
    } catch (...) {
        // The minimum keeps resize from growing the lists with empty entries if they are already
        // shorter than before.
        accumulatedTokenIds_.resize(std::min(accumulatedTokenIds_.size(), idsBefore));
        accumulatedTokenTimings_.resize(std::min(accumulatedTokenTimings_.size(), timingsBefore));
        restore();
        throw;
    }
    // The replayed tokens come off the end first; otherwise the search for the insertion point
    // would count them too.
    accumulatedTokenIds_.resize(idsBefore);
    accumulatedTokenTimings_.resize(timingsBefore);

    const std::string where =
        twoDecimals(static_cast<double>(span.size()) / 16000.0) + "s span at frame " + std::to_string(spanStartFrame);
    // A rescue that yields only punctuation, or ids without a text piece, leaves the transcript as
    // it was.
    const bool lexical = std::any_of(rescuedIds.begin(), rescuedIds.end(), [&](std::int64_t id) {
        const std::optional<std::string> piece = tokenizer_->rawToken(id);
        return piece && containsLexicalContent(*piece);
    });
    if (lexical) {
        const double at = rescuedTimings.empty()
                              ? static_cast<double>(std::max<std::int64_t>(spanStartFrame, 0)) * frameSeconds
                              : rescuedTimings.front().startTime;
        // The two lists need separate positions because of the tags. With timings at 0.4, 0.8 and
        // 2.0 s, ids [tag, a, b, c] and a rescue starting at 1.2 s, the timings go in at 2 and the
        // ids at 3.
        const std::size_t timingIndex = leadingTimingsUpTo(accumulatedTokenTimings_, at);
        const std::size_t idIndex = idIndexAfter(accumulatedTokenIds_, config_.langTagTokenIds, timingIndex);
        accumulatedTokenIds_.insert(accumulatedTokenIds_.begin() + static_cast<std::ptrdiff_t>(idIndex),
                                    rescuedIds.begin(), rescuedIds.end());
        accumulatedTokenTimings_.insert(accumulatedTokenTimings_.begin() + static_cast<std::ptrdiff_t>(timingIndex),
                                        rescuedTimings.begin(), rescuedTimings.end());
        ++rescue_.blankRescueCount;
        logger_.info("Blank-span rescue recovered " + std::to_string(rescuedIds.size()) + " token(s) from a " + where);
    } else {
        logger_.info("Blank-span rescue found no lexical content in a " + where);
    }
    // The accumulated lists are not part of the snapshot, so the inserted words stay while the
    // live decoder state returns.
    restore();
}

void StreamingNemotronMultilingualAsrManager::resetStatesForRescue() {
    // The full reset of the streaming state, less what publication and the
    // span tracking have gathered.
    std::optional<std::string> delivered = lastDeliveredPartialText_;
    // Carries the cursor, the counters and the rescue flag over the reset, on success as well as
    // on failure.
    BlankSpanTracking tracking = rescue_;
    try {
        resetStates();
    } catch (...) {
        lastDeliveredPartialText_ = std::move(delivered);
        rescue_ = std::move(tracking);
        throw;
    }
    lastDeliveredPartialText_ = std::move(delivered);
    rescue_ = std::move(tracking);
}

void StreamingNemotronMultilingualAsrManager::resetRescueState() {
    // Discards an open span without rescuing it and sets both counters back to their defaults.
    rescue_ = BlankSpanTracking{};
}

void StreamingNemotronMultilingualAsrManager::publishPartialTranscript(bool isFinal) {
    if (partialPublicationSuppressionDepth_ > 0 || !partialCallback_ || rescue_.inBlankRescue || !tokenizer_) return;
    if (!rescueTrackingActive()) {
        // Without tracking, each call is delivered, even when the text has not changed.
        partialCallback_(tokenizer_->decode(accumulatedTokenIds_).text);
        return;
    }
    std::vector<std::int64_t> ids;
    if (isFinal) {
        // The final transcript holds nothing back, not even the text at a span that is still open.
        ids = accumulatedTokenIds_;
    } else {
        std::optional<OpenSpan> open;
        if (rescue_.spanOpen)
            open = OpenSpan{rescue_.spanStartFrame, rescue_.spanLastSpeechFrame, rescue_.spanPreRollFrames,
                            rescue_.spanOverflowed};
        // With no span open, the next one could begin with the silence kept so far: cursor 50 and
        // 3840 samples of tail give frame 47.
        ids = partialPublicationTokenIds(accumulatedTokenIds_, accumulatedTokenTimings_, config_.langTagTokenIds, open,
                                         rescue_.frameCursor -
                                             static_cast<std::int64_t>(rescue_.preRollTail.size() / windowSamples));
    }
    std::string text = tokenizer_->decode(ids).text;
    // Before the first delivery there is no stored text, and that differs even from an empty one,
    // so the first partial goes out in any case.
    if (text == lastDeliveredPartialText_) return;
    lastDeliveredPartialText_ = text;
    partialCallback_(text);
}

std::int64_t StreamingNemotronMultilingualAsrManager::detectedBlankSpanCount() const {
    std::lock_guard lock(mutex_);
    // Includes spans whose rescue failed or found no words; blankRescueCount covers just those
    // whose words were inserted.
    return rescue_.detectedBlankSpanCount;
}

std::int64_t StreamingNemotronMultilingualAsrManager::blankRescueCount() const {
    std::lock_guard lock(mutex_);
    return rescue_.blankRescueCount;
}

} // namespace korvane
