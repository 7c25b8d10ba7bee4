#pragma once

#include "Korvane/Audio/AudioSampleSource.h"
#include "Korvane/Diarizer/Core/ChunkEmbedding.h"
#include "Korvane/Diarizer/Core/DiarizationResult.h"
#include "Korvane/Diarizer/Offline/Clustering/VBxClustering.h"
#include "Korvane/Diarizer/Offline/Core/OfflineDiarizerConfig.h"
#include "Korvane/Diarizer/Offline/Core/OfflineDiarizerModels.h"
#include "Korvane/Diarizer/Offline/Core/PreparedDiarization.h"
#include "Korvane/Diarizer/Offline/Core/SegmentationOutput.h"
#include "Korvane/Diarizer/Offline/Core/TimedEmbedding.h"
#include "Korvane/Shared/AppLogger.h"
#include "platform/coreml/MLModelConfiguration.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace korvane {

class OfflineSpanEmbedder;

// The offline diarization pipeline's entry: a whole recording in, speaker
// segments, a speaker database, optional chunk embeddings and stage timings
// out. Segmentation and embedding extraction run at the same time, joined by
// an unbounded stream of chunks; clustering and reconstruction follow.
// Takes no lock: installing models must not overlap other calls, while runs
// only read the model set.
class OfflineDiarizerManager {
public:
    // (chunks done, chunks expected); may be called from a worker thread.
    using ProgressCallback = std::function<void(std::int64_t, std::int64_t)>;
    // Loads the model set from a models root.
    using ModelLoader = std::function<OfflineDiarizerModels(
        const std::filesystem::path& directory, const std::optional<platform::coreml::MLModelConfiguration>&)>;
    // The host system's major version, where there is one to speak of.
    using SystemMajorVersion = std::function<std::optional<int>()>;

    // Without a loader the model set comes from the model hub; without a
    // version reader the host reports none (Linux).
    explicit OfflineDiarizerManager(OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig(),
                                    ModelLoader loader = {}, SystemMajorVersion systemMajorVersion = {});
    ~OfflineDiarizerManager();

    const OfflineDiarizerConfig& config() const { return config_; }
    const std::optional<OfflineDiarizerModels>& models() const { return models_; }
    const AppLogger& logger() const { return logger_; }

    // Installs a loaded model set and a fresh span embedder for it.
    void initialize(OfflineDiarizerModels models);
    // Loads (once, unless forced) with one fallback after purging the cached
    // repository, then warms the models up.
    void prepareModels(const std::optional<std::filesystem::path>& directory = std::nullopt,
                       const std::optional<platform::coreml::MLModelConfiguration>& configuration = std::nullopt,
                       bool forceRedownload = false);

    // Mono samples already at the configured rate.
    DiarizationResult process(std::vector<float> audio, const ProgressCallback& progressCallback = {});
    DiarizationResult process(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds,
                              const ProgressCallback& progressCallback = {});
    // An audio file, read through a disk-backed source whose temporary file
    // is removed on every exit.
    DiarizationResult process(const std::filesystem::path& url, const ProgressCallback& progressCallback = {});

    // Segmentation and embedding extraction, concurrently.
    PreparedDiarization prepare(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds,
                                const ProgressCallback& progressCallback = {}, std::stop_token stopToken = {});
    PreparedDiarization prepare(std::vector<float> audio, const ProgressCallback& progressCallback = {});

    // Clustering, reconstruction and timings over a prepared run.
    DiarizationResult cluster(const PreparedDiarization& prepared) const;

    // One embedding per half-open span in seconds, without PLDA features.
    std::vector<std::vector<float>> embedSpans(const AudioSampleSource& audioSource,
                                               const std::vector<std::pair<double, double>>& spans);

    // The span embedder of the installed models, if any.
    const std::shared_ptr<OfflineSpanEmbedder>& spanEmbedder() const { return spanEmbedder_; }

    // The chunks a source of `sampleCount` samples is expected to make: at
    // least 1.
    static std::int64_t expectedChunkCount(std::int64_t sampleCount, std::int64_t samplesPerStep);

    // Steps of the clustering stage, pure functions of their arguments.
    static std::vector<std::size_t> selectTrainingEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings);
    static std::vector<std::vector<double>> computeCentroids(const std::vector<std::vector<double>>& trainingEmbeddings,
                                                             const VBxOutput& vbxOutput,
                                                             const std::vector<std::int64_t>& initialClusters);
    static std::vector<std::vector<double>>
    computeCentroidsFromClusters(const std::vector<std::vector<double>>& embeddings,
                                 const std::vector<std::int64_t>& clusters);
    static std::vector<std::vector<double>> computeFallbackCentroids(const std::vector<std::vector<double>>& from);
    static std::vector<std::vector<double>> centroidScores(const std::vector<std::vector<double>>& embeddingFeatures,
                                                           const std::vector<std::vector<double>>& centroids);
    static std::vector<std::int64_t> assignEmbeddings(const std::vector<std::vector<double>>& embeddingFeatures,
                                                      const std::vector<std::vector<double>>& centroids);
    static std::vector<std::vector<std::int64_t>>
    buildChunkAssignments(const SegmentationOutput& segmentation, const std::vector<TimedEmbedding>& timedEmbeddings,
                          const std::vector<std::int64_t>& assignments, std::int64_t clusterCount);
    static std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings,
                                                                  const std::vector<std::int64_t>& assignments,
                                                                  const AppLogger& logger);

    // The export file's text: one compact JSON array of nine-key objects.
    static std::string exportText(const std::vector<TimedEmbedding>& embeddings,
                                  const std::vector<std::int64_t>& assignments);
    // Writes the export; a failure is logged and never ends the run.
    void exportEmbeddings(const std::vector<TimedEmbedding>& embeddings, const std::vector<std::int64_t>& assignments,
                          const std::string& path) const;

    // The folder of the diarizer's repository inside a models root.
    static std::filesystem::path diarizerRepoFolder(const std::filesystem::path& directory);

private:
    OfflineDiarizerModels loadModels(const std::filesystem::path& directory,
                                     const std::optional<platform::coreml::MLModelConfiguration>& configuration) const;
    void prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const;
    void prewarmSegmentationModel(const platform::coreml::MLModel& segmentationModel) const;
    void prewarmEmbeddingStack(const OfflineDiarizerModels& models) const;
    void requireModels();

    AppLogger logger_;
    OfflineDiarizerConfig config_;
    std::optional<OfflineDiarizerModels> models_;
    std::shared_ptr<OfflineSpanEmbedder> spanEmbedder_;
    ModelLoader loader_;
    SystemMajorVersion systemMajorVersion_;
};

} // namespace korvane
