/*
 * Takes offline diarization from model loading to a result. `prepare()` checks the settings, makes
 * sure models are held, then runs segmentation and embedding extraction as two concurrent workers
 * linked by a stream of chunks; the `process()` overloads pass what it returns to `cluster()`.
 * Models enter through `initialize()`, which also builds the span embedder from the same set, and
 * `embedSpans()` uses that embedder without going through `prepare()`. Loading gets a second
 * attempt after the cached model folder has been purged, and is followed by a warm-up whose
 * failures are only logged.
 */
#include "Korvane/Diarizer/Offline/Core/OfflineDiarizerManager.h"

#include "Korvane/Audio/ArrayAudioSampleSource.h"
#include "Korvane/Audio/AudioSourceFactory.h"
#include "Korvane/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "Korvane/Diarizer/Offline/Core/OfflineSpanEmbedder.h"
#include "Korvane/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.h"
#include "Korvane/Diarizer/Offline/Extraction/PLDATransform.h"
#include "Korvane/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.h"
#include "Korvane/ML/ANEMemoryOptimizer.h"
#include "Korvane/ML/ZeroCopyDiarizerFeatureProvider.h"
#include "Korvane/Shared/AsyncThrowingStream.h"
#include "Korvane/Shared/DecimalText.h"
#include "Korvane/Shared/Elapsed.h"
#include "Korvane/Shared/ThrowingTaskGroup.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <system_error>
#include <variant>

namespace korvane {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

namespace {

// What each preparation worker hands back to the join.
struct SegmentationResult {
    SegmentationOutput output;
    // Wall time of this worker. The workers overlap, so the two times can add up to more than
    // `prepareWallSeconds`.
    double seconds = 0.0;
};
struct EmbeddingsResult {
    std::vector<TimedEmbedding> embeddings;
    double seconds = 0.0;
};
using OfflinePreparationWorkerResult = std::variant<SegmentationResult, EmbeddingsResult>;

// The window length in samples, or nothing when the settings give no usable
// one.
std::optional<std::int64_t> windowSamples(const OfflineDiarizerConfig& config) {
    const double samples =
        static_cast<double>(config.segmentation.sampleRate) * config.segmentation.windowDurationSeconds;
    // NaN has to be caught by `isfinite`, because it would pass both range comparisons. The upper
    // bound is the largest signed 32-bit value; the preset 10 s at 16000 Hz gives 160000, far
    // below it. Unlike `samplesPerWindow()`, an unusable length yields no value here, and the
    // prewarm steps turn that into their own error.
    if (!std::isfinite(samples) || samples < 0.0 || samples > 2147483647.0) return std::nullopt;
    return static_cast<std::int64_t>(samples);
}

// The repository name less its "-coreml" suffix.
constexpr const char* diarizerRepoName = "speaker-diarization";

} // namespace

// Loads nothing. Both functions may be empty: without a loader the standard model loading is used,
// and without a version function the system version counts as unknown.
OfflineDiarizerManager::OfflineDiarizerManager(OfflineDiarizerConfig config, ModelLoader loader,
                                               SystemMajorVersion systemMajorVersion)
    : logger_("OfflineDiarizer"), config_(std::move(config)), loader_(std::move(loader)),
      systemMajorVersion_(std::move(systemMajorVersion)) {}

OfflineDiarizerManager::~OfflineDiarizerManager() = default;

void OfflineDiarizerManager::initialize(OfflineDiarizerModels models) {
    const std::optional<int> major = systemMajorVersion_ ? systemMajorVersion_() : std::nullopt;
    // An unknown version compares unequal to 14, so it gives no warning. The warning does not stop
    // initialization.
    if (major == 14) {
        logger_.warning(
            "macOS 14 has a known Apple BNNS bug that can crash offline diarization (EXC_BAD_ACCESS in libBNNS) when "
            "predictions run on the BNNS CPU path. Reproduced 1200/1200 with .cpuAndNeuralEngine on hosts without an "
            "ANE; serialization does not help. GPU-enabled routing (.all) is reported to stop reproduction but is "
            "unverified. Fixed in macOS 15. See the package maker's public issue tracker for the report of this "
            "problem.");
    }
    // The models must be stored first, since the embedder is built from the stored set. Replacing
    // the shared pointer does not destroy an embedder that a running `embedSpans()` still holds.
    models_ = std::move(models);
    spanEmbedder_ = std::make_shared<OfflineSpanEmbedder>(*models_, config_);
    logger_.info("Offline diarizer models initialized");
}

std::filesystem::path OfflineDiarizerManager::diarizerRepoFolder(const std::filesystem::path& directory) {
    return directory / diarizerRepoName;
}

OfflineDiarizerModels
OfflineDiarizerManager::loadModels(const std::filesystem::path& directory,
                                   const std::optional<platform::coreml::MLModelConfiguration>& configuration) const {
    if (loader_) return loader_(directory, configuration);
    return OfflineDiarizerModels::load(directory, configuration);
}

// Returns at once when models are held and no reload is forced. Otherwise it loads, and after a
// failure purges the cache and loads once more. A forced call whose loads both fail thus runs
// purge, load, purge, load, and then throws the second error; the first one appears only in the
// log.
void OfflineDiarizerManager::prepareModels(const std::optional<std::filesystem::path>& directory,
                                           const std::optional<platform::coreml::MLModelConfiguration>& configuration,
                                           bool forceRedownload) {
    if (!forceRedownload && models_) {
        logger_.debug("Offline diarizer models already prepared; skipping load");
        return;
    }
    // Normalization is purely lexical: it tidies the path text without touching the disk or
    // resolving links.
    const std::filesystem::path folder =
        std::filesystem::path(directory ? *directory : OfflineDiarizerModels::defaultModelsDirectory())
            .lexically_normal();
    // Removes just the diarizer folder, leaving its siblings in the models directory alone. A
    // failure is logged and not passed on, so the load that follows is still attempted.
    auto purge = [&](const std::string& failureText) {
        try {
            const std::filesystem::path repo = diarizerRepoFolder(folder);
            // `symlink_status` does not follow links, so a dangling link also counts as present.
            // `remove_all` then deletes the link itself, not what it points to.
            if (std::filesystem::exists(std::filesystem::symlink_status(repo))) std::filesystem::remove_all(repo);
        } catch (const std::exception& error) {
            logger_.warning(failureText + error.what());
        }
    };
    if (forceRedownload) purge("Failed to purge diarizer cache during forced reload: ");

    try {
        OfflineDiarizerModels loaded = loadModels(folder, configuration);
        // Passes a copy, because `loaded` is still needed for the warm-up. An exception from
        // `initialize()` counts as a failed load and leads to the second attempt as well.
        initialize(loaded);
        prewarmModelsIfNeeded(loaded);
        logger_.info("Offline diarizer models loaded from " + folder.string());
        return;
    } catch (const std::exception& error) {
        logger_.error(std::string("Initial offline diarizer model load failed: ") + error.what());
    }
    logger_.info("Attempting fallback download and compilation");
    // The second attempt makes the same call with the same arguments; what differs is that the
    // cached folder has been purged first.
    purge("Failed to remove cached diarizer repo before fallback: ");
    try {
        OfflineDiarizerModels loaded = loadModels(folder, configuration);
        initialize(loaded);
        prewarmModelsIfNeeded(loaded);
        logger_.info("Fallback download + compile completed in " + formatted("%.2f", loaded.compilationDuration) +
                     "s at " + folder.string());
    } catch (const std::exception& error) {
        logger_.error(std::string("Fallback offline diarizer model load failed: ") + error.what());
        throw;
    }
}

void OfflineDiarizerManager::requireModels() {
    if (!models_) prepareModels();
    if (!models_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
}

// Rounds the division up, so a partial last step counts as a chunk: 100000 samples at a step of
// 32000 give (100000 + 31999) / 32000 = 4. Empty audio gives 1, which keeps the progress total
// above zero, and a step below 1 is treated as 1 to avoid dividing by zero.
std::int64_t OfflineDiarizerManager::expectedChunkCount(std::int64_t sampleCount, std::int64_t samplesPerStep) {
    const std::int64_t step = std::max<std::int64_t>(1, samplesPerStep);
    const std::int64_t count = (std::max<std::int64_t>(0, sampleCount) + step - 1) / step;
    return std::max<std::int64_t>(1, count);
}

PreparedDiarization OfflineDiarizerManager::prepare(std::vector<float> audio,
                                                    const ProgressCallback& progressCallback) {
    return prepare(std::make_shared<ArrayAudioSampleSource>(std::move(audio)), 0.0, progressCallback);
}

PreparedDiarization OfflineDiarizerManager::prepare(std::shared_ptr<const AudioSampleSource> audioSource,
                                                    double audioLoadingSeconds,
                                                    const ProgressCallback& progressCallback,
                                                    std::stop_token stopToken) {
    // Settings are checked before the models are, so a bad config fails without the cost of a
    // load.
    config_.validate();
    requireModels();
    // The run works on local copies of the models and settings, so both workers see the same
    // values even if the manager's members are replaced meanwhile.
    const OfflineDiarizerModels models = *models_;
    // A held model set can still lack single models. The segmentation worker dereferences its
    // model, so the gap has to be found before the workers start.
    if (!models.segmentationModel || !models.fbankModel || !models.embeddingModel || !models.pldaRhoModel) {
        throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    }
    const OfflineDiarizerConfig config = config_;

    const Clock::time_point start = Clock::now();
    // `samplesPerStep()` throws for a window that has no usable sample count, at a point where no
    // worker is running yet.
    const std::int64_t expectedChunks = expectedChunkCount(audioSource->sampleCount(), config.samplesPerStep());
    // The embedding worker holds the only consumer end: when it ends, the
    // stream terminates and the segmentation is told to stop.
    auto [stream, continuation] = AsyncThrowingStream<SegmentationChunk>::makeStream();
    // Shared ownership keeps the flag valid for as long as the stream keeps the termination
    // handler. It is atomic because one worker may set it while the other reads it.
    auto consumerGone = std::make_shared<std::atomic<bool>>(false);
    continuation.setOnTermination([consumerGone] { consumerGone->store(true); });

    std::optional<SegmentationResult> segmentation;
    std::optional<EmbeddingsResult> embeddings;
    {
        // The workers capture locals by reference, so the group is declared after everything they
        // use and sits in an inner scope: it is destroyed before those locals, also when an
        // exception leaves the block.
        ThrowingTaskGroup<OfflinePreparationWorkerResult> group(stopToken);
        group.addTask([&, continuation = continuation](std::stop_token token) -> OfflinePreparationWorkerResult {
            OfflineSegmentationProcessor processor;
            const Clock::time_point workerStart = Clock::now();
            auto handler = [&](const SegmentationChunk& chunk) {
                // Called from inside the segmentation worker, which the callback has to allow for.
                // The chunk index counts from zero, hence the + 1. The total is an estimate from
                // the sample count, not a figure reported by the processor.
                if (progressCallback) progressCallback(chunk.chunkIndex + 1, expectedChunks);
                // Checked for each chunk, so segmentation ends early once nobody reads the stream,
                // instead of working through the remaining audio.
                if (consumerGone->load()) return SegmentationChunkContinuation::stop;
                continuation.yield(chunk);
                return SegmentationChunkContinuation::proceed;
            };
            try {
                SegmentationOutput output =
                    processor.process(*audioSource, *models.segmentationModel, config, handler, token);
                // Marks the end of the stream. Without it the extractor could not tell a finished
                // segmentation from a slow one.
                continuation.finish();
                return SegmentationResult{std::move(output), secondsSince(workerStart)};
            } catch (...) {
                // The error travels two ways: through the stream, so that the extractor does not
                // wait for more chunks, and through the rethrow, so that the group learns of it.
                continuation.finish(std::current_exception());
                throw;
            }
        });
        group.addTask([&, stream = std::move(stream)](std::stop_token token) -> OfflinePreparationWorkerResult {
            const PLDATransform transform(models.pldaRhoModel, models.pldaPsi);
            const OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel, transform, config);
            // The clock starts once the transform and extractor exist, so the reported time leaves
            // out their construction. It does include waiting for chunks from the segmentation
            // worker.
            const Clock::time_point workerStart = Clock::now();
            std::vector<TimedEmbedding> extracted = extractor.extractEmbeddings(*audioSource, stream, token);
            return EmbeddingsResult{std::move(extracted), secondsSince(workerStart)};
        });
        try {
            // Workers may finish in either order; the variant's type tells whose result arrived. A
            // worker's exception comes out of `next()` into the catch below.
            while (auto result = group.next()) {
                if (auto* done = std::get_if<SegmentationResult>(&*result)) segmentation = std::move(*done);
                if (auto* done = std::get_if<EmbeddingsResult>(&*result)) embeddings = std::move(*done);
            }
        } catch (...) {
            // Asks the other worker to stop, then ends the stream with the failure, so that an
            // extractor waiting for a chunk is released before the exception leaves the group's
            // scope.
            group.cancelAll();
            continuation.finish(std::current_exception());
            throw;
        }
    }
    if (!segmentation || !embeddings) {
        throw OfflineDiarizationError::processingFailed("Offline preparation workers ended without complete results");
    }
    logger_.debug("Segmentation completed in " + decimalText(segmentation->seconds) + "s (async)");
    logger_.debug("Embedding extraction produced " + std::to_string(embeddings->embeddings.size()) + " vectors in " +
                  decimalText(embeddings->seconds) + "s (async)");

    PreparedDiarization prepared;
    // The workers read the audio through this pointer, so it can be moved away only now that the
    // group is gone. The prepared value keeps the source alive for later stages.
    prepared.audioSource = std::move(audioSource);
    prepared.segmentation = std::move(segmentation->output);
    prepared.timedEmbeddings = std::move(embeddings->embeddings);
    prepared.audioLoadingSeconds = audioLoadingSeconds;
    prepared.segmentationSeconds = segmentation->seconds;
    prepared.embeddingExtractionSeconds = embeddings->seconds;
    // Measured from after the model check to this point, so model loading is not part of it.
    prepared.prepareWallSeconds = secondsSince(start);
    return prepared;
}

DiarizationResult OfflineDiarizerManager::process(std::vector<float> audio, const ProgressCallback& progressCallback) {
    return cluster(prepare(std::make_shared<ArrayAudioSampleSource>(std::move(audio)), 0.0, progressCallback));
}

DiarizationResult OfflineDiarizerManager::process(std::shared_ptr<const AudioSampleSource> audioSource,
                                                  double audioLoadingSeconds,
                                                  const ProgressCallback& progressCallback) {
    return cluster(prepare(std::move(audioSource), audioLoadingSeconds, progressCallback));
}

DiarizationResult OfflineDiarizerManager::process(const std::filesystem::path& url,
                                                  const ProgressCallback& progressCallback) {
    const AudioSourceFactory factory;
    AudioSourceFactory::DiskBackedSource made =
        factory.makeDiskBackedSource(url, static_cast<int>(config_.segmentation.sampleRate));
    auto source = std::make_shared<const DiskBackedAudioSampleSource>(std::move(made.source));
    // The temporary sample file goes whatever happens to the run.
    struct Cleanup {
        // Holds its own share, so the source still exists when the destructor runs. That happens
        // after the returned result has been built, which lets `cluster()` finish with the samples
        // first, and also while an exception unwinds.
        std::shared_ptr<const DiskBackedAudioSampleSource> source;
        ~Cleanup() { source->cleanup(); }
    } cleanup{source};
    return cluster(prepare(source, made.loadDuration, progressCallback));
}

std::vector<std::vector<float>>
OfflineDiarizerManager::embedSpans(const AudioSampleSource& audioSource,
                                   const std::vector<std::pair<double, double>>& spans) {
    config_.validate();
    // Models are loaded on first use here too, and `initialize()` sets the embedder along with
    // them; the next check is therefore on the embedder, the one object this path needs.
    if (!models_) prepareModels();
    if (!spanEmbedder_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    // Held here so that a model change during the call cannot drop it.
    const std::shared_ptr<OfflineSpanEmbedder> embedder = spanEmbedder_;
    return embedder->embedSpans(audioSource, spans);
}

// Warm-up is best effort. Each half has its own try block, so a failed segmentation run does not
// keep the embedding stack from being warmed, and neither failure makes the load count as failed.
void OfflineDiarizerManager::prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const {
    Clock::time_point start = Clock::now();
    try {
        if (!models.segmentationModel) throw OfflineDiarizationError::modelNotLoaded("segmentation");
        prewarmSegmentationModel(*models.segmentationModel);
        logger_.debug("Segmentation model prewarmed in " + formatted("%.3f", secondsSince(start)) + "s");
    } catch (const std::exception& error) {
        logger_.debug(std::string("Segmentation prewarm skipped: ") + error.what());
    }
    // Restarted so that the second figure covers the embedding stack alone.
    start = Clock::now();
    try {
        prewarmEmbeddingStack(models);
        logger_.debug("Embedding stack prewarmed in " + formatted("%.3f", secondsSince(start)) + "s");
    } catch (const std::exception& error) {
        logger_.debug(std::string("Embedding prewarm skipped: ") + error.what());
    }
}

// Runs one prediction on a full window of silence and drops the result. With the presets the input
// has the shape 1 x 1 x 160000.
void OfflineDiarizerManager::prewarmSegmentationModel(const platform::coreml::MLModel& segmentationModel) const {
    const std::optional<std::int64_t> samples = windowSamples(config_);
    if (!samples) throw OfflineDiarizationError::invalidConfiguration("window length in samples is not usable");
    ANEMemoryOptimizer pool;
    const auto array = pool.createAlignedArray({1, 1, *samples}, MLMultiArrayDataType::float32);
    // Written explicitly so that the model gets silence, whatever the buffer held before.
    std::fill_n(static_cast<float*>(array->dataPointer()), *samples, 0.0f);
    const ZeroCopyDiarizerFeatureProvider input({{"audio", MLFeatureValue(array)}});
    (void)segmentationModel.prediction(input);
}

// Sends one window of silence through a transform and extractor built as in `prepare()`, with a
// made-up segmentation in place of a real one. The extracted embeddings are dropped.
void OfflineDiarizerManager::prewarmEmbeddingStack(const OfflineDiarizerModels& models) const {
    const std::optional<std::int64_t> samples = windowSamples(config_);
    if (!samples) throw OfflineDiarizationError::invalidConfiguration("window length in samples is not usable");
    if (!models.fbankModel || !models.embeddingModel || !models.pldaRhoModel) {
        throw OfflineDiarizationError::modelNotLoaded("embedding stack");
    }
    const PLDATransform transform(models.pldaRhoModel, models.pldaPsi);
    const OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel, transform, config_);
    SegmentationOutput synthetic;
    // The smallest consistent segmentation: one chunk with one frame and one speaker at full
    // weight. The three counts below must match the nesting of these arrays.
    synthetic.logProbs = {{{0.0f}}};
    synthetic.speakerWeights = {{{1.0f}}};
    synthetic.numChunks = 1;
    synthetic.numFrames = 1;
    synthetic.numSpeakers = 1;
    synthetic.chunkOffsets = {0.0};
    // The single frame spans the whole window, 10 s with the presets. The lower bound keeps its
    // duration positive for a zero-length window, which `windowSamples` lets through.
    synthetic.frameDuration = std::max(config_.segmentation.windowDurationSeconds, 0.001);
    (void)extractor.extractEmbeddings(std::vector<float>(static_cast<std::size_t>(*samples), 0.0f), synthetic);
}

} // namespace korvane
