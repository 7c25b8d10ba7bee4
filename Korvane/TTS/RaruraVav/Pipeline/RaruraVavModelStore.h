#pragma once

#include "Korvane/Shared/AppLogger.h"
#include "Korvane/TTS/RaruraVav/Assets/RaruraVavVocab.h"
#include "Korvane/TTS/RaruraVav/Assets/RaruraVavVoicePack.h"
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinCustomLexicon.h"
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinG2P.h"
#include "Korvane/TTS/RaruraVav/G2P/RaruraVavLexicon.h"
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavComputeUnits.h"
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavPauses.h"
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavStage.h"
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavSynthesisResult.h"
#include "Korvane/TTS/RaruraVav/RaruraVavVariant.h"
#include "Korvane/TTS/RaruraVav/V3/RaruraVavVersion.h"
#include "platform/dispatch/Clock.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace platform::coreml {
class MLModel;
}

namespace korvane {

class FrenchG2P;
class JapaneseG2P;
class MandarinG2pwModel;
class RaruraVavV3Pipeline;

// Everything synthesis of one language variant needs at run time: the seven
// stage models, the phoneme vocabulary and the voice packs loaded so far.
// Operations are safe from several threads; the state is guarded by one lock
// that is never held across a download or a model load, so other operations
// run while a load waits. Concurrent loaders share the one load in flight.
class RaruraVavModelStore {
public:
    // Where the store gets its files; the resource downloader unless a caller
    // hands in others (tests count and script them).
    struct Downloads {
        std::function<std::filesystem::path(RaruraVavVariant, const std::optional<std::filesystem::path>&)>
            ensureModels;
        std::function<std::filesystem::path(const std::string&, const std::filesystem::path&, RaruraVavVariant)>
            ensureVoicePack;
        // The pinned v3 set (its root) and one of its voices; a stop ends
        // them between files and during a transfer.
        std::function<std::filesystem::path(RaruraVavVariant, const std::optional<std::filesystem::path>&, bool,
                                            std::stop_token)>
            ensureV3;
        std::function<std::filesystem::path(const std::string&, RaruraVavVariant, const std::filesystem::path&,
                                            std::stop_token)>
            ensureV3Voice;
        // Front-end assets: the Mandarin dictionaries, the optional jieba
        // tables and g2pW files, the Japanese dictionary and a lexicon cache.
        std::function<std::filesystem::path(const std::filesystem::path&)> ensureMandarinG2P;
        std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)> ensureMandarinJiebaHmm;
        std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)> ensureMandarinG2pw;
        std::function<std::filesystem::path(const std::filesystem::path&)> ensureJapaneseG2P;
        std::function<std::filesystem::path(const std::string&, const std::optional<std::filesystem::path>&)>
            ensureLexiconCache;
        static Downloads resourceDownloader();
    };

    RaruraVavModelStore(std::optional<std::filesystem::path> directory, RaruraVavComputeUnits computeUnits,
                        RaruraVavVariant variant, RaruraVavVersion version,
                        Downloads downloads = Downloads::resourceDownloader(),
                        std::shared_ptr<platform::dispatch::Clock> clock = platform::dispatch::Clock::system());
    ~RaruraVavModelStore();
    RaruraVavModelStore(const RaruraVavModelStore&) = delete;
    RaruraVavModelStore& operator=(const RaruraVavModelStore&) = delete;

    RaruraVavVersion version() const { return version_; }
    const std::optional<std::filesystem::path>& directory() const { return directory_; }
    RaruraVavVariant variant() const { return variant_; }
    bool isLoaded() const;

    // Loads once; concurrent callers wait for the same load and see its
    // outcome. A failed load leaves the store unloaded for a fresh attempt.
    void loadIfNeeded();
    std::shared_ptr<platform::coreml::MLModel> model(RaruraVavStage stage) const;
    RaruraVavVocab vocabulary() const;
    RaruraVavVoicePack voicePack(const std::string& name);
    // One run of the v3 pipeline, under its lock; a stop ends it before its
    // next model with CancellationError.
    RaruraVavSynthesisResult synthesizeV3(const std::vector<std::int32_t>& inputIds, const std::vector<float>& styleS,
                                          const std::vector<float>& styleTimbre, float speed,
                                          const std::vector<RaruraVavPauses::Span>& pauses,
                                          std::stop_token stopToken = {});
    // Whether a v3 run may be given these values: 2...512 ids in 0...177, 256
    // finite style values (timbre half first) and a speed the half-precision
    // input holds.
    static bool acceptsV3Input(const std::vector<std::int32_t>& inputIds, const std::vector<float>& style, float speed);
    // Drops everything loaded and cancels a load in flight, a v3 download
    // included.
    void cleanup();

    // Front-end pipelines, built at the first request and kept until
    // cleanup. A failed request stores nothing and the next one retries.
    MandarinG2P mandarinG2PPipeline();
    std::shared_ptr<JapaneseG2P> japaneseG2PPipeline();
    std::shared_ptr<FrenchG2P> frenchG2PPipeline();
    // Never fails: a lexicon that cannot be had is the empty one, and for
    // 300 s after a failure no new attempt is made.
    std::shared_ptr<const RaruraVavLexicon> spanishLexicon();
    // Reaches a Mandarin pipeline already built without rebuilding it.
    void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);

private:
    using ModelMap = std::map<RaruraVavStage, std::shared_ptr<platform::coreml::MLModel>>;
    void loadLegacy();
    void loadV3();
    bool loadedLocked() const;
    std::shared_ptr<MandarinG2pwModel> loadG2pwIfAvailable(const std::filesystem::path& repoDirectory);

    AppLogger logger_{"RaruraVavModelStore"};
    RaruraVavVersion version_;
    std::optional<std::filesystem::path> directory_;
    RaruraVavComputeUnits computeUnits_;
    RaruraVavVariant variant_;
    Downloads downloads_;
    std::shared_ptr<platform::dispatch::Clock> clock_;

    mutable std::mutex mutex_;
    std::optional<std::shared_future<void>> loadingTask_;
    // Stops the load in flight; a new one for every load.
    std::stop_source loadStop_;
    std::shared_ptr<RaruraVavV3Pipeline> v3Pipeline_;
    ModelMap models_;
    std::optional<RaruraVavVocab> vocab_;
    std::map<std::string, RaruraVavVoicePack> voicePacks_;
    std::optional<std::filesystem::path> repoDirectory_;
    std::optional<MandarinG2P> mandarinG2P_;
    std::shared_ptr<JapaneseG2P> japaneseG2P_;
    std::shared_ptr<FrenchG2P> frenchG2P_;
    std::shared_ptr<const RaruraVavLexicon> spanishLexiconCache_;
    std::optional<std::chrono::system_clock::time_point> spanishLexiconRetryAfter_;
    MandarinCustomLexicon mandarinCustomLexicon_ = MandarinCustomLexicon::empty();
};

} // namespace korvane
