/*
 * Groups the embeddings of a prepared run into speakers and turns the groups into segments, a
 * speaker database and timings. The finite embeddings are clustered, refined by VBx and reduced to
 * centroids; then the whole set, filtered embeddings included, is assigned to those centroids, and
 * the resulting chunk table drives reconstruction. The timed embeddings, their features and their
 * assignments share one index, while the training vectors have a shorter index of their own. A
 * centroid's position in its list is the cluster number used from then on. The optional export
 * goes through a temporary file and a rename, and a write that fails is only logged.
 */
#include "Korvane/Diarizer/Offline/Clustering/AHCClustering.h"
#include "Korvane/Diarizer/Offline/Clustering/ConstrainedClusterAssignment.h"
#include "Korvane/Diarizer/Offline/Clustering/SpeakerCountConstraints.h"
#include "Korvane/Diarizer/Offline/Clustering/VBxClustering.h"
#include "Korvane/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "Korvane/Diarizer/Offline/Core/OfflineDiarizerManager.h"
#include "Korvane/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.h"
#include "Korvane/Diarizer/Offline/Extraction/PLDATransform.h"
#include "Korvane/Diarizer/Offline/Utils/OfflineReconstruction.h"
#include "Korvane/Shared/DecimalText.h"
#include "platform/foundation/Uuid.h"
#include "Korvane/Shared/Elapsed.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <map>
#include <unistd.h>

namespace korvane {

using Clock = std::chrono::steady_clock;

namespace {

// Scales to length 1, so that a dot product of two results is their cosine: {3, 4} has squares 25
// and becomes {0.6, 0.8}. The negated comparison also catches a NaN sum, so a zero vector or one
// holding NaN comes back unchanged instead of being divided by zero.
std::vector<double> unitLength(const std::vector<double>& vector) {
    double squares = 0.0;
    for (double value : vector) squares += value * value;
    if (!(squares > 0.0)) return vector;
    const double scale = 1.0 / std::sqrt(squares);
    std::vector<double> scaled(vector.size());
    for (std::size_t d = 0; d < vector.size(); ++d) scaled[d] = vector[d] * scale;
    return scaled;
}

std::string posixReason(int code) {
    return std::strerror(code);
}

// Replaces `path` by `bytes` through a temporary sibling, so a reader sees
// the old file or the whole new one. Gives the reason on failure.
std::optional<std::string> replaceFile(const std::string& path, const std::string& bytes) {
    const std::filesystem::path target(path);
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    // The temporary sits in the target's own folder because rename cannot replace a file across
    // filesystems. The random part of the name keeps two exports to the same path from sharing one
    // temporary, and O_EXCL refuses a name that already exists.
    const std::filesystem::path temporary =
        folder / ("." + target.filename().string() + "." + platform::foundation::Uuid::random().uuidString() + ".tmp");
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0) return posixReason(errno);
    std::size_t written = 0;
    int failure = 0;
    // One write may take fewer bytes than asked, so the loop resumes where it stopped: if 60 of
    // 100 bytes go out, the next call offers the remaining 40. An interrupted call has written
    // nothing and is simply repeated.
    while (written < bytes.size()) {
        const ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            failure = errno;
            break;
        }
        written += static_cast<std::size_t>(count);
    }
    // The data is flushed before the rename; otherwise a crash could leave the new name pointing
    // at incomplete content. The descriptor is closed even after a failure, and the first error is
    // the one that is kept.
    if (failure == 0 && ::fsync(descriptor) != 0) failure = errno;
    if (::close(descriptor) != 0 && failure == 0) failure = errno;
    if (failure == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) failure = errno;
    if (failure != 0) {
        ::unlink(temporary.c_str());
        // Uses the saved code, since the unlink above may have changed errno.
        return posixReason(failure);
    }
    // Flushing the folder makes the rename itself durable. The new file is already in place by
    // now, so a failure here is not reported.
    const int folderDescriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderDescriptor >= 0) {
        ::fsync(folderDescriptor);
        ::close(folderDescriptor);
    }
    return std::nullopt;
}

} // namespace

// Gives the indices of embeddings whose 256-value vector is wholly finite, in ascending order.
// With four embeddings and a NaN in number 2, the result is {0, 1, 3}. The rho features are not
// looked at.
std::vector<std::size_t>
OfflineDiarizerManager::selectTrainingEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings) {
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < timedEmbeddings.size(); ++i) {
        const auto& values = timedEmbeddings[i].embedding256;
        if (std::all_of(values.begin(), values.end(), [](float value) { return std::isfinite(value); })) {
            indices.push_back(i);
        }
    }
    // With no finite embedding at all, the whole set is used, so the result is empty only for
    // empty input.
    if (indices.empty()) {
        for (std::size_t i = 0; i < timedEmbeddings.size(); ++i) indices.push_back(i);
    }
    return indices;
}

// Tries three sources in turn: the centroids of an adjusted VBx output, means weighted by gamma
// over the active clusters, and plain means over the initial clusters. Row j of gamma belongs to
// training embedding j, so both must keep the same order.
std::vector<std::vector<double>>
OfflineDiarizerManager::computeCentroids(const std::vector<std::vector<double>>& trainingEmbeddings,
                                         const VBxOutput& vbxOutput, const std::vector<std::int64_t>& initialClusters) {
    if (trainingEmbeddings.empty()) return {};
    if (vbxOutput.wasAdjusted && !vbxOutput.centroids.empty()) return vbxOutput.centroids;
    const std::size_t dimension = trainingEmbeddings.front().size();
    if (!vbxOutput.gamma.empty() && !vbxOutput.pi.empty()) {
        std::vector<std::size_t> active;
        for (std::size_t k = 0; k < vbxOutput.pi.size(); ++k) {
            // Columns that fail this test get no centroid, which renumbers the clusters: if only
            // columns 0 and 2 pass, column 2 becomes centroid 1.
            if (vbxOutput.pi[k] > VBxOutput::activeClusterEpsilon) active.push_back(k);
        }
        if (!active.empty()) {
            const std::size_t rows = std::min(trainingEmbeddings.size(), vbxOutput.gamma.size());
            std::vector<std::vector<double>> centroids;
            for (std::size_t k : active) {
                std::vector<double> sum(dimension, 0.0);
                double weightSum = 0.0;
                for (std::size_t j = 0; j < rows; ++j) {
                    // A row without this column (a broken output) adds nothing.
                    const double weight = k < vbxOutput.gamma[j].size() ? vbxOutput.gamma[j][k] : 0.0;
                    // Written as a negation so that a NaN weight is skipped along with zero and
                    // negative ones.
                    if (!(weight > 0.0)) continue;
                    const std::size_t length = std::min(dimension, trainingEmbeddings[j].size());
                    for (std::size_t d = 0; d < length; ++d) sum[d] += weight * trainingEmbeddings[j][d];
                    weightSum += weight;
                }
                if (weightSum > 0.0) {
                    // The weighted mean: values 1 and 2 with weights 0.9 and 0.1 sum to 1.1, and
                    // the weight sum of 1 leaves it there.
                    for (double& value : sum) value /= weightSum;
                } else {
                    // An active column without any weight still yields a centroid, all zeros, so
                    // the count of centroids equals the count of active columns.
                    std::fill(sum.begin(), sum.end(), 0.0);
                }
                centroids.push_back(std::move(sum));
            }
            return centroids;
        }
    }
    return computeCentroidsFromClusters(trainingEmbeddings, initialClusters);
}

// Averages the rows of each label. Labels may have gaps, because the map sorts them and the
// centroids come out in that order: for labels {5, 2, 5}, centroid 0 is row 1 and centroid 1 is
// the mean of rows 0 and 2. Empty input or lists of different length give no centroids.
std::vector<std::vector<double>>
OfflineDiarizerManager::computeCentroidsFromClusters(const std::vector<std::vector<double>>& embeddings,
                                                     const std::vector<std::int64_t>& clusters) {
    if (embeddings.empty() || clusters.empty() || embeddings.size() != clusters.size()) return {};
    const std::size_t dimension = embeddings.front().size();
    std::map<std::int64_t, std::pair<std::vector<double>, std::int64_t>> sums;
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        // The zero vector and zero count are stored only when a label is first met; later rows of
        // that label add to the existing entry.
        auto& [sum, count] = sums.try_emplace(clusters[i], std::vector<double>(dimension, 0.0), 0).first->second;
        const std::size_t length = std::min(dimension, embeddings[i].size());
        for (std::size_t d = 0; d < length; ++d) sum[d] += embeddings[i][d];
        ++count;
    }
    std::vector<std::vector<double>> centroids;
    for (auto& [label, entry] : sums) {
        for (double& value : entry.first) value /= static_cast<double>(entry.second);
        centroids.push_back(std::move(entry.first));
    }
    return centroids;
}

// Puts each row under one label, so the result is a single centroid, the mean of the whole input.
std::vector<std::vector<double>>
OfflineDiarizerManager::computeFallbackCentroids(const std::vector<std::vector<double>>& from) {
    if (from.empty()) return {};
    std::vector<std::int64_t> one(from.size(), 0);
    return computeCentroidsFromClusters(from, one);
}

// Builds the cosine table with one row per embedding and one column per centroid. Both sides are
// normalized first, the centroids once for all rows, so vector length has no influence on the
// score.
std::vector<std::vector<double>>
OfflineDiarizerManager::centroidScores(const std::vector<std::vector<double>>& embeddingFeatures,
                                       const std::vector<std::vector<double>>& centroids) {
    std::vector<std::vector<double>> unitCentroids;
    unitCentroids.reserve(centroids.size());
    for (const auto& centroid : centroids) unitCentroids.push_back(unitLength(centroid));
    std::vector<std::vector<double>> scores;
    scores.reserve(embeddingFeatures.size());
    for (const auto& embedding : embeddingFeatures) {
        const std::vector<double> unit = unitLength(embedding);
        std::vector<double> row(centroids.size(), 0.0);
        for (std::size_t c = 0; c < unitCentroids.size(); ++c) {
            // Vectors of different length cannot be compared, and the score then stays at 0. The
            // cell is kept so that columns still match centroid numbers.
            if (unit.empty() || unit.size() != unitCentroids[c].size()) continue;
            double dot = 0.0;
            for (std::size_t d = 0; d < unit.size(); ++d) dot += unit[d] * unitCentroids[c][d];
            row[c] = dot;
        }
        scores.push_back(std::move(row));
    }
    return scores;
}

// Gives each embedding the centroid with the highest cosine, independently of the others. A strict
// comparison leaves ties with the lower number: scores {0.2, 0.8, 0.8} choose 1. NaN never
// compares greater, so a row made only of NaN ends up with 0.
std::vector<std::int64_t>
OfflineDiarizerManager::assignEmbeddings(const std::vector<std::vector<double>>& embeddingFeatures,
                                         const std::vector<std::vector<double>>& centroids) {
    if (embeddingFeatures.empty()) return {};
    // Without centroids the embeddings all share cluster 0, which keeps the result as long as the
    // input.
    if (centroids.empty()) return std::vector<std::int64_t>(embeddingFeatures.size(), 0);
    std::vector<std::int64_t> assignments;
    for (const auto& row : centroidScores(embeddingFeatures, centroids)) {
        // Cosines can be negative, so the search starts below any of them: {-0.4, -0.1} must
        // choose 1, which a start at 0 would miss.
        double best = -std::numeric_limits<double>::infinity();
        std::int64_t chosen = 0;
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (row[c] > best) {
                best = row[c];
                chosen = static_cast<std::int64_t>(c);
            }
        }
        assignments.push_back(chosen);
    }
    return assignments;
}

// Lays the flat assignments out as a table of chunk by local speaker, where -2 marks a cell that
// no embedding filled. An embedding of chunk 3 and speaker 1 assigned to cluster 0 sets
// table[3][1] to 0. If two embeddings name the same cell, the later one wins.
std::vector<std::vector<std::int64_t>>
OfflineDiarizerManager::buildChunkAssignments(const SegmentationOutput& segmentation,
                                              const std::vector<TimedEmbedding>& timedEmbeddings,
                                              const std::vector<std::int64_t>& assignments, std::int64_t clusterCount) {
    // Negative sizes are clamped before the cast, which would otherwise turn them into huge
    // unsigned numbers.
    std::vector<std::vector<std::int64_t>> table(
        static_cast<std::size_t>(std::max<std::int64_t>(0, segmentation.numChunks)),
        std::vector<std::int64_t>(static_cast<std::size_t>(std::max<std::int64_t>(0, segmentation.numSpeakers)), -2));
    for (std::size_t i = 0; i < timedEmbeddings.size() && i < assignments.size(); ++i) {
        const TimedEmbedding& embedding = timedEmbeddings[i];
        // The sign is tested before the cast for the same reason; an embedding outside the table
        // is skipped.
        if (embedding.chunkIndex < 0 || static_cast<std::size_t>(embedding.chunkIndex) >= table.size()) continue;
        auto& row = table[static_cast<std::size_t>(embedding.chunkIndex)];
        if (embedding.speakerIndex < 0 || static_cast<std::size_t>(embedding.speakerIndex) >= row.size()) continue;
        // A label without a matching centroid leaves its cell at -2, so a cluster number in the
        // table is a usable index into the centroids.
        if (assignments[i] < 0 || assignments[i] >= clusterCount) continue;
        row[static_cast<std::size_t>(embedding.speakerIndex)] = assignments[i];
    }
    return table;
}

// Pairs embeddings with assignments by index, so lists of different length give an empty result
// and a warning instead of mismatched speakers.
std::vector<ChunkEmbedding>
OfflineDiarizerManager::buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings,
                                                   const std::vector<std::int64_t>& assignments,
                                                   const AppLogger& logger) {
    if (timedEmbeddings.size() != assignments.size()) {
        logger.warning("buildPublicChunkEmbeddings: timedEmbeddings.count (" + std::to_string(timedEmbeddings.size()) +
                       ") != assignments.count (" + std::to_string(assignments.size()) +
                       "); chunkEmbeddings will be empty");
        return {};
    }
    std::vector<ChunkEmbedding> chunks;
    chunks.reserve(timedEmbeddings.size());
    for (std::size_t i = 0; i < timedEmbeddings.size(); ++i) {
        const TimedEmbedding& embedding = timedEmbeddings[i];
        // Public labels count from one: cluster 0 becomes "S1".
        chunks.push_back({"S" + std::to_string(assignments[i] + 1), embedding.chunkIndex, embedding.speakerIndex,
                          embedding.startTime, embedding.endTime, embedding.embedding256, embedding.rho128});
    }
    return chunks;
}

// Writes one record per embedding in input order. The ordered JSON type keeps the keys in the
// order they are set below, where the plain type would sort them.
std::string OfflineDiarizerManager::exportText(const std::vector<TimedEmbedding>& embeddings,
                                               const std::vector<std::int64_t>& assignments) {
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        const TimedEmbedding& embedding = embeddings[i];
        nlohmann::ordered_json record;
        record["chunkIndex"] = embedding.chunkIndex;
        record["speakerIndex"] = embedding.speakerIndex;
        record["startFrame"] = embedding.startFrame;
        record["endFrame"] = embedding.endFrame;
        record["startTime"] = embedding.startTime;
        record["endTime"] = embedding.endTime;
        // Floats widen exactly, so each number reads back to the same float;
        // a number that is not finite is written as null.
        record["embedding256"] = embedding.embedding256;
        record["rho128"] = embedding.rho128;
        // An embedding beyond the end of the assignments is still exported, with cluster -1.
        record["cluster"] = i < assignments.size() ? assignments[i] : std::int64_t{-1};
        records.push_back(std::move(record));
    }
    return records.dump();
}

// Failures arrive in two ways, as an exception while the text is built and as a returned reason
// while the file is written; both end in an error log.
void OfflineDiarizerManager::exportEmbeddings(const std::vector<TimedEmbedding>& embeddings,
                                              const std::vector<std::int64_t>& assignments,
                                              const std::string& path) const {
    std::string text;
    try {
        text = exportText(embeddings, assignments);
    } catch (const std::exception& error) {
        logger_.error("Failed to export embeddings to " + path + ": " + error.what());
        return;
    }
    // The export is an extra: losing it must not lose the diarization.
    if (const std::optional<std::string> reason = replaceFile(path, text)) {
        logger_.error("Failed to export embeddings to " + path + ": " + *reason);
        return;
    }
    logger_.info("Exported " + std::to_string(embeddings.size()) + " embeddings to " + path);
}

// Needs an installed model set and at least one embedding, and throws before any clustering if
// either is missing. It changes no member.
DiarizationResult OfflineDiarizerManager::cluster(const PreparedDiarization& prepared) const {
    if (!models_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    // This clock covers the whole call, while clusteringStart below covers only the clustering
    // part; the difference feeds the post-processing time.
    const Clock::time_point stageStart = Clock::now();
    const OfflineDiarizerModels& models = *models_;
    const PLDATransform transform(models.pldaRhoModel, models.pldaPsi);

    const std::vector<TimedEmbedding>& timed = prepared.timedEmbeddings;
    if (timed.empty()) throw OfflineDiarizationError::noSpeechDetected();

    // Both lists get one entry per timed embedding, in the same order. The widened 256-value
    // features serve the initial clustering, centroids and assignment; the rho features serve the
    // VBx refinement.
    std::vector<std::vector<double>> features;
    std::vector<std::vector<double>> rhoFeatures;
    features.reserve(timed.size());
    rhoFeatures.reserve(timed.size());
    for (const TimedEmbedding& embedding : timed) {
        features.emplace_back(embedding.embedding256.begin(), embedding.embedding256.end());
        rhoFeatures.push_back(embedding.rho128);
    }

    const Clock::time_point clusteringStart = Clock::now();
    const std::vector<std::size_t> training = selectTrainingEmbeddings(timed);
    logger_.debug("Clustering will use " + std::to_string(training.size()) + "/" + std::to_string(timed.size()) +
                  " embeddings (NaN filtered)");
    // Both training lists are filled from the same indices, so row n of one and row n of the other
    // describe the same embedding even after filtering.
    std::vector<std::vector<double>> trainingEmbeddings;
    std::vector<std::vector<double>> trainingRho;
    for (std::size_t index : training) {
        trainingEmbeddings.push_back(features[index]);
        trainingRho.push_back(rhoFeatures[index]);
    }

    std::vector<std::int64_t> initialClusters;
    if (trainingEmbeddings.size() >= 2) {
        initialClusters =
            AHCClustering(AppLogger("OfflineAHC")).cluster(trainingEmbeddings, config_.clustering.threshold);
    } else if (trainingEmbeddings.size() == 1) {
        // A single embedding has nothing to merge with and forms cluster 0 directly.
        initialClusters = {0};
    }

    VBxOutput vbxOutput;
    if (!trainingRho.empty() && !initialClusters.empty()) {
        const auto& bounds = config_.clustering;
        std::optional<SpeakerCountConstraints> constraints;
        // The bounds are resolved against the number of training embeddings, not of all timed
        // ones. Without any bound set, the constraints stay empty.
        if (bounds.numSpeakers || bounds.minSpeakers || bounds.maxSpeakers) {
            constraints = SpeakerCountConstraints::resolve(static_cast<std::int64_t>(trainingEmbeddings.size()),
                                                           bounds.numSpeakers, bounds.minSpeakers, bounds.maxSpeakers);
        }
        const VBxClustering vbx(config_, transform.phiParameters(), AppLogger("OfflineVBx"));
        // Refinement starts from the initial labels and works on rho features, while the
        // constraints are applied with the 256-value embeddings, the space in which the centroids
        // are later compared.
        vbxOutput =
            VBxClustering::applyConstraints(vbx.refine(trainingRho, initialClusters), trainingEmbeddings, constraints);
    }

    std::vector<std::vector<double>> centroids = computeCentroids(trainingEmbeddings, vbxOutput, initialClusters);
    if (centroids.empty()) centroids = computeFallbackCentroids(features);

    std::vector<std::int64_t> assignments;
    // The constrained assignment sees the whole score table together with each embedding's chunk,
    // whereas assignEmbeddings decides row by row. It is used only with at least two centroids and
    // when the constraints did not adjust the output.
    if (config_.clustering.constrainedAssignment && !vbxOutput.wasAdjusted && centroids.size() >= 2) {
        std::vector<std::int64_t> chunkIndices;
        chunkIndices.reserve(timed.size());
        for (const TimedEmbedding& embedding : timed) chunkIndices.push_back(embedding.chunkIndex);
        assignments = ConstrainedClusterAssignment::assign(centroidScores(features, centroids), chunkIndices);
    } else {
        assignments = assignEmbeddings(features, centroids);
    }
    const std::int64_t clusterCount = static_cast<std::int64_t>(centroids.size());
    const auto chunkAssignments = buildChunkAssignments(prepared.segmentation, timed, assignments, clusterCount);
    // Taken here, so that logging, reconstruction and export count as post-processing and not as
    // clustering.
    const double clusteringSeconds = secondsSince(clusteringStart);

    if (assignments.empty()) {
        logger_.debug("Clustering completed in " + decimalText(clusteringSeconds) + "s with no assignments");
    } else {
        std::map<std::int64_t, std::int64_t> histogram;
        for (std::int64_t assignment : assignments) ++histogram[assignment];
        std::string entries;
        for (const auto& [cluster, count] : histogram) {
            if (!entries.empty()) entries += ", ";
            entries += std::to_string(cluster) + ": " + std::to_string(count);
        }
        logger_.debug("Clustering completed in " + decimalText(clusteringSeconds) + "s with " +
                      std::to_string(centroids.size()) + " centroids (assignment histogram: [" + entries + "])");
    }

    // Stays an empty function when re-embedding is off or there are no centroids.
    OfflineReconstruction::SpanEmbedder spanEmbedder;
    if (config_.zeroVoteReembed.enabled && !centroids.empty()) {
        // Built once here and shared by every re-embedding of this run.
        std::shared_ptr<const OfflineEmbeddingExtractor> extractor;
        if (models.fbankModel && models.embeddingModel) {
            try {
                extractor = std::make_shared<const OfflineEmbeddingExtractor>(models.fbankModel, models.embeddingModel,
                                                                              transform, config_);
            } catch (const std::exception&) {
                // A failed construction is not fatal: the embedder below then answers with no
                // embedding for each span.
                extractor.reset();
            }
        }
        std::shared_ptr<const AudioSampleSource> source = prepared.audioSource;
        // Captures both shared pointers by value, so the extractor and the audio live as long as
        // the function does. A span that cannot be embedded gives nullopt instead of ending the
        // run.
        spanEmbedder = [extractor, source](double startSeconds,
                                           double endSeconds) -> std::optional<std::vector<float>> {
            if (!extractor || !source) return std::nullopt;
            try {
                return extractor->embedSpan(*source, startSeconds, endSeconds);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        };
    }

    const OfflineReconstruction reconstruction(config_, AppLogger("OfflineReconstruction"));
    std::vector<TimedSpeakerSegment> segments =
        reconstruction.buildSegments(prepared.segmentation, chunkAssignments, centroids, spanEmbedder);
    // Built from the segments, so it must come before they are moved into the result.
    auto speakerDatabase = reconstruction.buildSpeakerDatabase(segments);

    if (config_.exportSettings.embeddingsPath) {
        exportEmbeddings(timed, assignments, *config_.exportSettings.embeddingsPath);
    }

    DiarizationResult result;
    if (config_.exposeChunkEmbeddings) result.chunkEmbeddings = buildPublicChunkEmbeddings(timed, assignments, logger_);

    const double stageSeconds = secondsSince(stageStart);
    // What remains of the wall time after the measured stages: 10 s of preparation and 3 s here,
    // less 6, 3 and 1, leave 3 s. Segmentation and extraction overlap, so their sum can exceed the
    // preparation time: with 6 and 8 the remainder is -2, which is raised to 0.
    double postProcessing = prepared.prepareWallSeconds + stageSeconds - prepared.segmentationSeconds -
                            prepared.embeddingExtractionSeconds - clusteringSeconds;
    if (!(postProcessing >= 0.0)) postProcessing = 0.0;
    result.segments = std::move(segments);
    result.speakerDatabase = std::move(speakerDatabase);
    result.timings =
        PipelineTimings(models.compilationDuration, prepared.audioLoadingSeconds, prepared.segmentationSeconds,
                        prepared.embeddingExtractionSeconds, clusteringSeconds, postProcessing);
    return result;
}

} // namespace korvane
