#pragma once

#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/Shared/AppLogger.h"

#include <filesystem>
#include <optional>

namespace korvane {

// Makes sure the files the StyleTTS2 family needs are in the synthesis
// cache, fetching only what is missing: the eight default stage models and
// the per-length bucket models ("styletts2" below the models root), and the
// English G2P models and lexicon shared with Kokoro ("kokoro"). A file
// counts as present as soon as something is at its path. Each test and the
// fetch after it hold the folder's cache lock, so overlapping calls (in this
// process or another) fetch every file once and never read a file that is
// being written. Every download failure is StyleTTS2Error::downloadFailed.
struct StyleTTS2ResourceDownloader {
    StyleTTS2ResourceDownloader() = delete;

    // Category "StyleTTS2ResourceDownloader".
    static const AppLogger& logger();

    // "G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc" and "g2p_vocab.json" in
    // the "kokoro" folder of the models root (`directory`, else
    // `defaultCacheRoot()`); fetched as the Kokoro repository's "g2p-only"
    // variant when one is missing.
    static void ensureG2PAssets(const std::optional<std::filesystem::path>& directory,
                                const DownloadProgressHandler& progressHandler = {});
    // "us_lexicon_cache.json" in the "kokoro" folder, which is created on
    // every call and returned.
    static std::filesystem::path ensureLexiconCache(const std::optional<std::filesystem::path>& directory);
    // The eight default bundles in the "styletts2" folder, which is returned.
    static std::filesystem::path ensureDefaultModels(const std::optional<std::filesystem::path>& directory,
                                                     const DownloadProgressHandler& progressHandler = {});
    // The BERT and sampler bundles of one length bucket (64, 128 or 256) in
    // the StyleTTS2 model folder `in`; any other length is
    // StyleTTS2Error::noBucketAvailable before anything is touched.
    static void ensureBucket(int forT, const std::filesystem::path& in);
    // "Models" in the synthesis cache root, created when missing.
    static std::filesystem::path defaultCacheRoot();
};

} // namespace korvane
