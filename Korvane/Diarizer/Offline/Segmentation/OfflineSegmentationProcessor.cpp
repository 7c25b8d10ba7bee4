/*
 * Cuts a recording into windows at a fixed step, runs them through the segmentation model in
 * batches and collects the decoded result of each window. After a warm-up, each pass of the main
 * loop gathers window starts, fills a pooled input array, predicts, picks the score array and
 * decodes it row by row. Each decoded window is offered to the handler first and then moved into
 * the output. Running statistics and timings build up across the batches and are logged once the
 * loop has ended.
 */
#include "Korvane/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.h"

#include "Korvane/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "Korvane/Diarizer/Offline/Segmentation/SegmentationStatistics.h"
#include "Korvane/Diarizer/Offline/Segmentation/SegmentationWindowReader.h"
#include "Korvane/ML/ZeroCopyDiarizerFeatureProvider.h"
#include "Korvane/Shared/CancellationError.h"
#include "Korvane/Shared/ShapeText.h"
#include "platform/log/Signpost.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

namespace korvane {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

namespace {

const AppLogger& segmentationProfilingLogger() {
    static const AppLogger instance("OfflineSegmentation");
    return instance;
}

void checkCancellation(const std::stop_token& stopToken) {
    if (stopToken.stop_requested()) throw CancellationError();
}

std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

double milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

} // namespace

OfflineSegmentationProcessor::OfflineSegmentationProcessor()
    : logger_("OfflineSegmentation"), memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()),
      powerset_(segmentationPowerset()) {}

std::shared_ptr<MLMultiArray>
OfflineSegmentationProcessor::selectOutputArray(const platform::coreml::MLFeatureProvider& output) {
    // A feature that has the preferred name but holds no multi-array is passed over, and the
    // search goes on.
    for (const char* name : {"segments", "log_probs"}) {
        const auto value = output.featureValue(name);
        if (value && value->multiArrayValue()) return value->multiArrayValue();
    }
    for (const std::string& name : output.featureNames()) {
        const auto value = output.featureValue(name);
        if (value && value->multiArrayValue()) return value->multiArrayValue();
    }
    std::string names = "[";
    // A size above 1 means that a name already follows the opening bracket, so a comma is needed.
    // Features a and b give ["a", "b"].
    for (const std::string& name : output.featureNames()) names += (names.size() > 1 ? ", \"" : "\"") + name + "\"";
    throw OfflineDiarizationError::processingFailed(
        "Segmentation model missing expected multiarray output. Available: " + names + "]");
}

// The line is assembled first and handed over in a single write, then flushed so that it appears
// at once. A failed write or flush only leads to a logged warning and does not disturb the
// segmentation.
void OfflineSegmentationProcessor::emitProfileLog(std::string_view message) {
    const std::string line = "[Profiling] " + std::string(message) + "\n";
    if (std::fwrite(line.data(), 1, line.size(), stderr) != line.size() || std::fflush(stderr) != 0)
        segmentationProfilingLogger().warning("Failed to write profiling log: " + std::string(std::strerror(errno)));
}

// Runs one prediction on a single window of zeros under its own pool key, and discards the result.
// Anything derived from std::exception, whether from the pool or from the model, is logged and
// swallowed, so a failed warm-up does not stop the real run.
void OfflineSegmentationProcessor::performWarmup(const platform::coreml::MLModel& model, std::int64_t chunkSize) const {
    try {
        const auto array = memoryOptimizer_->getPooledBuffer("offline_segmentation_warmup_" + std::to_string(chunkSize),
                                                             {1, 1, chunkSize}, MLMultiArrayDataType::float32);
        std::memset(array->dataPointer(), 0, static_cast<std::size_t>(chunkSize) * sizeof(float));
        const ZeroCopyDiarizerFeatureProvider input({{"audio", MLFeatureValue(array)}});
        (void)model.prediction(input);
    } catch (const std::exception& error) {
        logger_.debug("Segmentation warmup skipped due to error: " + std::string(error.what()));
    }
}

SegmentationOutput OfflineSegmentationProcessor::process(const AudioSampleSource& audioSource,
                                                         const platform::coreml::MLModel& segmentationModel,
                                                         const OfflineDiarizerConfig& config,
                                                         const ChunkHandler& chunkHandler,
                                                         std::stop_token stopToken) const {
    const std::int64_t totalSamples = audioSource.sampleCount();
    if (totalSamples <= 0) throw OfflineDiarizationError::noSpeechDetected();

    const auto& settings = config.segmentation;
    // The product is truncated to whole samples; 16000 Hz and 10.0 s give 160000. This value is
    // the row length of the input array and the size given to the window reader, so the two must
    // stay equal.
    const auto chunkSize =
        static_cast<std::int64_t>(static_cast<double>(settings.sampleRate) * settings.windowDurationSeconds);
    const std::int64_t step = config.samplesPerStep();
    logger_.debug("Offline segmentation: chunkSize=" + std::to_string(chunkSize) +
                  ", stepSize=" + std::to_string(step) + ", totalSamples=" + std::to_string(totalSamples));

    SegmentationStatistics statistics;
    SegmentationWindowReader reader(audioSource, chunkSize, step);
    Clock::duration prepareTotal{};
    Clock::duration predictionTotal{};
    std::int64_t windowsProcessed = 0;

    // The warm-up comes before the first cancellation check, so a stop request made while it runs
    // takes effect before any audio is read.
    performWarmup(segmentationModel, chunkSize);
    checkCancellation(stopToken);

    SegmentationOutput output;
    // These two are overwritten by every batch, and the values of the last one end up in the
    // summary and in the output. The output has just one frame count and one frame duration for
    // all its chunks.
    std::int64_t frames = 0;
    double frameDuration = 0.0;
    std::int64_t chunkIndex = 0;
    // An empty handler converts to false here; calling it would throw std::bad_function_call.
    bool deliver = static_cast<bool>(chunkHandler);
    std::vector<float> scratch;
    std::vector<std::int64_t> starts;
    // Clamping keeps a negative batch size from turning into a huge unsigned capacity. A size of 0
    // or less gives capacity 0, so the first pass collects no start and ends in processingFailed.
    const auto batchCapacity = static_cast<std::size_t>(std::max<std::int64_t>(0, settings.batchSize));
    starts.reserve(batchCapacity);
    std::int64_t nextStart = 0;
    bool firstBatch = true;

    while (true) {
        starts.clear();
        // Windows start at each multiple of the step below the sample count, so the last ones may
        // reach past the end of the recording. With 250000 samples, a step of 100000 and a
        // capacity of 2, the batches are {0, 100000} and {200000}.
        while (starts.size() < batchCapacity && nextStart < totalSamples) {
            starts.push_back(nextStart);
            nextStart += step;
        }
        // No starts on a later pass means the recording is used up, which is the normal end of the
        // loop; on the first pass it means nothing could be analysed.
        if (starts.empty()) {
            if (firstBatch)
                throw OfflineDiarizationError::processingFailed("Segmentation produced no analysis windows");
            break;
        }
        firstBatch = false;
        const auto n = static_cast<std::int64_t>(starts.size());

        // The window count is part of the key because the last batch may be smaller and then needs
        // an array of another shape.
        const auto input = memoryOptimizer_->getPooledBuffer("offline_segmentation_audio_" + std::to_string(n) + "_" +
                                                                 std::to_string(chunkSize),
                                                             {n, 1, chunkSize}, MLMultiArrayDataType::float32);
        const auto prepareStart = Clock::now();
        // Window i fills row i, and the decoding below depends on this order to match row w of the
        // scores with starts[w].
        auto* rows = static_cast<float*>(input->dataPointer());
        for (std::int64_t i = 0; i < n; ++i)
            reader.populateWindow(rows + i * chunkSize, starts[static_cast<std::size_t>(i)]);
        prepareTotal += Clock::now() - prepareStart;

        const ZeroCopyDiarizerFeatureProvider features({{"audio", MLFeatureValue(input)}});
        // The lambda limits the profiling interval to this one prediction. The clock starts after
        // the cancellation check and is added up only when the prediction returns, so a call that
        // throws leaves the total unchanged.
        const auto prediction = [&] {
            PLATFORM_SIGNPOST_INTERVAL(interval, com_korvane_diarization, segmentation_model_prediction,
                                       "Segmentation Model Prediction");
            checkCancellation(stopToken);
            const auto predictionStart = Clock::now();
            auto predicted = segmentationModel.prediction(features);
            predictionTotal += Clock::now() - predictionStart;
            return predicted;
        }();

        const auto scores = selectOutputArray(*prediction);
        const std::vector<std::int64_t>& shape = scores->shape();
        std::int64_t batch = 0;
        std::int64_t classes = 0;
        // A rank-2 array is read as [frames, classes] of a single window, a rank-3 one as
        // [windows, frames, classes].
        if (shape.size() == 2) {
            batch = 1;
            frames = shape[0];
            classes = shape[1];
        } else if (shape.size() == 3) {
            batch = shape[0];
            frames = shape[1];
            classes = shape[2];
        } else {
            throw OfflineDiarizationError::processingFailed("Unexpected segmentation output shape " + shapeText(shape));
        }
        // This is logged without ending the run: when a class beyond the table wins a frame,
        // decoding gives that frame the table's last entry.
        if (classes > static_cast<std::int64_t>(powerset_.size()))
            logger_.error("Segmentation model returned " + std::to_string(classes) + " classes but only " +
                          std::to_string(powerset_.size()) + " powerset entries available");
        // A 10 s window with 500 frames gives 0.02 s per frame.
        frameDuration = settings.windowDurationSeconds / static_cast<double>(frames);

        // Models give dense float32 scores; anything else is read element by
        // element rather than past the end of a smaller buffer.
        std::vector<float> converted;
        const float* data = static_cast<const float*>(scores->dataPointer());
        if (scores->dataType() != MLMultiArrayDataType::float32 || !scores->isContiguous()) {
            converted.resize(static_cast<std::size_t>(scores->count()));
            for (std::int64_t i = 0; i < scores->count(); ++i)
                converted[static_cast<std::size_t>(i)] = static_cast<float>(scores->value(i));
            // The pointer now refers to the converted copy, which therefore has to live until the
            // decoding loop is done.
            data = converted.data();
        }
        const std::size_t windowValues = static_cast<std::size_t>(frames * classes);
        // Both limits matter: a row beyond the model's batch has no scores, and a row beyond n has
        // no start position.
        for (std::int64_t w = 0; w < batch && w < n; ++w) {
            // Seconds from the start of the recording to the start of the window; sample 160000 at
            // 16000 Hz gives 10.0.
            const double offset =
                static_cast<double>(starts[static_cast<std::size_t>(w)]) / static_cast<double>(settings.sampleRate);
            output.chunkOffsets.push_back(offset);
            DecodedSegmentationWindow decoded = decodeSegmentationWindow(
                std::span<const float>(data + static_cast<std::size_t>(w) * windowValues, windowValues),
                static_cast<std::size_t>(frames), static_cast<std::size_t>(classes), powerset_,
                settings.speechOnsetThreshold, statistics, scratch);
            if (deliver) {
                // The handler has to run before the moves below, which take the contents out of
                // the decoded window.
                const SegmentationChunk chunk{chunkIndex, offset, frameDuration, decoded.logProbs,
                                              decoded.speakerWeights};
                if (chunkHandler(chunk) == SegmentationChunkContinuation::stop) deliver = false;
            }
            if (chunkIndex == 0) {
                // Counts, for the first chunk only, the frames in which each local speaker reaches
                // the onset threshold. The counts go to the debug log and affect nothing else.
                std::vector<std::int64_t> counts(segmentationLocalSpeakers, 0);
                for (const auto& row : decoded.speakerWeights)
                    for (std::size_t k = 0; k < counts.size(); ++k)
                        if (row[k] >= settings.speechOnsetThreshold) ++counts[k];
                logger_.debug("Chunk 0 speaker frame counts: " + shapeText(counts));
            }
            output.logProbs.push_back(std::move(decoded.logProbs));
            output.speakerWeights.push_back(std::move(decoded.speakerWeights));
            ++chunkIndex;
        }
        windowsProcessed += n;
        // This check also follows the last batch, so a stop request arriving that late still
        // throws instead of returning the finished output.
        checkCancellation(stopToken);
    }

    // The count comes from the stored chunks and not from the windows sent to the model, so it
    // matches the length of the vectors returned.
    output.numChunks = static_cast<std::int64_t>(output.logProbs.size());
    for (const std::string& line : segmentationSummaryLines(statistics, output.numChunks, frames, frameDuration))
        logger_.debug(line);
    if (windowsProcessed > 0) {
        const double windows = static_cast<double>(windowsProcessed);
        const double prepare = milliseconds(prepareTotal);
        const double predict = milliseconds(predictionTotal);
        const std::string timing = "Segmentation timings: windows=" + std::to_string(windowsProcessed) +
                                   " prepareTotal=" + format("%.2f", prepare) +
                                   "ms (perWindow=" + format("%.4f", prepare / windows) +
                                   "ms) predictionTotal=" + format("%.2f", predict) +
                                   "ms (perWindow=" + format("%.4f", predict / windows) + "ms)";
        logger_.debug(timing);
        emitProfileLog(timing);
    }
    output.numFrames = frames;
    output.numSpeakers = static_cast<std::int64_t>(segmentationLocalSpeakers);
    output.frameDuration = frameDuration;
    return output;
}

} // namespace korvane
