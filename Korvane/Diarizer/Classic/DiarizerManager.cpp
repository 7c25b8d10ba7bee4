/*
 * Turns a recording into speaker segments by cutting it into fixed-size chunks and running each
 * through segmentation, embedding extraction and speaker assignment in turn. The speaker database
 * is a member that outlives a chunk and a call, so the order in which chunks and slots reach it
 * matters, and it is what ties a voice in one chunk to the same voice in another. Within a chunk,
 * a slot's index links its mask, activity, embedding and speaker id. Models must be set by
 * initialize before either embedding extraction or diarization, which otherwise throw.
 */
#include "Korvane/Diarizer/Classic/DiarizerManager.h"

#include "Korvane/Diarizer/Core/DiarizerError.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

namespace korvane {

namespace {

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double>(end - start).count();
}

float euclideanLength(const std::vector<float>& values) {
    float sum = 0;
    for (const float value : values) sum += value * value;
    return std::sqrt(sum);
}

// Whole seconds (halves away from zero) times the rate, or nothing when the
// product is no usable sample count.
std::optional<std::int64_t> samplesOf(float seconds, std::int64_t sampleRate) {
    // Rounding comes before the multiplication: 2.5 seconds at 16000 becomes 3 seconds, or 48000
    // samples, not 40000.
    const double samples = std::round(static_cast<double>(seconds)) * static_cast<double>(sampleRate);
    // Far inside the signed 64-bit range, so that a step computed from two
    // such counts cannot overflow either.
    constexpr double limit = 4.0e18;
    // Written as a negated comparison so that NaN, which fails every comparison, is refused too.
    if (!(std::fabs(samples) < limit)) return std::nullopt;
    return static_cast<std::int64_t>(samples);
}

} // namespace

// Both speaker thresholds are derived once, here. With the factors 1.2 and 0.8 a clustering
// threshold of 0.7 gives about 0.84 and 0.56.
DiarizerManager::DiarizerManager(DiarizerConfig config)
    : speakerManager(speakerThresholdFactor * config.clusteringThreshold,
                     embeddingThresholdFactor * config.clusteringThreshold, config.minSpeechDuration,
                     config.minEmbeddingUpdateDuration),
      config_(config) {}

void DiarizerManager::initialize(DiarizerModels models) {
    logger_.info("Initializing diarization system");
    // The extractor takes its model before the set is moved into the member below. Since models_
    // is assigned last, a throw while the extractor is built leaves the earlier models in place.
    embeddingExtractor_ = std::make_shared<EmbeddingExtractor>(models.embeddingModel);
    logger_.info("EmbeddingExtractor initialized with embedding model");
    models_ = std::move(models);
}

// Null before initialize and after cleanup. The caller shares ownership, so a model it holds
// outlives a cleanup.
std::shared_ptr<const platform::coreml::MLModel> DiarizerManager::segmentationModel() const {
    return models_ ? models_->segmentationModel : nullptr;
}

void DiarizerManager::cleanup() {
    // Only the models go. The extractor and the speaker database stay, which is why the entry
    // points test models_ and why known speakers are still there after a new initialize.
    models_.reset();
    logger_.info("Diarization resources cleaned up");
}

bool DiarizerManager::validateEmbedding(std::span<const float> embedding) const {
    return audioValidation_.validateEmbedding(embedding);
}

AudioValidationResult DiarizerManager::validateAudio(std::span<const float> samples) const {
    return audioValidation_.validateAudio(samples);
}

void DiarizerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers) {
    speakerManager.initializeKnownSpeakers(speakers, SpeakerInitializationMode::skip, true);
}

// Treats the whole clip as one speaker: a single mask of ones, as long as the segmentation model's
// frame dimension, goes to the extractor. An output shape of 1 x 500 x 3 gives 500 ones. The model
// is not run here; only its description is read, and a description without that dimension is an
// error.
std::vector<float> DiarizerManager::extractSpeakerEmbedding(std::span<const float> samples) {
    if (embeddingExtractor_ == nullptr || !models_) throw DiarizerError::notInitialized();
    const auto& outputs = models_->segmentationModel->modelDescription().outputDescriptionsByName;
    const auto segments = outputs.find("segments");
    if (segments == outputs.end() || segments->second.type != platform::coreml::MLFeatureType::multiArray ||
        segments->second.multiArrayConstraint.shape.size() < 2 || segments->second.multiArrayConstraint.shape[1] < 1)
        throw DiarizerError::processingFailed("Cannot determine segmentation frame count from model output shape");
    const std::int64_t frames = segments->second.multiArrayConstraint.shape[1];
    const std::vector<std::vector<float>> masks{std::vector<float>(static_cast<std::size_t>(frames), 1.0f)};
    auto embeddings = embeddingExtractor_->getEmbeddings(samples, masks, singleSpeakerActivityThreshold);
    if (embeddings.empty()) throw DiarizerError::embeddingExtractionFailed();
    return std::move(embeddings.front());
}

DiarizationResult DiarizerManager::performCompleteDiarization(std::span<const float> samples, std::int64_t sampleRate,
                                                              double atTime,
                                                              const std::function<void(double)>& progressHandler) {
    if (!models_) throw DiarizerError::notInitialized();
    // Settings the chunk loop cannot work with are refused before any chunk
    // runs: they would otherwise loop forever, crash, or quietly answer that
    // nobody spoke.
    if (!std::isfinite(config_.chunkDuration) || !std::isfinite(config_.chunkOverlap))
        throw DiarizerError::processingFailed("Chunk duration and overlap must be finite");
    if (sampleRate <= 0)
        throw DiarizerError::processingFailed("Sample rate must be positive, got " + std::to_string(sampleRate));
    const auto chunkSamples = samplesOf(config_.chunkDuration, sampleRate);
    const auto overlapSamples = samplesOf(config_.chunkOverlap, sampleRate);
    if (!chunkSamples || !overlapSamples)
        throw DiarizerError::processingFailed("Chunk duration or overlap is too large for the sample rate");
    const std::int64_t chunkSize = *chunkSamples;
    const std::int64_t overlap = *overlapSamples;
    if (chunkSize < 1) throw DiarizerError::processingFailed("Chunk duration must round to at least one second");
    // The segmentation model only ever sees its fixed input; the rest of a
    // longer chunk would go unheard while its time still counted.
    if (chunkSize > segmentationInputSamples)
        throw DiarizerError::processingFailed("Chunk of " + std::to_string(chunkSize) +
                                              " samples exceeds the segmentation input of " +
                                              std::to_string(segmentationInputSamples) + " samples");
    // A 10 second chunk with 2 seconds of overlap at 16000 gives 160000 - 32000 = 128000. The loop
    // below ends only because this is above 0.
    const std::int64_t step = chunkSize - overlap;
    if (step <= 0)
        throw DiarizerError::processingFailed("Chunk overlap of " + std::to_string(overlap) +
                                              " samples leaves no step forward in chunks of " +
                                              std::to_string(chunkSize) + " samples");

    // This reference points into the member for the whole loop, so the progress handler must not
    // call initialize or cleanup.
    const DiarizerModels& models = *models_;
    std::vector<float> buffer(static_cast<std::size_t>(std::max<std::int64_t>(chunkSize, 1)), 0.0f);
    std::vector<TimedSpeakerSegment> segments;
    std::vector<ChunkEmbedding> chunkEmbeddings;
    ChunkTimings totals;
    const auto count = static_cast<std::int64_t>(samples.size());
    std::int64_t chunkIndex = 0;
    // A chunk starts at each step that still lies inside the input, and the last may be short.
    // 250000 samples with a step of 128000 and chunks of 160000 give 0 to 160000 and 128000 to
    // 250000. Empty input runs no chunk and yields an empty result.
    for (std::int64_t chunkStart = 0; chunkStart < count; chunkStart += step, ++chunkIndex) {
        const std::int64_t chunkEnd = std::min(chunkStart + chunkSize, count);
        const auto chunk =
            samples.subspan(static_cast<std::size_t>(chunkStart), static_cast<std::size_t>(chunkEnd - chunkStart));
        // Start of the chunk on the caller's timeline: sample 128000 at 16000 is 8 seconds, plus
        // atTime.
        const double offset = static_cast<double>(chunkStart) / static_cast<double>(sampleRate) + atTime;
        ChunkResult result =
            processChunkWithSpeakerTracking(chunk, chunkIndex, offset, models, sampleRate, chunkSize, buffer);
        // Appended chunk by chunk without merging, so speech that runs across a chunk border comes
        // out as separate segments, possibly with the same speaker id.
        std::move(result.segments.begin(), result.segments.end(), std::back_inserter(segments));
        std::move(result.chunkEmbeddings.begin(), result.chunkEmbeddings.end(), std::back_inserter(chunkEmbeddings));
        totals.segmentation += result.timings.segmentation;
        totals.embeddingExtraction += result.timings.embeddingExtraction;
        totals.speakerAssignment += result.timings.speakerAssignment;
        // Progress counts steps, not chunk ends, so overlap is not counted twice: 128000 of 250000
        // reports 0.512. The cap keeps the last chunk at 1.0.
        if (progressHandler)
            progressHandler(static_cast<double>(std::min(count, chunkStart + step)) / static_cast<double>(count));
    }
    // Empty input never enters the loop, so this is its only report; other input sees 1.0 twice.
    if (progressHandler) progressHandler(1.0);

    const auto postProcessingStart = Clock::now();
    DiarizationResult result;
    result.segments = std::move(segments);
    const double postProcessing = secondsBetween(postProcessingStart, Clock::now());

    if (config_.exposeChunkEmbeddings) result.chunkEmbeddings = std::move(chunkEmbeddings);
    if (config_.debugMode) {
        std::map<std::string, std::vector<float>> database;
        // A snapshot of the whole database, including speakers known before this call, not just
        // those heard in it.
        for (const auto& [id, speaker] : speakerManager.getAllSpeakers()) database[id] = speaker.currentEmbedding;
        result.speakerDatabase = std::move(database);
        result.timings = PipelineTimings(models.compilationDuration, 0, totals.segmentation, totals.embeddingExtraction,
                                         totals.speakerAssignment, postProcessing);
    }
    return result;
}

DiarizerManager::ChunkResult DiarizerManager::processChunkWithSpeakerTracking(
    std::span<const float> chunk, std::int64_t chunkIndex, double chunkOffset, const DiarizerModels& models,
    std::int64_t /*sampleRate*/, std::int64_t chunkSize, std::vector<float>& buffer) {
    const auto start = Clock::now();
    const auto size = static_cast<std::size_t>(chunkSize);
    if (buffer.size() != size) buffer.assign(size, 0.0f);
    // The buffer is reused and still holds the previous chunk. Without the clearing, a short last
    // chunk would be followed by old audio: 122000 samples in a buffer of 160000 need 38000 zeros
    // behind them.
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    std::copy_n(chunk.begin(), std::min(chunk.size(), size), buffer.begin());
    const std::span<const float> padded(buffer.data(), size);

    // Whatever the chunk size, the model is fed its fixed input length: a
    // shorter chunk reaches it zero-padded.
    const BinarizedSegmentation segmentation =
        segmentationProcessor_.getSegments(padded, *models.segmentationModel, segmentationInputSamples).segments;
    const auto segmented = Clock::now();
    if (embeddingExtractor_ == nullptr) throw DiarizerError::notInitialized();

    // The first index selects the batch, of which only entry 0 is used; then come frame and slot.
    // An empty segmentation makes at() throw.
    const auto& frames = segmentation.at(0);
    const std::size_t slots = frames.empty() ? 0 : frames.front().size();
    // Frames with overlapped speech would blend two voices into one
    // embedding, so they enter no mask.
    std::vector<std::vector<float>> masks(slots, std::vector<float>(frames.size(), 0.0f));
    for (std::size_t f = 0; f < frames.size(); ++f) {
        float sum = 0;
        for (const float value : frames[f]) sum += value;
        // The slot values of a frame are added up, and a sum that reaches the limit multiplies
        // that frame by 0 in every slot's mask.
        const float free = sum < overlapSlotSum ? 1.0f : 0.0f;
        for (std::size_t s = 0; s < slots && s < frames[f].size(); ++s) masks[s][f] = frames[f][s] * free;
    }
    const auto embeddings = embeddingExtractor_->getEmbeddings(padded, masks, config_.minActiveFramesCount);
    const auto embedded = Clock::now();

    // Summed from the segmentation, not from the masks, so overlapped frames count towards a
    // slot's speech time even though they add nothing to its embedding.
    const std::vector<float> activities = calculateSpeakerActivities(segmentation);
    std::vector<std::string> speakerIds;
    for (std::size_t s = 0; s < slots; ++s) {
        const float activity = s < activities.size() ? activities[s] : 0.0f;
        // Every slot pushes exactly one entry, an empty id when it has no speaker, so that ids
        // stay aligned with slots. The negated comparison also turns away a NaN activity. A slot
        // exactly at the minimum gets no id, and so no segments, although createTimedSegments lets
        // that activity through.
        if (!(activity > config_.minActiveFramesCount) || s >= embeddings.size() || !validateEmbedding(embeddings[s])) {
            speakerIds.emplace_back();
            continue;
        }
        // Active frames times the frame step gives seconds of speech.
        const float speechDuration = activity * static_cast<float>(frameStep);
        // This may change the database, so slots are assigned in index order and a later slot is
        // matched against what earlier ones left there.
        const auto speaker = speakerManager.assignSpeaker(embeddings[s], speechDuration);
        speakerIds.push_back(speaker ? speaker->id() : std::string());
    }
    const auto assigned = Clock::now();

    ChunkResult result;
    // The three stages share their boundary timestamps, so they neither overlap nor leave gaps.
    // Building segments and chunk embeddings below is not timed.
    result.timings = {secondsBetween(start, segmented), secondsBetween(segmented, embedded),
                      secondsBetween(embedded, assigned)};
    // The window starts at the chunk's offset, which puts the segment times on the caller's
    // timeline.
    result.segments = createTimedSegments(segmentation, SlidingWindow{chunkOffset, frameDuration, frameStep},
                                          embeddings, speakerIds, activities);
    if (config_.exposeChunkEmbeddings) {
        for (std::size_t s = 0; s < slots; ++s) {
            if (speakerIds[s].empty() || s >= embeddings.size()) continue;
            // One span per slot, from its first active frame to its last, pauses included. With
            // frames 3 to 5 and 9 active it runs from 3 to 10 frame steps after the chunk's
            // offset, the end being one past the last frame.
            std::optional<std::size_t> first;
            std::size_t last = 0;
            for (std::size_t f = 0; f < frames.size(); ++f)
                if (s < frames[f].size() && frames[f][s] > 0) {
                    if (!first) first = f;
                    last = f;
                }
            if (!first) continue;
            result.chunkEmbeddings.push_back(ChunkEmbedding{speakerIds[s],
                                                            chunkIndex,
                                                            static_cast<std::int64_t>(s),
                                                            chunkOffset + static_cast<double>(*first) * frameStep,
                                                            chunkOffset + static_cast<double>(last + 1) * frameStep,
                                                            embeddings[s],
                                                            {}});
        }
    }
    return result;
}

// Adds up each slot's values over the frames of batch entry 0: frames {1, 0} and {1, 1} give {2,
// 1}. The first frame sets the number of slots, and the bounds check lets later frames be
// narrower.
std::vector<float> DiarizerManager::calculateSpeakerActivities(const BinarizedSegmentation& segmentation) {
    std::vector<float> activities;
    if (segmentation.empty() || segmentation[0].empty()) return activities;
    activities.assign(segmentation[0].front().size(), 0.0f);
    for (const auto& frame : segmentation[0])
        for (std::size_t s = 0; s < activities.size() && s < frame.size(); ++s) activities[s] += frame[s];
    return activities;
}

std::vector<TimedSpeakerSegment> DiarizerManager::createTimedSegments(const BinarizedSegmentation& segmentation,
                                                                      const SlidingWindow& window,
                                                                      const std::vector<std::vector<float>>& embeddings,
                                                                      const std::vector<std::string>& speakerIds,
                                                                      const std::vector<float>& activities) const {
    std::vector<TimedSpeakerSegment> segments;
    if (segmentation.empty() || segmentation[0].empty()) return segments;
    const auto& frames = segmentation[0];
    const std::size_t slots = frames.front().size();
    for (std::size_t s = 0; s < slots; ++s) {
        const float activity = s < activities.size() ? activities[s] : 0.0f;
        if (config_.minActiveFramesCount > activity) continue;
        // Takes the half-open frame range from a to b. The callers pass a b greater than a, so the
        // division below never meets zero. Slots without a speaker id and runs under the minimum
        // duration are dropped here.
        const auto emit = [&](std::size_t a, std::size_t b) {
            if (s >= speakerIds.size() || speakerIds[s].empty() || s >= embeddings.size()) return;
            const double startTime = window.time(static_cast<std::int64_t>(a));
            const double endTime = window.time(static_cast<std::int64_t>(b));
            if (config_.minSpeechDuration > static_cast<float>(endTime - startTime)) return;
            // The embedding's length raises the quality only up to the divisor; beyond that its
            // factor stays at 1.
            const float quality = (activity / static_cast<float>(b - a)) *
                                  std::min(euclideanLength(embeddings[s]) / qualityLengthDivisor, 1.0f);
            segments.emplace_back(speakerIds[s], embeddings[s], static_cast<float>(startTime),
                                  static_cast<float>(endTime), quality);
        };
        // Start of the run in progress, empty between runs. For a slot with values 0, 1, 1, 0, 1
        // and a threshold between 0 and 1, the runs are 1 to 3 and 4 to 5.
        std::optional<std::size_t> runStart;
        for (std::size_t f = 0; f < frames.size(); ++f) {
            if (s >= frames[f].size()) continue;
            const float value = frames[f][s];
            // A NaN neither starts nor ends a run, so a run continues across it; a frame too
            // narrow for this slot is passed over the same way.
            if (std::isnan(value)) continue;
            bool otherActive = false;
            for (std::size_t other = 0; other < frames[f].size(); ++other)
                if (other != s && frames[f][other] > onThreshold) otherActive = true;
            // The threshold is chosen anew for each frame, depending on whether another slot is
            // active in it.
            const float threshold = otherActive ? overlapOnThreshold : onThreshold;
            if (value > threshold) {
                if (!runStart) runStart = f;
            } else if (runStart) {
                emit(*runStart, f);
                runStart.reset();
            }
        }
        // A run still open at the last frame has no inactive frame to close it, so it is closed at
        // the end of the chunk.
        if (runStart) emit(*runStart, frames.size());
    }
    // Segments were gathered slot by slot and are put in time order here, for this chunk alone.
    // The stable sort keeps slot order between equal start times.
    std::stable_sort(segments.begin(), segments.end(), [](const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
        return a.startTimeSeconds < b.startTimeSeconds;
    });
    return segments;
}

} // namespace korvane
