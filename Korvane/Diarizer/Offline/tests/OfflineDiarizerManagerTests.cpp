/*
 * Drives the offline diarization manager from its clustering stage up to whole runs on audio.
 * Hand-built segmentations and embeddings go straight into cluster(), which needs an initialised
 * model set but runs no model. The tests of loading inject a loader that counts calls and fails on
 * request, and the run tests write small models into a temporary directory and pass audio through
 * both workers. Cluster numbers start at 0 while speaker ids start at S1. Checks on log text skip
 * the rest of a test where no private journal is available.
 */
#include "Korvane/Diarizer/Offline/Core/OfflineDiarizerManager.h"

#include "Korvane/Audio/ArrayAudioSampleSource.h"
#include "Korvane/Audio/AudioWAV.h"
#include "Korvane/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "Korvane/Diarizer/Offline/Core/OfflineSpanEmbedder.h"
#include "Korvane/tests/DiarizerLogCapture.h"
#include "OfflineEmbeddingStandIns.h"
#include "OfflineSegmentationStandIn.h"
#include "OfflineVoiceStandIns.h"
#include "PldaRhoStandIn.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLModel;
using platform::testing::TemporaryDirectory;
using testing::contains;
using Labels = std::vector<std::int64_t>;

constexpr float nanf = std::numeric_limits<float>::quiet_NaN();

// For messages that end in a varying part, such as a duration or an error text.
bool containsPrefix(const std::vector<std::string>& messages, const std::string& prefix) {
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& message) { return message.rfind(prefix, 0) == 0; });
}

// A model set without models: enough for the clustering stage, which only
// reads the psi vector and the compilation time.
OfflineDiarizerModels psiOnly(double compilationDuration = 1.5) {
    OfflineDiarizerModels models;
    // One value for each of the 128 components of rho128.
    models.pldaPsi = std::vector<double>(128, 1.0);
    models.compilationDuration = compilationDuration;
    return models;
}

// Two voices, each a direction of the embedding and PLDA spaces; `blend`
// tilts a voice a little towards the other.
TimedEmbedding voice(int which, std::int64_t chunk, std::int64_t speaker, double offset, float blend = 0.0f) {
    // `which` must be 0 or 1, because 1 - which is used as an index for the other voice.
    TimedEmbedding embedding;
    embedding.chunkIndex = chunk;
    embedding.speakerIndex = speaker;
    embedding.startFrame = 0;
    embedding.endFrame = 9;
    embedding.startTime = offset;
    embedding.endTime = offset + 5.0;
    embedding.embedding256.assign(256, 0.0f);
    embedding.embedding256[static_cast<std::size_t>(which)] = 1.0f;
    embedding.embedding256[static_cast<std::size_t>(1 - which)] = blend;
    // A small component of its own for each window keeps two embeddings of the same voice from
    // being identical, without moving them noticeably away from each other.
    embedding.embedding256[10 + static_cast<std::size_t>(chunk)] = 0.01f;
    embedding.rho128.assign(128, 0.0);
    embedding.rho128[static_cast<std::size_t>(which)] = 20.0;
    embedding.rho128[static_cast<std::size_t>(1 - which)] = 20.0 * blend;
    embedding.rho128[10 + static_cast<std::size_t>(chunk)] = 0.2;
    return embedding;
}

// Two 10 s windows of 20 frames: voice 0 then voice 1 in the first, voice 1
// then voice 0 in the second, as local speakers 0 and 1.
PreparedDiarization twoVoices() {
    PreparedDiarization prepared;
    SegmentationOutput& segmentation = prepared.segmentation;
    segmentation.numChunks = 2;
    segmentation.numFrames = 20;
    segmentation.numSpeakers = 3;
    segmentation.chunkOffsets = {0.0, 10.0};
    segmentation.frameDuration = 0.5;
    // Indexed by window, frame and local speaker. The third local speaker stays at zero in every
    // frame, so it never talks.
    segmentation.speakerWeights.assign(2, std::vector<std::vector<float>>(20, {0, 0, 0}));
    for (std::size_t window = 0; window < 2; ++window) {
        for (std::size_t f = 0; f < 20; ++f) segmentation.speakerWeights[window][f][f < 10 ? 0 : 1] = 1.0f;
    }
    segmentation.logProbs = segmentation.speakerWeights;
    // The arguments are voice, window, local speaker and start time. The local numbers swap
    // between the windows, so a correct result has to link local speaker 1 of the first window
    // with local speaker 0 of the second.
    prepared.timedEmbeddings = {voice(0, 0, 0, 0.0), voice(1, 0, 1, 5.0), voice(1, 1, 0, 10.0), voice(0, 1, 1, 15.0)};
    // 20 s of silence at 16,000 samples per second, as long as the two windows together.
    prepared.audioSource = std::make_shared<ArrayAudioSampleSource>(std::vector<float>(320000, 0.0f));
    return prepared;
}

std::vector<std::string> described(const std::vector<TimedSpeakerSegment>& segments) {
    std::vector<std::string> texts;
    for (const auto& segment : segments) {
        char text[96];
        // One decimal is enough for the half-second frames and keeps the comparison free of
        // rounding noise; a segment reads like "S1 0.0-5.0".
        std::snprintf(text, sizeof text, "%s %.1f-%.1f", segment.speakerId.c_str(), segment.startTimeSeconds,
                      segment.endTimeSeconds);
        texts.emplace_back(text);
    }
    return texts;
}

OfflineDiarizerManager ready(OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig()) {
    OfflineDiarizerManager manager(std::move(config));
    // cluster() refuses to run without a model set, so this has to happen before the manager is
    // handed out.
    manager.initialize(psiOnly());
    return manager;
}

std::string errorText(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    // Returning a text instead of failing here lets the caller's comparison show what was expected
    // when nothing was thrown.
    return "no error";
}

TEST(OfflineClusteringStageTest, TwoVoicesBecomeTwoSpeakersOverTheWindows) {
    OfflineDiarizerManager manager = ready();
    const DiarizationResult result = manager.cluster(twoVoices());
    // Voice 1 ends the first window (5 to 10 s) and starts the second (10 to 15 s), and the two
    // stretches must come out as one segment across the window border.
    EXPECT_EQ(described(result.segments), (std::vector<std::string>{"S1 0.0-5.0", "S2 5.0-15.0", "S1 15.0-20.0"}));
    ASSERT_TRUE(result.speakerDatabase);
    EXPECT_EQ(result.speakerDatabase->size(), 2u);
    EXPECT_GT(result.speakerDatabase->at("S1")[0], 0.9f);
    EXPECT_GT(result.speakerDatabase->at("S2")[1], 0.9f);
    // The embeddings of single windows are left out unless the configuration asks for them.
    EXPECT_FALSE(result.chunkEmbeddings);
}

TEST(OfflineClusteringStageTest, RefusesAMissingModelSetOrNoEmbeddings) {
    // Never initialised, so the missing models are reported before the input is looked at.
    OfflineDiarizerManager fresh;
    EXPECT_EQ(errorText([&] { fresh.cluster(twoVoices()); }), "Model not loaded: offline-diarizer");
    PreparedDiarization silent = twoVoices();
    silent.timedEmbeddings.clear();
    EXPECT_EQ(errorText([&] { ready().cluster(silent); }), "No speech detected in audio");
}

TEST(OfflineClusteringStageTest, OneEmbeddingAndEmbeddingsThatAreNotANumber) {
    PreparedDiarization one = twoVoices();
    one.timedEmbeddings = {voice(0, 0, 0, 0.0)};
    const auto single = ready().cluster(one);
    // The unassigned speakers count as speakers without votes, so the one
    // cluster takes their frames too.
    EXPECT_EQ(described(single.segments), (std::vector<std::string>{"S1 0.0-20.0"}));

    // A NaN embedding stays out of training, yet is assigned (to cluster 0).
    PreparedDiarization mixed = twoVoices();
    // A single bad component is enough to keep the whole embedding out of training.
    mixed.timedEmbeddings[1].embedding256[3] = nanf;
    OfflineDiarizerConfig exposed = OfflineDiarizerConfig::defaultConfig();
    exposed.exposeChunkEmbeddings = true;
    const auto withNaN = ready(exposed).cluster(mixed);
    ASSERT_TRUE(withNaN.chunkEmbeddings);
    // The list keeps one entry per input embedding, including the one that was filtered out.
    ASSERT_EQ(withNaN.chunkEmbeddings->size(), 4u);
    // This embedding belongs to voice 1, but without usable similarities it falls to the first
    // cluster.
    EXPECT_EQ((*withNaN.chunkEmbeddings)[1].speakerId, "S1");

    PreparedDiarization allNaN = twoVoices();
    // When every embedding has a NaN, none is filtered and training goes on with all of them,
    // hence 3/3 below rather than 0/3.
    allNaN.timedEmbeddings.resize(3);
    for (auto& embedding : allNaN.timedEmbeddings) embedding.embedding256[5] = nanf;
    const auto messages = testing::loggedMessages([&] {
        ready().cluster(allNaN);
        ready().cluster(mixed);
    });
    if (!messages) GTEST_SKIP() << "no private journal here";
    EXPECT_TRUE(contains(*messages, "Clustering will use 3/3 embeddings (NaN filtered)"));
    EXPECT_TRUE(contains(*messages, "Clustering will use 3/4 embeddings (NaN filtered)"));
}

TEST(OfflineClusteringStageTest, AWindowWithMoreSpeakersThanClustersLeavesOneUnassigned) {
    TemporaryDirectory tmp;
    PreparedDiarization crowded = twoVoices();
    // A third local speaker in window 0, close to voice 0 but turned away
    // from it: the two clusters go to speakers 0 and 1.
    crowded.timedEmbeddings.push_back(voice(0, 0, 2, 0.0, -0.3f));
    // Constrained assignment is left at its default here, which the -2 for the fifth embedding
    // depends on; the end of the test switches it off.
    OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig();
    config.exposeChunkEmbeddings = true;
    config.exportSettings.embeddingsPath = (tmp.path() / "embeddings.json").string();
    const auto result = ready(config).cluster(crowded);
    ASSERT_TRUE(result.chunkEmbeddings);
    std::vector<std::string> ids;
    for (const auto& chunk : *result.chunkEmbeddings) ids.push_back(chunk.speakerId);
    // The entries follow the order of the input, so the added speaker is last. The id is the
    // cluster plus one, which turns the unassigned -2 into S-1.
    EXPECT_EQ(ids, (std::vector<std::string>{"S1", "S2", "S2", "S1", "S-1"}));

    const auto exported = nlohmann::json::parse(std::ifstream(tmp.path() / "embeddings.json"));
    Labels clusters;
    for (const auto& record : exported) clusters.push_back(record["cluster"].get<std::int64_t>());
    // The export holds the raw cluster numbers, so here the unassigned speaker is still -2.
    EXPECT_EQ(clusters, (Labels{0, 1, 1, 0, -2}));

    // Rows are windows and columns local speakers. Window 1 has no embedding for its third
    // speaker, and such a gap reads -2 just like an embedding that got no cluster.
    EXPECT_EQ(OfflineDiarizerManager::buildChunkAssignments(crowded.segmentation, crowded.timedEmbeddings,
                                                            {0, 1, 1, 0, -2}, 2),
              (std::vector<Labels>{{0, 1, -2}, {1, 0, -2}}));
    // Plain assignment lets the window's two voice-0 speakers share cluster 0.
    config.clustering.constrainedAssignment = false;
    const auto plain = ready(config).cluster(crowded);
    EXPECT_EQ(plain.chunkEmbeddings->back().speakerId, "S1");
}

TEST(OfflineClusteringStageTest, CountsForcedByTheBoundsUsePlainAssignment) {
    // Three voices in both windows; at most two speakers are allowed, so
    // k-means merges two of them and every speaker keeps a cluster.
    PreparedDiarization three = twoVoices();
    three.timedEmbeddings.clear();
    for (std::int64_t window = 0; window < 2; ++window) {
        for (std::int64_t speaker = 0; speaker < 3; ++speaker) {
            // The helper only fills in the indices and times. Both vectors are replaced below,
            // since it knows two voices and this test needs three at right angles.
            TimedEmbedding embedding = voice(0, window, speaker, 10.0 * window);
            embedding.embedding256.assign(256, 0.0f);
            embedding.embedding256[static_cast<std::size_t>(speaker)] = 1.0f;
            embedding.rho128.assign(128, 0.0);
            embedding.rho128[static_cast<std::size_t>(speaker)] = 20.0;
            three.timedEmbeddings.push_back(embedding);
        }
    }
    OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig();
    config.exposeChunkEmbeddings = true;
    // Without bounds the three voices stay three speakers, which shows that the later merge comes
    // from the limit.
    const auto free = ready(config).cluster(three);
    std::set<std::string> freeIds;
    for (const auto& chunk : *free.chunkEmbeddings) freeIds.insert(chunk.speakerId);
    EXPECT_EQ(freeIds, (std::set<std::string>{"S1", "S2", "S3"}));

    config.clustering.maxSpeakers = 2;
    const auto bounded = ready(config).cluster(three);
    std::set<std::string> boundedIds;
    for (const auto& chunk : *bounded.chunkEmbeddings) boundedIds.insert(chunk.speakerId);
    // Had the speakers of one window been forced into distinct clusters, one of three would have
    // found none and S-1 would appear in this set.
    EXPECT_EQ(boundedIds, (std::set<std::string>{"S1", "S2"}));
}

TEST(OfflineClusteringStageTest, ChunkEmbeddingsOnlyOnRequestAndTimingsNeverNegative) {
    OfflineDiarizerConfig exposed = OfflineDiarizerConfig::defaultConfig();
    exposed.exposeChunkEmbeddings = true;
    OfflineDiarizerManager manager = ready(exposed);
    PreparedDiarization prepared = twoVoices();
    // The two stages add up to 9 s while the wall time is 6 s, as happens when they overlap.
    prepared.segmentationSeconds = 5.0;
    prepared.embeddingExtractionSeconds = 4.0;
    prepared.prepareWallSeconds = 6.0;
    prepared.audioLoadingSeconds = 0.25;
    // The second round shows that cluster() can be repeated on the same input and that timings do
    // not add up from run to run.
    for (int run = 0; run < 2; ++run) {
        const auto result = manager.cluster(prepared);
        ASSERT_TRUE(result.chunkEmbeddings);
        const auto& chunks = *result.chunkEmbeddings;
        ASSERT_EQ(chunks.size(), 4u);
        EXPECT_EQ(chunks[0].speakerId, "S1");
        EXPECT_EQ(chunks[1].speakerId, "S2");
        // The vectors are passed on unchanged, without normalising.
        EXPECT_EQ(chunks[1].embedding256, prepared.timedEmbeddings[1].embedding256);
        EXPECT_EQ(chunks[1].rho128, prepared.timedEmbeddings[1].rho128);
        EXPECT_EQ(chunks[3].startTimeSeconds, 15.0);
        ASSERT_TRUE(result.timings);
        const PipelineTimings& timings = *result.timings;
        EXPECT_EQ(timings.modelCompilationSeconds(), 1.5);
        EXPECT_EQ(timings.audioLoadingSeconds(), 0.25);
        EXPECT_EQ(timings.postProcessingSeconds(), 0.0);
        EXPECT_GE(timings.speakerClusteringSeconds(), 0.0);
        // The total counts the stages one by one, at least 10.75 s here, and not the shorter wall
        // time.
        EXPECT_GE(timings.totalProcessingSeconds(), 1.5 + 0.25 + 5.0 + 4.0);
    }
    // Four embeddings with only two assignments cannot be paired, so the result is empty rather
    // than cut to the shorter length.
    EXPECT_EQ(OfflineDiarizerManager::buildPublicChunkEmbeddings(prepared.timedEmbeddings, {0, 1},
                                                                 AppLogger("OfflineDiarizer")),
              std::vector<ChunkEmbedding>{});
}

TEST(OfflineClusteringStageTest, CentroidsAndScoresFollowTheCascade) {
    const std::vector<std::vector<double>> training = {{1.0, 0.0}, {0.0, 2.0}, {3.0, 0.0}};
    VBxOutput vbx;
    // Rows are embeddings and columns clusters. Cluster 0 has the weights 1, 0 and 0.5, so its
    // first component is (1 * 1 + 0.5 * 3) / 1.5 = 2.5 / 1.5. Cluster 1 has 0, 1 and 0.5, giving
    // 1.5 / 1.5 = 1 and 2 / 1.5 = 4 / 3.
    vbx.gamma = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.5, 0.5, 0.0}};
    vbx.pi = {0.5, 0.5, 1e-9};
    // The weak third cluster gives no centroid; the others are weighted means.
    EXPECT_EQ(OfflineDiarizerManager::computeCentroids(training, vbx, {0, 1, 0}),
              (std::vector<std::vector<double>>{{2.5 / 1.5, 0.0}, {1.0, 4.0 / 3.0}}));
    // An active cluster without responsibilities is a zero vector.
    vbx.pi = {0.4, 0.3, 0.3};
    // The third cluster now has enough weight to be kept, but its column in gamma sums to 0; it
    // gets zeros in place of a division by zero and holds its index.
    EXPECT_EQ(OfflineDiarizerManager::computeCentroids(training, vbx, {0, 1, 0})[2], (std::vector<double>{0.0, 0.0}));
    // Without VBx: the means of the warm-start clusters.
    EXPECT_EQ(OfflineDiarizerManager::computeCentroids(training, VBxOutput{}, {4, 2, 4}),
              (std::vector<std::vector<double>>{{0.0, 2.0}, {2.0, 0.0}}));
    // One label for three embeddings does not match, and no centroid is returned.
    EXPECT_TRUE(OfflineDiarizerManager::computeCentroids(training, VBxOutput{}, {0}).empty());
    // The fallback is a single centroid, the plain mean of all rows: 4 / 3 and 2 / 3.
    EXPECT_EQ(OfflineDiarizerManager::computeFallbackCentroids(training),
              (std::vector<std::vector<double>>{{4.0 / 3.0, 2.0 / 3.0}}));

    const auto scores =
        OfflineDiarizerManager::centroidScores({{3.0, 4.0}, {0.0, 0.0}, {1.0}}, {{1.0, 0.0}, {0.0, 5.0}});
    ASSERT_EQ(scores.size(), 3u);
    // {3, 4} has length 5, so its cosine with the first axis is 3 / 5 and with the second 4 / 5;
    // the centroid's own length of 5 has no influence.
    EXPECT_NEAR(scores[0][0], 0.6, 1e-15);
    EXPECT_NEAR(scores[0][1], 0.8, 1e-15);
    // A zero vector and one of another length both score 0 everywhere, so no NaN reaches the
    // assignment.
    EXPECT_EQ(scores[1], (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(scores[2], (std::vector<double>{0.0, 0.0}));
    // The zero vector scores the same for both centroids and takes the lower index.
    EXPECT_EQ(OfflineDiarizerManager::assignEmbeddings({{3.0, 4.0}, {1.0, 0.0}, {0.0, 0.0}}, {{1.0, 0.0}, {0.0, 5.0}}),
              (Labels{1, 0, 0}));
    // Without centroids there is nothing to compare, and the label is still 0.
    EXPECT_EQ(OfflineDiarizerManager::assignEmbeddings({{1.0}}, {}), (Labels{0}));
}

TEST(OfflineEmbeddingExportTest, WritesNineKeysInOrderWithNullForNumbersThatAreNotFinite) {
    TimedEmbedding embedding;
    embedding.chunkIndex = 4;
    embedding.speakerIndex = 1;
    embedding.startFrame = 2;
    embedding.endFrame = 9;
    embedding.frameWeights = {1.0f, 0.5f};
    embedding.startTime = 8.5;
    embedding.endTime = 9.25;
    embedding.embedding256 = {0.1f, nanf};
    embedding.rho128 = {-2.5, std::numeric_limits<double>::infinity()};
    // Two embeddings with one cluster number: the second record is still written and gets -1.
    const std::string text = OfflineDiarizerManager::exportText({embedding, embedding}, {3});
    // Compared as text because parsing would lose the order of the keys. The frame weights set
    // above are not part of a record, and NaN and infinity become null, as JSON has no way to
    // write them.
    EXPECT_EQ(text, "[{\"chunkIndex\":4,\"speakerIndex\":1,\"startFrame\":2,\"endFrame\":9,\"startTime\":8.5,"
                    "\"endTime\":9.25,\"embedding256\":[0.10000000149011612,null],\"rho128\":[-2.5,null],"
                    "\"cluster\":3},"
                    "{\"chunkIndex\":4,\"speakerIndex\":1,\"startFrame\":2,\"endFrame\":9,\"startTime\":8.5,"
                    "\"endTime\":9.25,\"embedding256\":[0.10000000149011612,null],\"rho128\":[-2.5,null],"
                    "\"cluster\":-1}]");
    // The long decimal is the float 0.1 widened to double, and narrowing it again gives back the
    // same float.
    EXPECT_EQ(static_cast<float>(0.10000000149011612), 0.1f);
    EXPECT_EQ(OfflineDiarizerManager::exportText({}, {}), "[]");
}

TEST(OfflineEmbeddingExportTest, AFailedExportIsLoggedAndTheDiarizationStillReturned) {
    TemporaryDirectory tmp;
    const std::string missing = (tmp.path() / "no-such-folder" / "embeddings.json").string();
    OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig();
    config.exportSettings.embeddingsPath = missing;
    // The same three segments as without an export, so the failed write costs only the file.
    EXPECT_EQ(ready(config).cluster(twoVoices()).segments.size(), 3u);

    // An existing file is replaced whole, with no temporary file left.
    const fs::path existing = tmp.path() / "embeddings.json";
    // Much longer than the export, so any old bytes left behind the new text would make the parse
    // below fail.
    std::ofstream(existing) << std::string(100000, 'x');
    config.exportSettings.embeddingsPath = existing.string();
    ready(config).cluster(twoVoices());
    EXPECT_EQ(nlohmann::json::parse(std::ifstream(existing)).size(), 4u);
    // Counts the entries of the directory: only the export itself may be there.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);

    const auto messages = testing::loggedMessages([&] {
        OfflineDiarizerConfig failing = config;
        failing.exportSettings.embeddingsPath = missing;
        ready(failing).cluster(twoVoices());
        ready(config).cluster(twoVoices());
    });
    if (!messages) GTEST_SKIP() << "no private journal here";
    EXPECT_TRUE(contains(*messages, "Failed to export embeddings to " + missing + ": No such file or directory"));
    EXPECT_TRUE(contains(*messages, "Exported 4 embeddings to " + existing.string()));
}

// Counts loads and answers from a script: an error text throws, else the
// model set is returned.
struct ScriptedLoader {
    // Indexed by call number. A null entry, or a call past the end of the list, succeeds.
    std::vector<std::optional<std::string>> failures;
    // A compilation time unlike the default of psiOnly() shows that these models came through the
    // loader.
    OfflineDiarizerModels models = psiOnly(2.5);
    // Shared, because the loader below keeps a copy of the whole struct; through the pointer the
    // test still sees the calls that copy records.
    std::shared_ptr<std::vector<fs::path>> folders = std::make_shared<std::vector<fs::path>>();

    OfflineDiarizerManager::ModelLoader loader() const {
        return [script = *this](const fs::path& folder, const auto&) {
            // Taken before the folder is added, so the first call has number 0.
            const std::size_t call = script.folders->size();
            script.folders->push_back(folder);
            if (call < script.failures.size() && script.failures[call]) {
                throw OfflineDiarizationError::modelNotLoaded(*script.failures[call]);
            }
            return script.models;
        };
    }
};

TEST(OfflineDiarizerModelsPreparationTest, LoadsOnceAndFallsBackOnce) {
    TemporaryDirectory tmp;
    ScriptedLoader once;
    OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig(), once.loader());
    manager.prepareModels(tmp.path());
    // The models are already there, so the second call must not reach the loader.
    manager.prepareModels(tmp.path());
    EXPECT_EQ(once.folders->size(), 1u);
    EXPECT_TRUE(manager.models());
    EXPECT_TRUE(manager.spanEmbedder());

    // Only the first call fails. The fallback makes exactly one more, and its model set is the one
    // kept.
    ScriptedLoader fallback{{std::string("segmentation")}};
    OfflineDiarizerManager recovering(OfflineDiarizerConfig::defaultConfig(), fallback.loader());
    recovering.prepareModels(tmp.path());
    EXPECT_EQ(fallback.folders->size(), 2u);
    EXPECT_EQ(recovering.models()->compilationDuration, 2.5);

    ScriptedLoader hopeless{{std::string("first"), std::string("second")}};
    OfflineDiarizerManager failing(OfflineDiarizerConfig::defaultConfig(), hopeless.loader());
    // When both attempts fail, the caller sees the error of the second one.
    EXPECT_EQ(errorText([&] { failing.prepareModels(tmp.path()); }), "Model not loaded: second");
    // A failed preparation leaves no half-set state behind.
    EXPECT_FALSE(failing.models());

    const auto messages = testing::loggedMessages([&] {
        ScriptedLoader again{{std::string("segmentation")}};
        OfflineDiarizerManager logged(OfflineDiarizerConfig::defaultConfig(), again.loader());
        logged.prepareModels(tmp.path());
        logged.prepareModels(tmp.path());
    });
    if (!messages) GTEST_SKIP() << "no private journal here";
    EXPECT_TRUE(contains(*messages, "Initial offline diarizer model load failed: Model not loaded: segmentation"));
    EXPECT_TRUE(contains(*messages, "Attempting fallback download and compilation"));
    // The time in the message is the model set's own compilation time of 2.5 s, not the time the
    // scripted call took.
    EXPECT_TRUE(contains(*messages, "Fallback download + compile completed in 2.50s at " + tmp.path().string()));
    EXPECT_TRUE(contains(*messages, "Offline diarizer models initialized"));
    EXPECT_TRUE(contains(*messages, "Offline diarizer models already prepared; skipping load"));
    // The warm-up of models that cannot run is skipped, not fatal.
    EXPECT_TRUE(containsPrefix(*messages, "Segmentation prewarm skipped: "));
    EXPECT_TRUE(containsPrefix(*messages, "Embedding prewarm skipped: "));
}

TEST(OfflineDiarizerModelsPreparationTest, AForcedReloadRemovesTheRepositoryFolder) {
    TemporaryDirectory tmp;
    ScriptedLoader loader;
    OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig(), loader.loader());
    manager.prepareModels(tmp.path());
    // The first load created no such folder, as the scripted loader writes nothing. The test
    // builds it by hand, and nothing puts it back after the reload.
    fs::create_directories(tmp.path() / "speaker-diarization" / "offline");
    std::ofstream(tmp.path() / "speaker-diarization" / "offline" / "stale.bin") << "stale";
    std::ofstream(tmp.path() / "keep.txt") << "other";
    // The last argument forces the reload; without it the prepared models would be kept and the
    // loader not called.
    manager.prepareModels(tmp.path(), std::nullopt, true);
    EXPECT_EQ(loader.folders->size(), 2u);
    EXPECT_FALSE(fs::exists(tmp.path() / "speaker-diarization"));
    // Only the repository's own folder goes; its neighbours in the same directory stay.
    EXPECT_TRUE(fs::exists(tmp.path() / "keep.txt"));
}

TEST(OfflineDiarizerModelsPreparationTest, TheBnnsWarningOnlyOnSystemVersionFourteen) {
    const std::string warningStart = "macOS 14 has a known Apple BNNS bug";
    // The empty value covers a system whose version cannot be told, which must not warn.
    for (const std::optional<int> version :
         {std::optional<int>(14), std::optional<int>(13), std::optional<int>(15), std::optional<int>()}) {
        const auto messages = testing::loggedMessages([&] {
            // The third argument replaces the lookup of the system version, so the test does not
            // depend on the machine it runs on.
            OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig(), {}, [version] { return version; });
            manager.initialize(psiOnly());
            manager.initialize(psiOnly());
        });
        if (!messages) GTEST_SKIP() << "no private journal here";
        const auto warnings = std::count_if(messages->begin(), messages->end(), [&](const std::string& message) {
            return message.rfind(warningStart, 0) == 0;
        });
        // Each of the two initialize() calls warns, so on version 14 the count is 2 and not 1.
        EXPECT_EQ(warnings, version == 14 ? 2 : 0) << (version ? *version : 0);
    }
}

TEST(OfflineDiarizerPreparationTest, AnInvalidConfigurationFailsBeforeAnyModelWork) {
    ScriptedLoader loader;
    OfflineDiarizerConfig invalid = OfflineDiarizerConfig::defaultConfig();
    // One above the upper limit of 32.
    invalid.segmentation.batchSize = 33;
    OfflineDiarizerManager manager(invalid, loader.loader());
    EXPECT_EQ(errorText([&] { manager.prepare(std::vector<float>(1000, 0.0f)); }),
              "Invalid batch size: segmentation.batchSize must be within 1...32 (the segmentation model's batch "
              "range), got 33");
    EXPECT_EQ(errorText([&] {
                  // The source is empty, yet the configuration error is the one reported, so the
                  // check comes before any audio is read.
                  manager.embedSpans(ArrayAudioSampleSource({}), {{0.0, 1.0}});
              }),
              "Invalid batch size: segmentation.batchSize must be within 1...32 (the segmentation model's batch "
              "range), got 33");
    // Neither of the two refused calls got as far as loading models.
    EXPECT_TRUE(loader.folders->empty());
}

TEST(OfflineDiarizerPreparationTest, ExpectedChunkCountRoundsUpAndIsAtLeastOne) {
    EXPECT_EQ(OfflineDiarizerManager::expectedChunkCount(0, 32000), 1);
    EXPECT_EQ(OfflineDiarizerManager::expectedChunkCount(32000, 32000), 1);
    // One sample past a full step needs a second chunk; an exact multiple does not.
    EXPECT_EQ(OfflineDiarizerManager::expectedChunkCount(32001, 32000), 2);
    EXPECT_EQ(OfflineDiarizerManager::expectedChunkCount(25 * 32000, 32000), 25);
    // A step of 0 counts as 1, so five samples give five chunks and nothing is divided by zero.
    EXPECT_EQ(OfflineDiarizerManager::expectedChunkCount(5, 0), 5);
}

// The four stand-in models written once per test.
class OfflineDiarizerRunTest : public ::testing::Test {
protected:
    OfflineDiarizerModels standIns() {
        // Written on first use and then reused, as one test may load several times and the models
        // always go to the same paths.
        if (!models_) {
            testing::OfflineEmbeddingStandIn embedding;
            // The manager's embeddings are 256 wide, so the model has to deliver that width.
            embedding.width = 256;
            OfflineDiarizerModels models;
            models.segmentationModel =
                std::make_shared<const MLModel>(testing::OfflineSegmentationStandIn{}.write(tmp.path() / "s"));
            models.fbankModel = std::make_shared<const MLModel>(testing::OfflineFbankStandIn{}.write(tmp.path() / "f"));
            models.embeddingModel = std::make_shared<const MLModel>(embedding.write(tmp.path() / "e"));
            models.pldaRhoModel = std::make_shared<const MLModel>(testing::PldaRhoStandIn{}.write(tmp.path() / "p"));
            models.pldaPsi = std::vector<double>(128, 1.0);
            models.compilationDuration = 0.5;
            models_ = models;
        }
        return *models_;
    }

    OfflineDiarizerManager::ModelLoader loader(std::shared_ptr<std::atomic<int>> loads = nullptr) {
        // The loader refers to the fixture, so it may only be used while the test is running. The
        // counter is optional.
        return [this, loads](const fs::path&, const auto&) {
            if (loads) ++*loads;
            return standIns();
        };
    }

    TemporaryDirectory tmp;
    // Declared after the directory and so destroyed before it: the models are released while their
    // files still exist.
    std::optional<OfflineDiarizerModels> models_;
};

// Samples that fail to be read past `limit`.
class FailingSource : public AudioSampleSource {
public:
    FailingSource(std::int64_t count, std::int64_t limit) : count_(count), limit_(limit) {}
    std::int64_t sampleCount() const override { return count_; }
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override {
        // Judged by the end of the requested range, so a read that starts below the limit but
        // crosses it fails as a whole. sampleCount() still promises the full length.
        if (offset + count > limit_) throw std::runtime_error("disk went away");
        std::fill_n(destination, count, 1.0f);
    }

private:
    std::int64_t count_;
    std::int64_t limit_;
};

TEST_F(OfflineDiarizerRunTest, PreparationReportsEveryChunkAgainstTheExpectedCount) {
    OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig(), loader());
    // The callback may run on a worker thread, so the list is guarded.
    std::mutex lock;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    const PreparedDiarization prepared =
        manager.prepare(std::vector<float>(25 * 32000, 1.0f), [&](std::int64_t done, std::int64_t total) {
            std::lock_guard guard(lock);
            progress.emplace_back(done, total);
        });
    ASSERT_EQ(progress.size(), 25u);
    for (std::size_t k = 0; k < progress.size(); ++k) {
        // The first number climbs from 1 to 25 without gaps or repeats, and the total is known
        // from the first report on.
        EXPECT_EQ(progress[k], (std::pair<std::int64_t, std::int64_t>(static_cast<std::int64_t>(k) + 1, 25)));
    }
    EXPECT_EQ(prepared.segmentationChunkCount(), 25);
    EXPECT_EQ(prepared.embeddingCount(), 25);
    // Samples already in memory have no loading time.
    EXPECT_EQ(prepared.audioLoadingSeconds, 0.0);
    EXPECT_GT(prepared.prepareWallSeconds, 0.0);
    for (const TimedEmbedding& embedding : prepared.timedEmbeddings) EXPECT_EQ(embedding.rho128.size(), 128u);
}

TEST_F(OfflineDiarizerRunTest, AFailingSourceEndsBothWorkersAndThePreparation) {
    OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig(), loader());
    // Loading the models up front leaves only the failing read in the measured stretch.
    manager.prepareModels(tmp.path());
    const auto started = std::chrono::steady_clock::now();
    // The source promises 60 chunks and breaks after 40, so work is already in progress when the
    // error appears. It must reach the caller with its own text.
    EXPECT_EQ(errorText([&] { manager.prepare(std::make_shared<FailingSource>(60 * 32000, 40 * 32000), 0.0); }),
              "disk went away");
    // Catches a slow shutdown; a worker that never ended would keep the call above from returning
    // at all.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    // The manager stays usable.
    EXPECT_EQ(manager.prepare(std::vector<float>(32000, 1.0f)).segmentationChunkCount(), 1);
}

TEST_F(OfflineDiarizerRunTest, ASegmentationFailureReleasesTheWaitingEmbeddingWorker) {
    // A copy of the set, in which only the segmentation model is replaced; the rest stays usable.
    OfflineDiarizerModels models = standIns();
    testing::OfflineSegmentationStandIn broken;
    // An output with four dimensions is one the segmentation stage refuses, so it fails after the
    // embedding worker may already be waiting for chunks.
    broken.rank = testing::OfflineSegmentationStandIn::Rank::four;
    models.segmentationModel = std::make_shared<const MLModel>(broken.write(tmp.path() / "broken"));
    OfflineDiarizerManager manager;
    manager.initialize(models);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(errorText([&] { manager.prepare(std::vector<float>(10 * 32000, 1.0f)); }),
              "Processing failed: Unexpected segmentation output shape [1, 2, 3, 4]");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

TEST_F(OfflineDiarizerRunTest, FileInputLeavesNoTemporaryFileBehind) {
    TemporaryDirectory scratch;
    platform::testing::ScopedEnvironment environment;
    // Set before the manager runs, so that its temporary file lands in an otherwise empty
    // directory where it can be counted.
    environment.set("TMPDIR", scratch.path().string());
    // 8 kHz audio must be converted, which goes through a temporary file.
    const fs::path wav = tmp.path() / "speech.wav";
    const std::vector<float> samples(8000 * 12, 0.9f);
    const auto bytes = AudioWAV::data(samples, 8000.0, false);
    std::ofstream(wav, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig(), loader());
    // Starts at -1 so that a callback that never ran cannot be mistaken for an empty directory.
    std::atomic<std::ptrdiff_t> filesDuringRun{-1};
    const DiarizationResult result = manager.process(wav, [&](std::int64_t, std::int64_t) {
        filesDuringRun = std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator());
    });
    // The converted audio must exist while chunks are being processed, and be gone once process()
    // has returned.
    EXPECT_EQ(filesDuringRun.load(), 1);
    EXPECT_FALSE(result.segments.empty());
    ASSERT_TRUE(result.timings);
    EXPECT_GT(result.timings->audioLoadingSeconds(), 0.0);
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 0);

    // Two failures are needed, because a single one would be recovered by the fallback load.
    ScriptedLoader broken{{std::string("segmentation"), std::string("segmentation")}};
    OfflineDiarizerManager failing(OfflineDiarizerConfig::defaultConfig(), broken.loader());
    EXPECT_EQ(errorText([&] { failing.process(wav); }), "Model not loaded: segmentation");
    // The error path has to clean up as well, whether or not the conversion had begun.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 0);
}

TEST_F(OfflineDiarizerRunTest, SpanEmbeddingLoadsTheModelsFirstAndBuildsTheExtractorOnce) {
    auto loads = std::make_shared<std::atomic<int>>(0);
    OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig(), loader(loads));
    const ArrayAudioSampleSource source(std::vector<float>(48000, 1.0f));
    // A span that ends before it starts is refused, but only after the models are loaded and the
    // extractor is built, as the next checks show.
    EXPECT_THROW(manager.embedSpans(source, {{2.0, 1.0}}), OfflineDiarizationError);
    EXPECT_EQ(loads->load(), 1);
    ASSERT_TRUE(manager.spanEmbedder());
    EXPECT_TRUE(manager.spanEmbedder()->hasExtractor());
    const auto embedder = manager.spanEmbedder();
    // 48,000 samples are 3 s, so the second span ends exactly at the end of the audio.
    const auto vectors = manager.embedSpans(source, {{0.0, 1.0}, {1.0, 3.0}});
    ASSERT_EQ(vectors.size(), 2u);
    EXPECT_EQ(vectors[0].size(), 256u);
    // The same embedder as before and still a single load: the refused call left everything
    // usable.
    EXPECT_EQ(manager.spanEmbedder(), embedder);
    EXPECT_EQ(loads->load(), 1);
    // New models bring a new span embedder, whose extractor waits for use.
    manager.initialize(standIns());
    EXPECT_NE(manager.spanEmbedder(), embedder);
    EXPECT_FALSE(manager.spanEmbedder()->hasExtractor());
}

TEST_F(OfflineDiarizerRunTest, WarmUpRunsBothStacksOnTheWindowAndSkipsAZeroWindow) {
    const auto messages = testing::loggedMessages([&] {
        OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig(), loader());
        manager.prepareModels(tmp.path());
        OfflineDiarizerConfig zeroWindow = OfflineDiarizerConfig::defaultConfig();
        // The segmentation warm-up has no input to run on with this window, and is skipped without
        // failing the preparation.
        zeroWindow.segmentation.windowDurationSeconds = 0.0;
        OfflineDiarizerManager skipped(zeroWindow, loader());
        skipped.prepareModels(tmp.path());
    });
    if (!messages) GTEST_SKIP() << "no private journal here";
    // Only the manager with the default window can warm up its segmentation model.
    EXPECT_EQ(std::count_if(messages->begin(), messages->end(),
                            [](const std::string& m) { return m.rfind("Segmentation model prewarmed in ", 0) == 0; }),
              1);
    // A zero window still gives the embedding stack a usable warm-up (its
    // frame lasts 0.001 s); only the segmentation model refuses it.
    EXPECT_EQ(std::count_if(messages->begin(), messages->end(),
                            [](const std::string& m) { return m.rfind("Embedding stack prewarmed in ", 0) == 0; }),
              2);
    EXPECT_TRUE(containsPrefix(*messages, "Segmentation prewarm skipped: "));
    EXPECT_TRUE(containsPrefix(*messages, "Offline diarizer models loaded from "));
}

// Thirty seconds of two voices taking turns every three seconds, voice A
// first.
std::vector<float> alternatingVoices() {
    std::vector<float> samples(30 * 16000);
    // Dividing by 48,000 gives the number of the turn. Samples 0 to 47,999 are turn 0 and voice A
    // at 1.0, sample 48,000 opens turn 1 at -1.0, and the sign is all that tells the voices apart.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i / (3 * 16000)) % 2 == 0 ? 1.0f : -1.0f;
    return samples;
}

// Runs the whole pipeline on models that react to the sign of the audio, so the expected speakers
// and boundaries are known in advance. Each manager gets freshly written models from the fixture's
// directory.
class OfflineDiarizerEndToEndTest : public ::testing::Test {
protected:
    OfflineDiarizerManager manager() {
        OfflineDiarizerModels models;
        models.segmentationModel =
            std::make_shared<const MLModel>(testing::twoVoiceSegmentation().write(tmp.path() / "s"));
        models.fbankModel =
            std::make_shared<const MLModel>(testing::OfflineVoiceFbankStandIn{}.write(tmp.path() / "f"));
        models.embeddingModel =
            std::make_shared<const MLModel>(testing::OfflineVoiceEmbeddingStandIn{}.write(tmp.path() / "e"));
        models.pldaRhoModel = std::make_shared<const MLModel>(testing::PldaRhoStandIn{}.write(tmp.path() / "p"));
        models.pldaPsi = std::vector<double>(128, 1.0);
        OfflineDiarizerManager made;
        made.initialize(models);
        return made;
    }

    // The segments match the script: turns of three seconds, S1 first, each
    // boundary within one segmentation frame (10 s / 160).
    static void expectScript(const DiarizationResult& result) {
        // The count is asserted first because the loop reads ten segments by index; on a mismatch
        // the segments found are printed.
        ASSERT_EQ(result.segments.size(), 10u) << ::testing::PrintToString(described(result.segments));
        for (std::size_t turn = 0; turn < 10; ++turn) {
            const auto& segment = result.segments[turn];
            EXPECT_EQ(segment.speakerId, turn % 2 == 0 ? "S1" : "S2") << turn;
            // 10 s / 160 frames = 0.0625 s, the finest step in which a boundary can be placed.
            // Turn 1, for example, may start between 2.9375 and 3.0625 s.
            EXPECT_NEAR(segment.startTimeSeconds, 3.0 * turn, 0.0625) << turn;
            EXPECT_NEAR(segment.endTimeSeconds, 3.0 * (turn + 1), 0.0625) << turn;
        }
        ASSERT_TRUE(result.speakerDatabase);
        EXPECT_EQ(result.speakerDatabase->size(), 2u);
    }

    TemporaryDirectory tmp;
};

TEST_F(OfflineDiarizerEndToEndTest, TwoAlternatingVoicesInMemory) {
    // 30 s of audio is longer than one 10 s window, so the voices must also keep their identity
    // from window to window.
    expectScript(manager().process(alternatingVoices()));
}

TEST_F(OfflineDiarizerEndToEndTest, TwoAlternatingVoicesFromAWavFile) {
    const fs::path wav = tmp.path() / "voices.wav";
    const auto bytes = AudioWAV::data(alternatingVoices(), 16000.0, false);
    std::ofstream(wav, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Must give the same script as the samples in memory, although the audio is first written to
    // disk and read back.
    expectScript(manager().process(wav));
}

} // namespace
} // namespace korvane
