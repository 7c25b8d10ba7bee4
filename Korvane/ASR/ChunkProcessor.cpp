/*
 * Plans how a long recording is cut into model windows, in samples and mostly on encoder-frame
 * boundaries. The layout fixes window length, stride and lead-in; the stride spaces the regular
 * starts; the plan turns starts and layout into windows with their read and end positions. Of
 * these steps only the search for the speech end reads audio, and its result lets the plan trim
 * trailing silence.
 */
#include "Korvane/ASR/ChunkProcessor.h"

#include "Korvane/ASR/ChunkProcessorFrames.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace korvane {

using chunkframes::frameSamples;

namespace {

// Kept free at the end of the model window.
constexpr std::int64_t windowTailSamples = 160;
// The overlap is converted at this rate whatever rate the recognizer runs at.
constexpr double overlapSampleRate = 16000;
constexpr float speechEndRmsThreshold = 0.0005f;

// Both loops that advance by the stride rely on this: with a stride of zero they would never reach
// the end.
void requirePositiveStride(std::int64_t strideSamples) {
    if (strideSamples < 1) throw std::invalid_argument("chunk stride must be at least one sample");
}

} // namespace

std::int64_t ChunkProcessor::PlannedWindow::readStart() const {
    return start - std::max(warmupSamples, contextSamples);
}

ChunkProcessor::WindowFrames ChunkProcessor::PlannedWindow::frames() const {
    // Context before a window without warm-up is only listened to: its
    // decode, and so its frames, begin at the window's own start.
    const std::int64_t decodeStart = warmupSamples > 0 ? readStart() : start;
    // A window at 207360 with 156160 warm-up samples and audio to 290560 gives frames 40 to 227;
    // with context instead of warm-up it would begin at frame 162.
    return {decodeStart / frameSamples, audioEnd / frameSamples};
}

ChunkProcessor::ChunkProcessor(const AudioSampleSource& sampleSource, std::int64_t totalSamples, AppLogger logger,
                               double overlapSeconds, std::int64_t melContextSamples,
                               std::int64_t noMelWarmupPrefixFrames)
    : sampleSource_(&sampleSource), totalSamples_(totalSamples), logger_(std::move(logger)),
      overlapSeconds_(overlapSeconds), melContextSamples_(melContextSamples),
      noMelWarmupPrefixFrames_(noMelWarmupPrefixFrames) {
    // NaN must be stopped here because strideSamples converts the product to an integer, which is
    // undefined for NaN.
    if (!std::isfinite(overlapSeconds) || overlapSeconds < 0)
        throw std::invalid_argument("chunk overlap must be a finite, non-negative number of seconds");
}

ChunkProcessor::ChunkLayout ChunkProcessor::chunkLayout(bool melChunkContext,
                                                        std::optional<AsrModelVersion> modelVersion) const {
    const std::int64_t context = melChunkContext ? melContextSamples_ : 0;
    const std::int64_t chunk =
        std::max<std::int64_t>(frameSamples, ASRConstants::maxModelSamples - context - windowTailSamples) /
        frameSamples * frameSamples;
    const bool v3Family = modelVersion && isV3Family(*modelVersion);
    // A layout has mel context or a warm-up prefix, never both; an unknown model version gets no
    // warm-up.
    const std::int64_t warmupPrefix = !melChunkContext && v3Family ? noMelWarmupPrefixFrames_ * frameSamples : 0;
    return {chunk, strideSamples(chunk), context, warmupPrefix};
}

std::int64_t ChunkProcessor::strideSamples(std::int64_t chunkSamples) const {
    const std::int64_t halfChunk = chunkSamples / 2;
    // min(half, truncated overlap) without converting an overlap too large
    // for an integer.
    const double wanted = overlapSeconds_ * overlapSampleRate;
    const std::int64_t overlapSamples =
        wanted >= static_cast<double>(halfChunk) ? halfChunk : static_cast<std::int64_t>(wanted);
    // Rounding the overlap down lengthens the stride. A 239360-sample window with 1.5 s of overlap
    // wants 24000 samples, keeps 18 frames (23040) and strides 216320.
    const std::int64_t overlap = overlapSamples / frameSamples * frameSamples;
    return std::max(frameSamples, chunkSamples - overlap) / frameSamples * frameSamples;
}

std::int64_t ChunkProcessor::speechEndSamples() const {
    const std::int64_t total = totalSamples_;
    if (total <= 0) return total;
    std::vector<float> block(frameSamples);
    for (std::int64_t end = total;;) {
        // Blocks are counted from the end, so the short one is at the beginning: 3000 samples give
        // blocks starting at 1720, 440 and 0, the last averaged over its own 440 samples.
        const std::int64_t begin = std::max<std::int64_t>(0, end - frameSamples);
        const std::int64_t count = end - begin;
        std::fill(block.begin(), block.end(), 0.0f);
        sampleSource_->copySamples(block.data(), begin, count);
        float sum = 0;
        for (std::int64_t i = 0; i < count; ++i) sum += block[i] * block[i];
        if (std::sqrt(sum / static_cast<float>(count)) >= speechEndRmsThreshold) return end;
        if (begin == 0) return total;
        end = begin;
    }
}

std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::regularChunkStarts(std::int64_t strideSamples) const {
    requirePositiveStride(strideSamples);
    std::vector<ChunkStartDecision> starts{{0, false, false}};
    for (std::int64_t start = strideSamples; start < totalSamples_; start += strideSamples)
        starts.push_back({start, false, false});
    return starts;
}

std::vector<ChunkProcessor::PlannedWindow>
ChunkProcessor::windowPlan(const std::vector<ChunkStartDecision>& starts, const ChunkLayout& layout,
                           bool trimsTrailingSilence, std::int64_t speechEndSamples, bool hasEncoderLadder) const {
    requirePositiveStride(layout.strideSamples);
    const std::int64_t total = totalSamples_;
    const std::int64_t chunk = layout.chunkSamples;
    const std::int64_t speechEnd = trimsTrailingSilence ? speechEndSamples : total;
    std::vector<PlannedWindow> plan;
    // Also covers an empty recording, for which the regular starts still contain 0.
    if (starts.empty() || starts.front().start >= total) return plan;

    ChunkStartDecision candidate = starts.front();
    for (;;) {
        const auto i = static_cast<std::int64_t>(plan.size());
        const std::int64_t start = candidate.start;
        // Warm-up cannot reach before the recording, and it uses up part of the window length, so
        // the span below shrinks by the same amount.
        std::int64_t warmup = i > 0 && candidate.useWarmupPrefix ? std::min(start, layout.warmupPrefixSamples) : 0;

        if (trimsTrailingSilence && start + std::max(frameSamples, chunk - warmup) >= total && start > 0) {
            // Pull the final window back, as warm-up, so its span ends just
            // after the speech instead of running into trailing silence.
            const std::int64_t remaining = std::min(speechEnd, total) - start;
            if (remaining > 0) {
                // For a 239360 window at 207360, speech ending at 290000 and a total of 300000,
                // 82640 samples remain and the pull-back is 122 frames (156160). The span then
                // ends at 290560, under one frame past the speech, and the read length is still
                // 239360.
                const std::int64_t pullBack = (chunk - remaining) / frameSamples * frameSamples;
                if (pullBack > 0) warmup = std::max(warmup, std::min(pullBack, start / frameSamples * frameSamples));
            }
        }

        const std::int64_t spanEnd = start + std::max(frameSamples, chunk - warmup);
        const std::int64_t chunkEnd = std::min(spanEnd, total);
        if (start >= chunkEnd) break;
        std::int64_t audioEnd = chunkEnd;
        if (trimsTrailingSilence && spanEnd >= total) audioEnd = std::min(chunkEnd, speechEnd);

        const std::size_t nextIndex = static_cast<std::size_t>(i) + 1;
        // The cut is made only in the audio end; chunkEnd keeps the uncut position.
        if (hasEncoderLadder && spanEnd < total && nextIndex < starts.size() && starts[nextIndex].pauseCut)
            audioEnd = std::min(audioEnd, starts[nextIndex].start);
        // A final window whose audio lies wholly in trailing silence is dropped.
        if (start >= audioEnd) break;

        // Warm-up already supplies the audio before the start, so context is added only without
        // it, and not to the first window.
        const std::int64_t context = i > 0 && warmup <= 0 ? layout.melContextSamples : 0;
        plan.push_back({i, start, warmup, context, chunkEnd, audioEnd, spanEnd >= total});

        if (spanEnd >= total) break;
        if (nextIndex < starts.size()) {
            candidate = starts[nextIndex];
        } else {
            // Once the given starts run out, the plan continues at plain stride steps until a span
            // or a start reaches the end.
            candidate = {start + layout.strideSamples, false, false};
        }
        if (candidate.start >= total) break;
    }
    return plan;
}

} // namespace korvane
