/*
 * Drives synthesis from text, phonemes or token ids to audio samples. Initialisation builds the
 * model store, phonemizer, mel extractor and synthesizer in local variables and publishes them
 * together under the mutex. Each operation copies the shared pointers it needs under that mutex
 * and works on the copies, so parts replaced or dropped meanwhile live until the call ends. Text
 * is phonemized, cut into chunks and encoded; IPA joins at the encoding step, and token ids go
 * straight to the synthesizer. Synthesis before initialisation ends in a notInitialized error.
 */
#include "Korvane/TTS/StyleTTS2/StyleTTS2Manager.h"

#include "Korvane/Audio/AudioConverter.h"
#include "Korvane/TTS/G2P/G2PModel.h"
#include "Korvane/TTS/Shared/LexiconAssetCache.h"
#include "Korvane/TTS/Shared/PhonemeChunker.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2Error.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2Phonemizer.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2ResourceDownloader.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2Synthesizer.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2TextCleaner.h"
#include "platform/foundation/DomainError.h"
#include "platform/unicode/UnicodeText.h"

#include <exception>
#include <set>

namespace korvane {

namespace fs = std::filesystem;
using Constants = StyleTTS2Constants;

// The path returned by the second function is the folder from which initialize() loads the
// lexicon, so a replacement has to return a directory holding those files.
StyleTTS2Manager::Resources StyleTTS2Manager::Resources::resourceDownloader() {
    return Resources{
        [](const std::optional<fs::path>& directory) { StyleTTS2ResourceDownloader::ensureG2PAssets(directory); },
        [](const std::optional<fs::path>& directory) {
            return StyleTTS2ResourceDownloader::ensureLexiconCache(directory);
        },
        StyleTTS2ModelStore::Downloads::resourceDownloader(),
    };
}

// Nothing is fetched or loaded here; isAvailable() stays false until initialize() has finished.
StyleTTS2Manager::StyleTTS2Manager(std::optional<fs::path> directory, platform::coreml::MLComputeUnits computeUnits,
                                   Resources resources)
    : logger_("StyleTTS2Manager"), directory_(std::move(directory)), computeUnits_(computeUnits),
      resources_(std::move(resources)) {}

StyleTTS2Manager::~StyleTTS2Manager() = default;

// An exception from initialize() passes to the caller and the manager is destroyed, so a manager
// returned from here is always initialised.
std::unique_ptr<StyleTTS2Manager> StyleTTS2Manager::downloadAndCreate(std::optional<fs::path> cacheDirectory,
                                                                      platform::coreml::MLComputeUnits computeUnits) {
    auto manager = std::make_unique<StyleTTS2Manager>(std::move(cacheDirectory), computeUnits);
    manager->initialize();
    return manager;
}

bool StyleTTS2Manager::isAvailable() const {
    std::lock_guard lock(mutex_);
    // The synthesizer stands for all four parts, because they are set together under one lock and
    // reset together under one lock.
    return synthesizer_ != nullptr;
}

void StyleTTS2Manager::initialize() {
    {
        std::lock_guard lock(mutex_);
        if (synthesizer_) return;
    }
    logger_.info("StyleTTS2 phonemizer mirrors Kokoro: Misaki lexicon-cache lookup first, BART G2P CoreML for OOV. "
                 "Pass IPA directly via synthesize(ipa:...) when you have a higher-quality phonemizer.");
    // The members stay untouched until the end of the method, so an exception from any step before
    // that leaves the manager as it was.
    auto store = std::make_shared<StyleTTS2ModelStore>(directory_, computeUnits_, resources_.storeDownloads);
    store->loadIfNeeded();
    resources_.ensureG2PAssets(directory_);
    const fs::path lexiconFolder = resources_.ensureLexiconCache(directory_);
    // The G2P model is needed even when the lexicon loads, since the phonemizer is built with
    // both. A failure here ends initialisation, unlike a failure to load the lexicon below.
    auto g2p = G2PModel::shared(directory_);
    g2p->ensureModelsAvailable();

    // The symbols come from the dictionary of the same text cleaner that later encodes the
    // phonemes; the ids are not needed here.
    std::set<std::string, std::less<>> allowedTokens;
    for (const auto& [symbol, id] : StyleTTS2TextCleaner::dictionary()) allowedTokens.insert(symbol);
    LexiconAssetCache::Lexicons lexicons;
    // Only reading the cache is optional. An exception from ensureLexiconCache() above is outside
    // this block and ends initialisation.
    try {
        LexiconAssetCache cache;
        cache.ensureLoaded(lexiconFolder, allowedTokens, LexiconAssetCache::englishFileName(false));
        lexicons = cache.lexicons();
        logger_.info("Loaded Misaki lexicon cache: " + std::to_string(lexicons.word.size()) + " lower entries, " +
                     std::to_string(lexicons.caseSensitive.size()) + " case-sensitive entries");
    } catch (...) {
        logger_.warning("Lexicon cache load failed (" +
                        platform::foundation::localizedDescription(std::current_exception()) +
                        "); falling back to G2P-only path");
        // Both tables are cleared whatever point the failure came from, so the phonemizer is built
        // with empty lexicons and not with partial ones.
        lexicons = {};
    }

    auto phonemizer =
        std::make_shared<const StyleTTS2Phonemizer>(std::move(lexicons.word), std::move(lexicons.caseSensitive), g2p);
    auto melExtractor = std::make_shared<const StyleTTS2MelExtractor>(
        Constants::melNFFT, Constants::melWinLength, Constants::melHopLength, Constants::melNMels,
        Constants::melFilterSampleRate, Constants::melLogMean, Constants::melLogStd, Constants::melLogEpsilon);
    // The store is passed before it is moved into store_ below; after that move the local pointer
    // is null.
    auto synthesizer = std::make_shared<StyleTTS2Synthesizer>(store);
    {
        // One lock covers all four assignments, so no other thread can see a new synthesizer
        // beside an old or absent mel extractor.
        std::lock_guard lock(mutex_);
        store_ = std::move(store);
        phonemizer_ = std::move(phonemizer);
        melExtractor_ = std::move(melExtractor);
        synthesizer_ = std::move(synthesizer);
    }
    logger_.info("StyleTTS2 ready (compute units: " + std::string(platform::coreml::computeUnitsName(computeUnits_)) +
                 ")");
}

// Unloading works on a copied pointer outside the lock, so isAvailable() and other short reads
// need not wait for it. Before any initialisation there is no store and the resets change nothing.
// A synthesis already running keeps its own shared pointers, so the objects it uses are not
// destroyed under it.
void StyleTTS2Manager::cleanup() {
    std::shared_ptr<StyleTTS2ModelStore> store;
    {
        std::lock_guard lock(mutex_);
        store = store_;
    }
    if (store) store->unload();
    std::lock_guard lock(mutex_);
    store_.reset();
    phonemizer_.reset();
    melExtractor_.reset();
    synthesizer_.reset();
}

// Whatever goes wrong while reading or resampling reaches the caller as a single error type that
// carries the original description. The samples come back at Constants::sampleRate, whatever rate
// the file has.
std::vector<float> StyleTTS2Manager::loadReferenceAudio(const fs::path& url) {
    try {
        return AudioConverter(static_cast<double>(Constants::sampleRate), false).resampleAudioFile(url);
    } catch (...) {
        throw StyleTTS2Error::unsupportedReferenceAudio(
            platform::foundation::localizedDescription(std::current_exception()));
    }
}

StyleTTS2MelExtractor::Result StyleTTS2Manager::usableReferenceMel(const StyleTTS2MelExtractor& extractor,
                                                                   const fs::path& reference) const {
    StyleTTS2MelExtractor::Result mel = extractor.compute(loadReferenceAudio(reference));
    // A reference without frames is refused here, before synthesis; referenceMel() leaves this
    // check to its caller. The message names only the file, not its whole path.
    if (mel.frames == 0)
        throw StyleTTS2Error::unsupportedReferenceAudio("reference audio at " + reference.filename().string() +
                                                        " yielded 0 mel frames");
    return mel;
}

std::vector<float> StyleTTS2Manager::synthesizeWhole(const std::vector<std::int32_t>& ids, const fs::path& reference,
                                                     float alpha, float beta, std::uint64_t noiseSeed) {
    std::shared_ptr<const StyleTTS2MelExtractor> extractor;
    std::shared_ptr<StyleTTS2Synthesizer> synthesizer;
    {
        // Both pointers are read under one lock and so belong to the same initialisation. They are
        // checked before the reference file is opened, so an uninitialised manager is reported
        // ahead of an audio error.
        std::lock_guard lock(mutex_);
        extractor = melExtractor_;
        synthesizer = synthesizer_;
    }
    if (!extractor || !synthesizer) throw StyleTTS2Error::notInitialized();
    const auto mel = usableReferenceMel(*extractor, reference);
    return synthesizer->synthesize(ids, mel.mel, mel.frames, alpha, beta, noiseSeed);
}

std::vector<float> StyleTTS2Manager::synthesize(std::string_view text, const fs::path& referenceAudioURL, float alpha,
                                                float beta, std::uint64_t noiseSeed) {
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
    {
        std::lock_guard lock(mutex_);
        phonemizer = phonemizer_;
    }
    if (!phonemizer) throw StyleTTS2Error::notInitialized();
    const std::string phonemes = phonemizer->phonemize(text);
    // Chunk limits count grapheme clusters, not bytes, so a cut cannot separate a combining mark
    // from its base symbol.
    const auto characters = platform::unicode::graphemeClusters(phonemes);
    const auto ranges =
        PhonemeChunker::chunkRanges(characters, static_cast<std::size_t>(Constants::maxPhonemeChunkChars),
                                    PhonemeChunker::defaultBoundaryPunctuation());
    // This also covers zero ranges: empty phonemes still go through encoding and the synthesizer
    // instead of returning an empty result here.
    if (ranges.size() < 2)
        return synthesizeWhole(StyleTTS2TextCleaner::encode(phonemes, true), referenceAudioURL, alpha, beta, noiseSeed);

    // A cleanup() may have run while the text was being phonemized, so the extractor is fetched
    // and checked on its own.
    std::shared_ptr<const StyleTTS2MelExtractor> extractor;
    {
        std::lock_guard lock(mutex_);
        extractor = melExtractor_;
    }
    if (!extractor) throw StyleTTS2Error::notInitialized();
    // One reference, one style and one seed for every chunk, so the pieces
    // sound as one voice; they are joined as they come.
    const auto mel = usableReferenceMel(*extractor, referenceAudioURL);
    std::vector<float> samples;
    for (const auto& range : ranges) {
        std::string chunk;
        // Ranges are half open: lowerBound 0 and upperBound 3 join clusters 0, 1 and 2.
        for (std::size_t i = range.lowerBound; i < range.upperBound; ++i) chunk += characters[i];
        // The synthesizer is fetched anew for each chunk. A cleanup() between chunks therefore
        // ends the call with notInitialized and drops the samples gathered so far, while a fresh
        // initialisation lets the remaining chunks use the new one.
        std::shared_ptr<StyleTTS2Synthesizer> synthesizer;
        {
            std::lock_guard lock(mutex_);
            synthesizer = synthesizer_;
        }
        if (!synthesizer) throw StyleTTS2Error::notInitialized();
        const auto piece = synthesizer->synthesize(StyleTTS2TextCleaner::encode(chunk, true), mel.mel, mel.frames,
                                                   alpha, beta, noiseSeed);
        // The pieces meet with no gap and no cross-fade.
        samples.insert(samples.end(), piece.begin(), piece.end());
    }
    return samples;
}

std::vector<float> StyleTTS2Manager::synthesizeIpa(std::string_view ipa, const fs::path& referenceAudioURL, float alpha,
                                                   float beta, std::uint64_t noiseSeed) {
    // Encoding happens before synthesizeWhole() tests for initialisation, so an encoding error
    // would surface first.
    return synthesizeWhole(StyleTTS2TextCleaner::encode(ipa, true), referenceAudioURL, alpha, beta, noiseSeed);
}

std::vector<float> StyleTTS2Manager::synthesizeTokenIds(const std::vector<std::int32_t>& tokenIds,
                                                        const fs::path& referenceAudioURL, float alpha, float beta,
                                                        std::uint64_t noiseSeed) {
    return synthesizeWhole(tokenIds, referenceAudioURL, alpha, beta, noiseSeed);
}

// Only the synthesizer is needed, as no audio is read. The frame count has to be the one returned
// with the mel, because the flat array does not carry its own shape.
std::vector<float> StyleTTS2Manager::synthesizeTokenIds(const std::vector<std::int32_t>& tokenIds,
                                                        const std::vector<float>& referenceMel, int referenceMelFrames,
                                                        float alpha, float beta, std::uint64_t noiseSeed) {
    std::shared_ptr<StyleTTS2Synthesizer> synthesizer;
    {
        std::lock_guard lock(mutex_);
        synthesizer = synthesizer_;
    }
    if (!synthesizer) throw StyleTTS2Error::notInitialized();
    return synthesizer->synthesize(tokenIds, referenceMel, referenceMelFrames, alpha, beta, noiseSeed);
}

StyleTTS2MelExtractor::Result StyleTTS2Manager::referenceMel(const fs::path& from) const {
    std::shared_ptr<const StyleTTS2MelExtractor> extractor;
    {
        std::lock_guard lock(mutex_);
        extractor = melExtractor_;
    }
    if (!extractor) throw StyleTTS2Error::notInitialized();
    // The mel is returned with its frame count, and both are needed for the overload that takes a
    // ready mel.
    return extractor->compute(loadReferenceAudio(from));
}

} // namespace korvane
