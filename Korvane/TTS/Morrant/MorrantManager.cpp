/*
 * Turns text or phonemes into one sample buffer. Text goes through the phonemizer into the phoneme
 * path, which cuts it into chunks, maps each to symbol ids, runs the synthesizer and appends pause
 * and audio. Initialisation publishes the synthesizer first and the phonemizer later, so the
 * phoneme path is usable earlier than the text path. Each operation copies the shared pointer it
 * needs under mutex_ and then works without the lock.
 */
#include "Korvane/TTS/Morrant/MorrantManager.h"

#include "Korvane/TTS/G2P/G2PModel.h"
#include "Korvane/TTS/Morrant/MorrantError.h"
#include "Korvane/TTS/Morrant/MorrantModelStore.h"
#include "Korvane/TTS/Morrant/MorrantSymbols.h"
#include "Korvane/TTS/Morrant/MorrantSynthesizer.h"
#include "Korvane/TTS/Shared/LexiconAssetCache.h"
#include "Korvane/TTS/Shared/PhonemeChunker.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2Phonemizer.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2ResourceDownloader.h"
#include "platform/foundation/DomainError.h"
#include "platform/unicode/UnicodeText.h"

#include <exception>
#include <set>

namespace korvane {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;

MorrantManager::MorrantManager(MorrantVariant variant, std::optional<fs::path> directory, MLComputeUnits computeUnits,
                               float noiseScale, float speed)
    : logger_("MorrantManager"), variant_(variant), directory_(std::move(directory)), computeUnits_(computeUnits),
      noiseScale_(noiseScale), speed_(speed) {}

MorrantManager::~MorrantManager() = default;

std::unique_ptr<MorrantManager> MorrantManager::downloadAndCreate(MorrantVariant variant,
                                                                  std::optional<fs::path> directory,
                                                                  MLComputeUnits computeUnits) {
    auto manager =
        std::make_unique<MorrantManager>(variant, std::move(directory), computeUnits,
                                         MorrantConstants::defaultNoiseScale, MorrantConstants::defaultSpeed);
    // If this throws, the unique_ptr destroys the half-ready manager, so the caller gets either an
    // initialised one or the exception.
    manager->initialize();
    return manager;
}

bool MorrantManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return synthesizer_ != nullptr;
}

// Runs without mutex_ and touches only the constant directory_, so slow asset work here does not
// block other callers. Any exception leaves through initialize(), which turns it into a warning.
std::shared_ptr<const StyleTTS2Phonemizer> MorrantManager::buildFrontEnd() const {
    StyleTTS2ResourceDownloader::ensureG2PAssets(directory_);
    const fs::path lexiconFolder = StyleTTS2ResourceDownloader::ensureLexiconCache(directory_);
    auto g2p = G2PModel::shared(directory_);
    g2p->ensureModelsAvailable();

    // Only pronunciations made entirely of Morrant symbols survive.
    std::set<std::string, std::less<>> allowedTokens;
    // Each symbol becomes its own one-scalar UTF-8 string, since the filter set holds strings and
    // not code points.
    for (char32_t symbol : MorrantSymbols::symbols)
        allowedTokens.insert(platform::unicode::fromScalars(std::u32string_view(&symbol, 1)));
    LexiconAssetCache cache;
    cache.ensureLoaded(lexiconFolder, allowedTokens, LexiconAssetCache::englishFileName(false));
    LexiconAssetCache::Lexicons lexicons = cache.lexicons();
    return std::make_shared<const StyleTTS2Phonemizer>(std::move(lexicons.word), std::move(lexicons.caseSensitive),
                                                       std::move(g2p));
}

void MorrantManager::initialize() {
    // Held for the whole call, so a second caller waits and then finds synthesizer_ set. It is
    // separate from mutex_ so that isAvailable() and synthesis do not wait for a download.
    std::lock_guard initializing(initializeMutex_);
    {
        std::lock_guard lock(mutex_);
        // The synthesizer alone marks the manager as initialised. After a front-end failure
        // another call therefore returns here without trying the front end again; cleanup() has to
        // come first.
        if (synthesizer_) return;
    }
    auto store = std::make_shared<MorrantModelStore>(variant_, directory_, computeUnits_);
    // The store is still local, so an exception here leaves the members untouched and a later call
    // starts afresh.
    store->loadIfNeeded();
    auto synthesizer = std::make_shared<const MorrantSynthesizer>(store, variant_);
    {
        // Published before the front end is built: from here isAvailable() is true and
        // synthesizeIpa works, while synthesizeText still throws notInitialized until phonemizer_
        // is set.
        std::lock_guard lock(mutex_);
        store_ = store;
        synthesizer_ = std::move(synthesizer);
    }

    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
    try {
        phonemizer = buildFrontEnd();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        logger_.warning("English frontend load failed (" + MorrantError::debugText(error) +
                        "); text synthesis unavailable, use synthesize(ipa:). Detail: " +
                        platform::foundation::localizedDescription(error));
        // An empty-table phonemizer instead of null lets synthesizeText get past its
        // notInitialized check, which is kept for a manager that was not set up.
        auto fallback =
            std::make_shared<const StyleTTS2Phonemizer>(StyleTTS2Phonemizer::Table{}, StyleTTS2Phonemizer::Table{});
        std::lock_guard lock(mutex_);
        phonemizer_ = std::move(fallback);
        return;
    }
    // Read before the move below empties the local pointer.
    const std::size_t entries = phonemizer->wordToPhonemes().size();
    {
        std::lock_guard lock(mutex_);
        phonemizer_ = std::move(phonemizer);
    }
    logger_.info("Morrant " + std::string(MorrantVariants::rawValue(variant_)) + " ready \u2014 lexicon " +
                 std::to_string(entries) + " entries, compute " +
                 std::string(platform::coreml::computeUnitsName(computeUnits_)));
}

void MorrantManager::cleanup() {
    std::shared_ptr<MorrantModelStore> store;
    {
        std::lock_guard lock(mutex_);
        store = store_;
    }
    // Called without mutex_, because the store's own lock can be held through a long model load
    // and waiting for it here would stall each user of the manager. The local copy keeps the store
    // alive meanwhile.
    if (store) store->unload();
    std::lock_guard lock(mutex_);
    store_.reset();
    synthesizer_.reset();
    phonemizer_.reset();
}

std::vector<float> MorrantManager::synthesizeText(std::string_view text, std::uint64_t noiseSeed) {
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
    {
        std::lock_guard lock(mutex_);
        phonemizer = phonemizer_;
    }
    // Null before initialize() has finished the front end and after cleanup().
    if (!phonemizer) throw MorrantError::notInitialized();
    std::string phonemes;
    try {
        phonemes = phonemizer->phonemize(text);
    } catch (...) {
        throw MorrantError::phonemizationFailed(MorrantError::debugText(std::current_exception()));
    }
    // Outside the try block, so synthesis errors keep their own case and are not relabelled as
    // phonemizationFailed.
    return synthesizeIpa(phonemes, noiseSeed);
}

int MorrantManager::pauseSamples(std::string_view afterChunk) {
    const std::size_t first = afterChunk.find_first_not_of(" \t");
    // A blank or empty chunk leaves no last character; returning here also guarantees that
    // characters.back() below has an element.
    if (first == std::string_view::npos) return 1920;
    const std::size_t last = afterChunk.find_last_not_of(" \t");
    const auto characters = platform::unicode::graphemeClusters(afterChunk.substr(first, last - first + 1));
    const std::string& end = characters.back();
    // The comparison is on a whole grapheme cluster, so a mark combined with an accent does not
    // match. At 24 kHz the 6720 samples last 280 ms; "wait. " is trimmed to end in "." and gives
    // 5280, or 220 ms.
    if (end == "?") return 6720;
    if (end == "!") return 5760;
    if (end == ".") return 5280;
    if (end == ";") return 3840;
    if (end == ":") return 3120;
    if (end == ",") return 2160;
    return 1920;
}

std::vector<float> MorrantManager::synthesizeIpa(std::string_view ipa, std::uint64_t noiseSeed) {
    std::shared_ptr<const MorrantSynthesizer> synthesizer;
    {
        std::lock_guard lock(mutex_);
        synthesizer = synthesizer_;
    }
    if (!synthesizer) throw MorrantError::notInitialized();

    // The chunk limit and the ranges count grapheme clusters, not bytes, so a letter with its
    // combining marks is not split. The ranges index this vector, which is why the chunks are
    // rebuilt from it.
    const auto characters = platform::unicode::graphemeClusters(ipa);
    const auto ranges =
        PhonemeChunker::chunkRanges(characters, static_cast<std::size_t>(MorrantConstants::maxPhonemeChunkChars),
                                    PhonemeChunker::defaultBoundaryPunctuation());
    if (ranges.empty()) throw MorrantError::inputProcessingFailed("no speakable phonemes in input");
    std::vector<std::string> chunks;
    for (const auto& range : ranges) {
        std::string chunk;
        for (std::size_t i = range.lowerBound; i < range.upperBound; ++i) chunk += characters[i];
        chunks.push_back(std::move(chunk));
    }

    std::vector<float> samples;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const auto ids = MorrantSymbols::intersperse(MorrantSymbols::sequence(chunks[i]));
        // A chunk without symbols adds neither audio nor a pause but keeps its index. With chunks
        // 0, 1 and 2 where 1 is skipped, the result is audio 0, the pause chosen by the end of
        // chunk 1, then audio 2 made with noiseSeed + 2. No pause follows the last chunk.
        if (ids.size() <= 1) continue;
        // The pause follows the chunk before, spoken or not.
        if (i > 0) samples.insert(samples.end(), static_cast<std::size_t>(pauseSamples(chunks[i - 1])), 0.0f);
        // The seed of chunk i wraps around modulo 2^64.
        const auto audio = synthesizer->synthesize(ids, noiseScale_, speed_, noiseSeed + i);
        samples.insert(samples.end(), audio.begin(), audio.end());
    }
    if (samples.empty()) throw MorrantError::inputProcessingFailed("synthesis produced no audio");
    return samples;
}

} // namespace korvane
