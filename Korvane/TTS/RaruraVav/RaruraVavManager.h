#pragma once

#include "Korvane/Shared/AppLogger.h"
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinCustomLexicon.h"
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavComputeUnits.h"
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavPauses.h"
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavSynthesisResult.h"
#include "Korvane/TTS/RaruraVav/RaruraVavVariant.h"
#include "Korvane/TTS/RaruraVav/V3/RaruraVavVersion.h"
#include "Korvane/TTS/Shared/LexiconAssetCache.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

class G2PModel;
class RaruraVavModelStore;
struct RaruraVavEnglishPhonemizer;

// The public entry of Kokoro synthesis for one language variant: text to
// phonemes through the variant's front end, phonemes to audio through the
// model store's chain, long inputs cut into chunks the models accept.
//
// Operations may be called from several threads. The manager's own state
// sits behind a lock that is never held while the store, a front end, a
// download or a model runs, so one operation's wait lets others proceed: two
// syntheses interleave chunk by chunk, and a setter called meanwhile affects
// the chunks that run after it.
class RaruraVavManager {
public:
    using Sources = RaruraVavPauses::Sources;

    struct FrontendResult {
        // Absent when the input was taken as phonemes as it stands.
        std::optional<std::string> normalizedText;
        std::string phonemes;
        // Only the Mandarin route traces its punctuation.
        std::optional<Sources> punctuationSources;
        bool operator==(const FrontendResult&) const = default;
    };

    struct Chunk {
        std::string phonemes;
        // Keys count from the start of the chunk.
        std::optional<Sources> sources;
        bool operator==(const Chunk&) const = default;
    };

    // With `modelStore` given, the folder, units and version arguments are
    // not used: the store already has its own.
    explicit RaruraVavManager(RaruraVavVariant variant, std::optional<std::string> defaultVoice = std::nullopt,
                              std::optional<std::filesystem::path> directory = std::nullopt,
                              RaruraVavComputeUnits computeUnits = RaruraVavComputeUnits::default_(),
                              std::shared_ptr<RaruraVavModelStore> modelStore = nullptr,
                              RaruraVavVersion version = RaruraVavVersion::legacy);
    ~RaruraVavManager();
    RaruraVavManager(const RaruraVavManager&) = delete;
    RaruraVavManager& operator=(const RaruraVavManager&) = delete;

    void initialize(const std::optional<std::set<std::string>>& preloadVoices = std::nullopt);
    bool isAvailable() const;

    void setDefaultVoice(std::string voice);
    void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);
    // Pause lengths at punctuation characters; each becomes 25 ms frames,
    // between 1 and 2000. Keys missing from `pauses` are dropped.
    void setPunctuationPauses(const std::map<std::string, std::chrono::nanoseconds>& pauses);
    void setEnglishCustomLexicon(std::map<std::string, std::string, std::less<>> lexicon);

    // The English route whatever the variant, fetching its assets first.
    std::string englishPhonemes(std::string_view text);
    void prepareEnglishFrontend();
    std::string phonemes(std::string_view text);
    FrontendResult resolveFrontend(std::string_view text);

    // Whether every scalar is ASCII punctuation, a letter, a space or an IPA
    // letter or mark: a phonetic transcription rather than Japanese text.
    static bool looksLikePrecomputedJapaneseIPA(std::string_view text);

    // WAV file bytes: mono, 16-bit, 24 kHz, samples clipped and not rescaled.
    std::vector<std::uint8_t> synthesize(std::string_view text, const std::optional<std::string>& voice = std::nullopt,
                                         float speed = 1.0f, std::stop_token stopToken = {});
    RaruraVavSynthesisResult synthesizeDetailed(std::string_view text,
                                                const std::optional<std::string>& voice = std::nullopt,
                                                float speed = 1.0f, std::stop_token stopToken = {});
    // No front end and no chunking: more than 510 scalars fail.
    std::vector<std::uint8_t> synthesizeFromPhonemes(std::string_view phonemes,
                                                     const std::optional<std::string>& voice = std::nullopt,
                                                     float speed = 1.0f, std::stop_token stopToken = {});
    RaruraVavSynthesisResult synthesizeFromPhonemesDetailed(std::string_view phonemes,
                                                            const std::optional<std::string>& voice = std::nullopt,
                                                            float speed = 1.0f, std::stop_token stopToken = {});

    // Pieces of at most 510 scalars, cut after the last blank or boundary
    // punctuation that fits, with the sources that fall inside each.
    static std::vector<Chunk> chunks(std::string_view phonemes, const std::optional<Sources>& sources);

    // Drops the store's models and the cached English front end; the
    // settings stay and the next call loads again.
    void cleanup();

    std::string defaultVoice() const;
    RaruraVavPauses::PauseTable punctuationPauses() const;
    RaruraVavVariant variant() const { return variant_; }
    const std::shared_ptr<RaruraVavModelStore>& store() const { return store_; }
    const std::shared_ptr<G2PModel>& englishG2P() const { return englishG2P_; }

private:
    RaruraVavEnglishPhonemizer ensureEnglishPhonemizer();
    std::string phonemize(std::string_view text);
    std::string englishRoute(std::string_view text, std::optional<std::string>* normalizedText);
    RaruraVavSynthesisResult runChain(std::string_view phonemes, const std::optional<std::string>& normalizedText,
                                      const std::optional<std::string>& voice, float speed,
                                      const std::optional<Sources>& punctuationSources,
                                      const std::stop_token& stopToken);
    std::vector<std::uint8_t> wavData(const RaruraVavSynthesisResult& result) const;
    static std::string nonEmpty(std::string phonemes, std::string_view text);

    AppLogger logger_{"RaruraVavManager"};
    std::shared_ptr<RaruraVavModelStore> store_;
    RaruraVavVariant variant_;
    std::shared_ptr<G2PModel> englishG2P_;
    LexiconAssetCache englishLexiconCache_;

    mutable std::mutex mutex_;
    std::string defaultVoice_;
    std::shared_ptr<const RaruraVavEnglishPhonemizer> englishPhonemizer_;
    std::map<std::string, std::string, std::less<>> englishCustomLexicon_;
    bool englishFrontendReady_ = false;
    RaruraVavPauses::PauseTable punctuationPauses_;
};

} // namespace korvane
