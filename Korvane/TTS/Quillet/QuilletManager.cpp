/*
 * Turns English text or ready phonemes into audio samples. Text is cut into sentences, each
 * sentence is turned into phonemes and these into chunks the model can take; the chunks are then
 * rendered one by one and joined. Text needs a completed `initialize()`, while phonemes skip the
 * English frontend and need only the store's models and vocabulary. The mutex guards the ready
 * flag and the two cached phonemizers, and it is released during downloads, lexicon loading and
 * synthesis.
 */
#include "Korvane/TTS/Quillet/QuilletManager.h"

#include "Korvane/Shared/CancellationError.h"
#include "Korvane/TTS/G2P/G2PModel.h"
#include "Korvane/TTS/Quillet/QuilletError.h"
#include "Korvane/TTS/Quillet/QuilletModelStore.h"
#include "Korvane/TTS/Quillet/QuilletSynthesizer.h"
#include "Korvane/TTS/RaruraVav/Assets/RaruraVavResourceDownloader.h"
#include "Korvane/TTS/RaruraVav/Assets/RaruraVavVocab.h"
#include "Korvane/TTS/RaruraVav/G2P/English/MisakiBritishFallback.h"
#include "Korvane/TTS/RaruraVav/G2P/English/RaruraVavEnglishPhonemizer.h"
#include "Korvane/TTS/Shared/EnglishTextNormalizer.h"
#include "Korvane/TTS/Shared/PhonemeChunker.h"
#include "platform/foundation/DomainError.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>

namespace korvane {

namespace fs = std::filesystem;
namespace unicode = platform::unicode;
using Phonemizer = RaruraVavEnglishPhonemizer;

namespace {

// The range covers line feed, vertical tab, form feed and carriage return; the others are next
// line, line separator and paragraph separator. A CR LF pair arrives as one grapheme cluster and
// is recognized by its first scalar.
bool isLineBreak(char32_t scalar) {
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

// Compares the whole cluster, so a full stop with a combining mark attached does not count.
bool endsSentence(std::string_view character) {
    return character == "." || character == "!" || character == "?" || character == "\u2026";
}

std::string replacingAll(std::string text, std::string_view from, std::string_view to) {
    // The search goes on behind the inserted text, so a replacement that contains `from` is not
    // replaced again. `from` must not be empty, because an empty pattern matches everywhere.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

// `store_` gets a copy of the directory and only `englishG2P_` takes it by move. Members are
// initialized in the order of their declaration, so `store_` has to be declared first.
QuilletManager::QuilletManager(QuilletVersion version, QuilletVariant variant, std::optional<fs::path> directory,
                               platform::coreml::MLComputeUnits computeUnits)
    : version_(version), store_(std::make_shared<QuilletModelStore>(version, variant, directory, computeUnits)),
      englishG2P_(G2PModel::shared(std::move(directory))) {}

QuilletManager::~QuilletManager() = default;

const AppLogger& QuilletManager::logger() {
    static const AppLogger instance("QuilletManager");
    return instance;
}

const std::vector<QuilletVoice>& QuilletManager::voices() const {
    return QuilletVersions::voices(version_);
}

void QuilletManager::initialize(std::stop_token stopToken) {
    // Runs on every call, even when the frontend is ready: `cleanup()` unloads the models but
    // leaves the ready flag set, and a later `initialize()` must bring them back.
    store_->loadIfNeeded(stopToken);
    {
        // The lock covers just the check, so two first calls at the same time may both go through
        // the steps below.
        std::lock_guard lock(mutex_);
        if (englishFrontendReady_) return;
    }
    RaruraVavResourceDownloader::ensureG2PAssets(store_->directory());
    englishG2P_->ensureModelsAvailable();
    // Only makes sure the American lexicon is on disk; without it the words
    // go to the G2P model. The British one is fetched when first needed.
    RaruraVavResourceDownloader::ensureEnglishLexicon(store_->directory(), false);
    // Reached only when nothing above has thrown; after a failure the flag stays false and the
    // next call tries again.
    std::lock_guard lock(mutex_);
    englishFrontendReady_ = true;
}

bool QuilletManager::isAvailable() const {
    return store_->hasModels();
}

// Drops only the manager's own references. A phonemizer that a running call already holds lives on
// until that call ends, and the lexicon caches are left alone.
void QuilletManager::cleanup() {
    store_->unload();
    std::lock_guard lock(mutex_);
    americanPhonemizer_.reset();
    britishPhonemizer_.reset();
}

void QuilletManager::checkVoice(QuilletVoice voice) const {
    const auto& offered = voices();
    if (std::find(offered.begin(), offered.end(), voice) == offered.end())
        throw QuilletError::unsupportedVoice(std::string(QuilletVoices::rawValue(voice)),
                                             std::string(QuilletVersions::rawValue(version_)));
}

// Returns the cached phonemizer for the accent or builds one. If the vocabulary or the lexicon
// can't be loaded, the caller still gets a phonemizer, but one without a lexicon that leaves words
// to the G2P fallback.
std::shared_ptr<const Phonemizer> QuilletManager::ensurePhonemizer(bool british) {
    {
        std::lock_guard lock(mutex_);
        // `cached` refers to the member itself; the returned copy is made while the lock is still
        // held.
        if (const auto& cached = british ? britishPhonemizer_ : americanPhonemizer_) return cached;
    }
    // Failures are not cached: the next call tries the lexicon again.
    const auto uncached = [british](std::set<std::string, std::less<>> punctuation) {
        return std::make_shared<const Phonemizer>(Phonemizer{{}, {}, {}, std::move(punctuation), british});
    };
    const auto warn = [british](const std::exception_ptr& error) {
        logger().warning(std::string(british ? "British" : "American") + " English lexicon unavailable (" +
                         platform::foundation::localizedDescription(error) + "); using BART G2P only");
    };

    std::shared_ptr<const RaruraVavVocab> vocab;
    try {
        vocab = store_->vocabulary();
    } catch (...) {
        warn(std::current_exception());
        // Without the vocabulary the punctuation isn't known either, so this set is empty, unlike
        // in the later fallbacks.
        return uncached({});
    }
    std::set<std::string, std::less<>> tokens;
    std::set<std::string, std::less<>> punctuation;
    // Every vocabulary entry counts as a token, and those whose first scalar is no letter, number
    // or white space also count as punctuation: "," would go into both sets, "a" only into the
    // first.
    for (const auto& [character, id] : vocab->map()) {
        tokens.insert(character);
        const char32_t first = unicode::firstScalar(character);
        if (!unicode::isAlphabetic(first) && !unicode::hasNumericType(first) && !unicode::isWhiteSpace(first))
            punctuation.insert(character);
    }

    const auto folder = RaruraVavResourceDownloader::ensureEnglishLexicon(store_->directory(), british);
    // The downloader has already said why.
    if (!folder) return uncached(std::move(punctuation));
    LexiconAssetCache& cache = british ? britishLexiconCache_ : americanLexiconCache_;
    try {
        cache.ensureLoaded(*folder, tokens, LexiconAssetCache::englishFileName(british));
    } catch (...) {
        warn(std::current_exception());
        return uncached(std::move(punctuation));
    }
    // Built outside the lock, so two threads may each build one and the later replaces the
    // earlier. Both are immutable and shared, so either result can be used.
    auto phonemizer = std::make_shared<const Phonemizer>(Phonemizer::make(cache.lexicons(), {}, punctuation, british));
    std::lock_guard lock(mutex_);
    (british ? britishPhonemizer_ : americanPhonemizer_) = phonemizer;
    return phonemizer;
}

std::string QuilletManager::textToPhonemes(std::string_view text, QuilletVoice voice) {
    {
        std::lock_guard lock(mutex_);
        if (!englishFrontendReady_) throw QuilletError::notInitialized();
    }
    const bool british = QuilletVoices::isBritish(voice);
    const auto phonemizer = ensurePhonemizer(british);
    // Words no lexicon knows go to the G2P model, whose answers are
    // American: a British voice hears them converted.
    const std::shared_ptr<G2PModel> g2p = englishG2P_;
    // Captures the model by value, so the callback doesn't depend on the manager. American voices
    // get the answer unchanged, as does a British voice when there is no answer or an empty one.
    const auto fallback = [g2p, british](const std::string& word) -> std::optional<std::vector<std::string>> {
        auto tokens = g2p->phonemize(word);
        if (!british || !tokens || tokens->empty()) return tokens;
        // The conversion works on the whole word, so the tokens are joined first and the result
        // goes back as a single token.
        std::string joined;
        for (const std::string& token : *tokens) joined += token;
        return std::vector<std::string>{MisakiBritishFallback::fromAmerican(joined)};
    };
    const std::string phonemes = phonemizer->phonemize(EnglishTextNormalizer::normalizeForFrontend(text), fallback);
    // The models know neither the flap nor the glottal stop.
    return replacingAll(replacingAll(phonemes, "\u027E", "T"), "\u0294", "t");
}

std::string QuilletManager::phonemes(std::string_view text, QuilletVoice voice) {
    return textToPhonemes(text, voice);
}

std::vector<float> QuilletManager::synthesizeText(std::string_view text, QuilletVoice voice, float speed,
                                                  std::uint64_t noiseSeed, std::stop_token stopToken) {
    // Comes first, so a voice this version lacks fails before any text is processed.
    checkVoice(voice);
    std::vector<std::string> pieces;
    // Each sentence is phonemized and chunked by itself, so no chunk spans two sentences.
    for (const std::string& sentence : sentences(text))
        for (std::string& chunk : chunks(textToPhonemes(sentence, voice))) pieces.push_back(std::move(chunk));
    return synthesizeChunks(pieces, voice, speed, noiseSeed, stopToken);
}

std::vector<float> QuilletManager::synthesizePhonemes(std::string_view phonemes, QuilletVoice voice, float speed,
                                                      std::uint64_t noiseSeed, std::stop_token stopToken) {
    checkVoice(voice);
    return synthesizeChunks(chunks(phonemes), voice, speed, noiseSeed, stopToken);
}

std::vector<float> QuilletManager::synthesizeChunks(const std::vector<std::string>& chunks, QuilletVoice voice,
                                                    float speed, std::uint64_t noiseSeed,
                                                    const std::stop_token& stopToken) {
    // Fetched once before the loop, so all chunks of a call are rendered with the same models.
    const QuilletModelStore::Models models = store_->models();
    const std::shared_ptr<const RaruraVavVocab> vocab = store_->vocabulary();
    std::optional<std::int32_t> speaker;
    // Only v1.2 takes a speaker number; for any other version it stays empty.
    if (version_ == QuilletVersion::v12) speaker = QuilletVoices::ordinal(voice);

    std::vector<float> samples;
    for (std::size_t index = 0; index < chunks.size(); ++index) {
        // Checked between chunks only: a chunk that has begun is finished first, and on
        // cancellation the samples gathered so far are lost.
        if (stopToken.stop_requested()) throw CancellationError();
        // With seed 7 and three chunks of which the second has nothing to speak, the first is
        // rendered with seed 7 and the third with 9.
        const std::vector<std::int32_t> ids = vocab->encode(chunks[index]);
        // Only the two framing ids: nothing in the chunk is in the vocabulary.
        if (ids.size() < 3) continue;
        // Skipped chunks still count, so a chunk's seed depends on its
        // place alone; the sum wraps.
        const std::vector<float> chunkSamples = QuilletSynthesizer::synthesize(
            ids, speaker, speed, noiseSeed + static_cast<std::uint64_t>(index), *models.text, *models.acoustic);
        samples.insert(samples.end(), chunkSamples.begin(), chunkSamples.end());
    }
    // Also reached when there were no chunks at all, as with blank text.
    if (samples.empty()) throw QuilletError::inputProcessingFailed("no speakable phonemes in input");
    return samples;
}

// Cuts at each line break and at white space that follows an end mark. "Hi. It is 3.5" gives "Hi."
// and "It is 3.5", as no white space follows the second point. A closing quote after the mark
// prevents the cut, since only the last character is looked at.
std::vector<std::string> QuilletManager::sentences(std::string_view text) {
    std::vector<std::string> found;
    std::string current;
    // A view into `characters`, which must stay alive and unchanged during the loop.
    std::string_view last;
    bool skippingWhitespace = false;
    const std::vector<std::string> characters = unicode::graphemeClusters(text);
    for (const std::string& character : characters) {
        const char32_t first = unicode::firstScalar(character);
        const bool whitespace = unicode::isWhiteSpace(first);
        // After a cut, further white space is swallowed, line breaks included, so a blank line
        // doesn't produce extra pieces.
        if (skippingWhitespace && whitespace) continue;
        skippingWhitespace = false;
        if (isLineBreak(first) || (whitespace && !current.empty() && endsSentence(last))) {
            found.push_back(std::move(current));
            // A moved-from string has unspecified contents, so it is emptied before the next
            // sentence is collected.
            current.clear();
            last = {};
            skippingWhitespace = true;
            continue;
        }
        current += character;
        last = character;
    }
    // The rest after the last cut may be empty, as may a piece before a leading line break; the
    // trimming below drops both.
    found.push_back(std::move(current));

    std::vector<std::string> kept;
    for (const std::string& sentence : found) {
        const std::string_view trimmed = unicode::trimmingWhitespaces(sentence);
        if (!trimmed.empty()) kept.emplace_back(trimmed);
    }
    return kept;
}

std::vector<std::string> QuilletManager::chunks(std::string_view phonemes) {
    // Shared by the text and the phoneme path, so the same length limit holds for both.
    return PhonemeChunker::chunk(phonemes, static_cast<std::size_t>(QuilletConstants::maxPhonemeLength),
                                 PhonemeChunker::defaultBoundaryPunctuation(), true);
}

} // namespace korvane
