#pragma once

#include "Korvane/Shared/AppLogger.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2Constants.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2MelExtractor.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2ModelStore.h"
#include "platform/coreml/MLComputeUnits.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace korvane {

class StyleTTS2Phonemizer;
class StyleTTS2Synthesizer;

// The public entry of StyleTTS2 synthesis: English text, an IPA phoneme
// string or ready token ids to mono 24 kHz samples whose voice and manner
// follow a reference recording. `initialize()` fetches what is missing and
// loads the models, the G2P model and the lexicon; `cleanup()` forgets them
// and a later `initialize()` loads again.
//
// Operations may be called from several threads. The manager's own state
// sits behind a lock that is never held while a download, a model load, the
// phonemizer or a synthesis runs, so one operation's wait lets others
// proceed; two overlapping `initialize()` calls each load and the later one
// wins.
class StyleTTS2Manager {
public:
    // What the manager fetches through; the resource downloader unless a
    // caller hands in others.
    struct Resources {
        std::function<void(const std::optional<std::filesystem::path>&)> ensureG2PAssets;
        std::function<std::filesystem::path(const std::optional<std::filesystem::path>&)> ensureLexiconCache;
        StyleTTS2ModelStore::Downloads storeDownloads;
        static Resources resourceDownloader();
    };

    StyleTTS2Manager(std::optional<std::filesystem::path> directory, platform::coreml::MLComputeUnits computeUnits,
                     Resources resources = Resources::resourceDownloader());
    ~StyleTTS2Manager();
    StyleTTS2Manager(const StyleTTS2Manager&) = delete;
    StyleTTS2Manager& operator=(const StyleTTS2Manager&) = delete;

    // A manager for `cacheDirectory`, initialised.
    static std::unique_ptr<StyleTTS2Manager> downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory,
                                                               platform::coreml::MLComputeUnits computeUnits);

    bool isAvailable() const;
    // Does nothing when already initialised. A missing or unusable lexicon
    // only logs a warning: the phonemizer then works from G2P alone.
    void initialize();

    // A seed of 0 stands for 0xDEADBEEFCAFEBABE.
    static constexpr std::uint64_t defaultNoiseSeed = 0;

    // The text's phonemes in pieces of at most 255 characters, each
    // synthesised with the same reference, style weights and seed, joined
    // end to end.
    std::vector<float> synthesize(std::string_view text, const std::filesystem::path& referenceAudioURL,
                                  float alpha = StyleTTS2Constants::defaultAlpha,
                                  float beta = StyleTTS2Constants::defaultBeta,
                                  std::uint64_t noiseSeed = defaultNoiseSeed);
    // A phoneme string as it stands: no front end and no chunking.
    std::vector<float> synthesizeIpa(std::string_view ipa, const std::filesystem::path& referenceAudioURL,
                                     float alpha = StyleTTS2Constants::defaultAlpha,
                                     float beta = StyleTTS2Constants::defaultBeta,
                                     std::uint64_t noiseSeed = defaultNoiseSeed);
    // Token ids used exactly as given, no pad added.
    std::vector<float> synthesizeTokenIds(const std::vector<std::int32_t>& tokenIds,
                                          const std::filesystem::path& referenceAudioURL,
                                          float alpha = StyleTTS2Constants::defaultAlpha,
                                          float beta = StyleTTS2Constants::defaultBeta,
                                          std::uint64_t noiseSeed = defaultNoiseSeed);
    // With a reference mel computed earlier (`referenceMel(from:)`), so one
    // reference serves many calls; its frame count is not checked here.
    std::vector<float> synthesizeTokenIds(const std::vector<std::int32_t>& tokenIds,
                                          const std::vector<float>& referenceMel, int referenceMelFrames,
                                          float alpha = StyleTTS2Constants::defaultAlpha,
                                          float beta = StyleTTS2Constants::defaultBeta,
                                          std::uint64_t noiseSeed = defaultNoiseSeed);
    // The reference's mel; a result of 0 frames is returned, not refused.
    StyleTTS2MelExtractor::Result referenceMel(const std::filesystem::path& from) const;

    void cleanup();

    const std::optional<std::filesystem::path>& directory() const { return directory_; }
    platform::coreml::MLComputeUnits computeUnits() const { return computeUnits_; }

private:
    std::vector<float> synthesizeWhole(const std::vector<std::int32_t>& ids, const std::filesystem::path& reference,
                                       float alpha, float beta, std::uint64_t noiseSeed);
    StyleTTS2MelExtractor::Result usableReferenceMel(const StyleTTS2MelExtractor& extractor,
                                                     const std::filesystem::path& reference) const;
    static std::vector<float> loadReferenceAudio(const std::filesystem::path& url);

    AppLogger logger_;
    const std::optional<std::filesystem::path> directory_;
    const platform::coreml::MLComputeUnits computeUnits_;
    const Resources resources_;

    mutable std::mutex mutex_;
    std::shared_ptr<StyleTTS2ModelStore> store_;
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer_;
    std::shared_ptr<const StyleTTS2MelExtractor> melExtractor_;
    std::shared_ptr<StyleTTS2Synthesizer> synthesizer_;
};

} // namespace korvane
