#pragma once

#include "Korvane/Shared/AppLogger.h"
#include "Korvane/TTS/Quillet/QuilletConstants.h"
#include "Korvane/TTS/Quillet/QuilletVariant.h"
#include "Korvane/TTS/Quillet/QuilletVersion.h"
#include "Korvane/TTS/Quillet/QuilletVoice.h"
#include "Korvane/TTS/Shared/LexiconAssetCache.h"
#include "platform/coreml/MLComputeUnits.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

class G2PModel;
class QuilletModelStore;
struct RaruraVavEnglishPhonemizer;

// The public entry of Quillet: English text, or a phoneme string the caller
// already has, to mono 24 kHz samples in one of the version's voices.
// `initialize()` loads the models and prepares the English front end (the
// shared G2P model and the American lexicon); British voices get the
// British lexicon the first time they need it and British-converted G2P
// output for words it lacks. Text is split into sentences, each turned into
// phonemes and cut into chunks of at most 510 scalars; chunk i is spoken
// with noise seed + i and the chunks are joined directly.
//
// Operations may be called from several threads. The manager's own state
// sits behind a lock that is never held while the store, the G2P model, a
// lexicon or a download works, so one call's wait lets others proceed.
class QuilletManager {
public:
    // Touches no file.
    QuilletManager(
        QuilletVersion version = QuilletVersion::v12, QuilletVariant variant = QuilletVariant::int8,
        std::optional<std::filesystem::path> directory = std::nullopt,
        platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::cpuAndNeuralEngine);
    ~QuilletManager();
    QuilletManager(const QuilletManager&) = delete;
    QuilletManager& operator=(const QuilletManager&) = delete;

    // Category "QuilletManager".
    static const AppLogger& logger();

    QuilletVersion version() const { return version_; }
    static constexpr std::int64_t sampleRate() { return QuilletConstants::sampleRate; }
    const std::vector<QuilletVoice>& voices() const;

    // Loads the models (the store's errors), then, once, the G2P assets and
    // model and the American lexicon file; the front end is ready only when
    // all of that succeeded.
    void initialize(std::stop_token stopToken = {});
    // Whether both models are loaded.
    bool isAvailable() const;

    // Throws QuilletError: unsupportedVoice before anything else for a voice
    // the version lacks; notInitialized before `initialize()` (for text with
    // a sentence) or when the models are gone; inputProcessingFailed("no
    // speakable phonemes in input") when no chunk gives samples; the
    // synthesizer's errors. A stop request ends the call with
    // CancellationError before the next chunk.
    std::vector<float> synthesizeText(std::string_view text, QuilletVoice voice,
                                      float speed = QuilletConstants::defaultSpeed, std::uint64_t noiseSeed = 0,
                                      std::stop_token stopToken = {});
    // The same from phonemes, chunked as given: no front end is needed.
    std::vector<float> synthesizePhonemes(std::string_view phonemes, QuilletVoice voice,
                                          float speed = QuilletConstants::defaultSpeed, std::uint64_t noiseSeed = 0,
                                          std::stop_token stopToken = {});
    // The phoneme string synthesis would use for the text; the voice is not
    // checked against the version. notInitialized before `initialize()`.
    std::string phonemes(std::string_view text, QuilletVoice voice);

    // Drops the models, the vocabulary and both cached phonemizers; the G2P
    // model, the lexicons and the front end's readiness stay.
    void cleanup();

    // Sentences ended by a line break, or by white space after ".", "!",
    // "?" or "…"; trimmed of spaces and tabs, empty ones dropped.
    static std::vector<std::string> sentences(std::string_view text);
    // Pieces of at most 510 Unicode scalars, cut after the last blank or
    // boundary punctuation that fits.
    static std::vector<std::string> chunks(std::string_view phonemes);

    const std::shared_ptr<QuilletModelStore>& store() const { return store_; }
    const std::shared_ptr<G2PModel>& englishG2P() const { return englishG2P_; }

private:
    std::shared_ptr<const RaruraVavEnglishPhonemizer> ensurePhonemizer(bool british);
    std::string textToPhonemes(std::string_view text, QuilletVoice voice);
    std::vector<float> synthesizeChunks(const std::vector<std::string>& chunks, QuilletVoice voice, float speed,
                                        std::uint64_t noiseSeed, const std::stop_token& stopToken);
    void checkVoice(QuilletVoice voice) const;

    const QuilletVersion version_;
    std::shared_ptr<QuilletModelStore> store_;
    std::shared_ptr<G2PModel> englishG2P_;
    LexiconAssetCache americanLexiconCache_;
    LexiconAssetCache britishLexiconCache_;

    mutable std::mutex mutex_;
    std::shared_ptr<const RaruraVavEnglishPhonemizer> americanPhonemizer_;
    std::shared_ptr<const RaruraVavEnglishPhonemizer> britishPhonemizer_;
    bool englishFrontendReady_ = false;
};

} // namespace korvane
