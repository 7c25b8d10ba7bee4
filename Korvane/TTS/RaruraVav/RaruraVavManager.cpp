// The manager's set-up, its settings and the text front ends of the five
// variants; synthesis and chunking live in RaruraVavManagerSynthesis.cpp.
#include "Korvane/TTS/RaruraVav/RaruraVavManager.h"

#include "Korvane/Shared/PlatformSupport.h"
#include "Korvane/TTS/G2P/G2PModel.h"
#include "Korvane/TTS/RaruraVav/Assets/RaruraVavResourceDownloader.h"
#include "Korvane/TTS/RaruraVav/G2P/English/RaruraVavEnglishPhonemizer.h"
#include "Korvane/TTS/RaruraVav/G2P/French/FrenchG2P.h"
#include "Korvane/TTS/RaruraVav/G2P/Japanese/JapaneseCutlet.h"
#include "Korvane/TTS/RaruraVav/G2P/Japanese/JapaneseG2P.h"
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinG2P.h"
#include "Korvane/TTS/RaruraVav/G2P/RaruraVavLexicon.h"
#include "Korvane/TTS/RaruraVav/G2P/Spanish/SpanishG2P.h"
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavModelStore.h"
#include "Korvane/TTS/RaruraVav/RaruraVavConstants.h"
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"
#include "Korvane/TTS/Shared/EnglishTextNormalizer.h"
#include "Korvane/TTS/Shared/TextNormalizationEngine.h"
#include "platform/foundation/DomainError.h"
#include "platform/unicode/UnicodeText.h"

#include <cmath>

namespace korvane {

namespace {

constexpr std::string_view bnnsWarning =
    "This OS build has a known Apple BNNS bug that can intermittently crash Kokoro synthesis (EXC_BAD_ACCESS in "
    "libBNNS) regardless of compute-unit routing. macOS 26.6 fixes it; on iOS the 26.6 line still crashes. "
    "See the Korvane issue tracker's BNNS crash report for the details.";

// The engine's spoken form, or the text itself when it has none.
std::string normalizedBy(std::string_view text, const char* language) {
    return TextNormalizationEngine::normalize(text, language).value_or(std::string(text));
}

bool inRange(char32_t scalar, char32_t low, char32_t high) {
    return scalar >= low && scalar <= high;
}

// Converts a duration to 25 ms frames. 60 ms is 2.4 and gives 2, 62.5 ms is 2.5 and gives 3, and a
// minute is 2400, which is cut to the upper bound.
std::int32_t pauseFrames(std::chrono::nanoseconds duration) {
    const double milliseconds = static_cast<double>(duration.count()) / 1e6;
    // std::round takes halves away from zero; the bounds are applied before
    // the conversion so that a huge duration cannot overflow it.
    const double frames = std::round(milliseconds / 25.0);
    // Catches zero and negative durations too, so a listed character gets at least one frame.
    if (!(frames > 1.0)) return 1;
    if (frames > RaruraVavConstants::maxAcousticFrames) return RaruraVavConstants::maxAcousticFrames;
    return static_cast<std::int32_t>(frames);
}

} // namespace

// The order of the initialisers follows the member declarations, and store_ has to stay ahead of
// englishG2P_: the G2P model is looked up by the store's directory, which may come from a store
// passed in and not from the directory argument. Without a default voice the variant supplies its
// own.
RaruraVavManager::RaruraVavManager(RaruraVavVariant variant, std::optional<std::string> defaultVoice,
                                   std::optional<std::filesystem::path> directory, RaruraVavComputeUnits computeUnits,
                                   std::shared_ptr<RaruraVavModelStore> modelStore, RaruraVavVersion version)
    : store_(modelStore ? std::move(modelStore)
                        : std::make_shared<RaruraVavModelStore>(std::move(directory), computeUnits, variant, version)),
      variant_(variant), englishG2P_(G2PModel::shared(store_->directory())),
      defaultVoice_(defaultVoice ? std::move(*defaultVoice) : std::string(RaruraVavVariants::defaultVoice(variant))) {}

RaruraVavManager::~RaruraVavManager() = default;

void RaruraVavManager::initialize(const std::optional<std::set<std::string>>& preloadVoices) {
    const OperatingSystemVersion os = PlatformSupport::operatingSystemVersion();
    // This only logs; loading goes on whatever the system version.
    if (os.majorVersion == 26 && (os.minorVersion == 4 || os.minorVersion == 5)) logger_.warning(bnnsWarning);

    // The models come first, then the variant's front end, then the voices. A failure in one step
    // throws and leaves the later ones undone.
    store_->loadIfNeeded();
    switch (variant_) {
    case RaruraVavVariant::english:
        prepareEnglishFrontend();
        break;
    case RaruraVavVariant::spanish:
        // The returned lexicon is dropped: the call is made for its loading, so that the first
        // synthesis need not wait for it. The French pipeline below is fetched for the same
        // reason.
        store_->spanishLexicon();
        break;
    case RaruraVavVariant::french:
        store_->frenchG2PPipeline();
        RaruraVavResourceDownloader::ensureMultilingualG2PAssets(store_->directory());
        break;
    case RaruraVavVariant::mandarin:
    case RaruraVavVariant::japanese:
        // Built on first use.
        break;
    }
    if (preloadVoices)
        for (const std::string& voice : *preloadVoices) store_->voicePack(voice);
}

bool RaruraVavManager::isAvailable() const {
    return store_->isLoaded();
}

void RaruraVavManager::setDefaultVoice(std::string voice) {
    std::lock_guard lock(mutex_);
    defaultVoice_ = std::move(voice);
}

std::string RaruraVavManager::defaultVoice() const {
    std::lock_guard lock(mutex_);
    return defaultVoice_;
}

void RaruraVavManager::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    // Held by the store and not by this object, so the manager's mutex is not involved.
    store_->setMandarinCustomLexicon(std::move(lexicon));
}

void RaruraVavManager::setPunctuationPauses(const std::map<std::string, std::chrono::nanoseconds>& pauses) {
    RaruraVavPauses::PauseTable frames;
    // The table is built before the lock is taken and then replaces the old one whole, so a reader
    // sees either the old settings or the new ones, never a mixture.
    for (const auto& [character, duration] : pauses) frames[character] = pauseFrames(duration);
    std::lock_guard lock(mutex_);
    punctuationPauses_ = std::move(frames);
}

RaruraVavPauses::PauseTable RaruraVavManager::punctuationPauses() const {
    std::lock_guard lock(mutex_);
    return punctuationPauses_;
}

void RaruraVavManager::setEnglishCustomLexicon(std::map<std::string, std::string, std::less<>> lexicon) {
    std::lock_guard lock(mutex_);
    englishCustomLexicon_ = std::move(lexicon);
    // The cached phonemizer was built with the previous custom lexicon inside it. Dropping it
    // makes the next ensureEnglishPhonemizer() build one with the new entries.
    englishPhonemizer_.reset();
}

// Fetches the English assets once per manager. The lock covers only the flag, so two threads
// arriving together may both go through the steps below; neither holds up the setters while it
// downloads.
void RaruraVavManager::prepareEnglishFrontend() {
    {
        std::lock_guard lock(mutex_);
        if (englishFrontendReady_) return;
    }
    // A throw from here or from the next call leaves the flag false, and the next caller tries
    // again.
    RaruraVavResourceDownloader::ensureG2PAssets(store_->directory());
    englishG2P_->ensureModelsAvailable();
    // Optional: without it the words go to the G2P model.
    RaruraVavResourceDownloader::ensureEnglishLexicon(store_->directory(), false);
    std::lock_guard lock(mutex_);
    englishFrontendReady_ = true;
}

// Returns the phonemizer by value, from the cache if there is one. Otherwise it builds one from
// the vocabulary, the English lexicon and the custom entries. A missing vocabulary or lexicon does
// not fail the call: the result then has empty lexicons but still honours the custom entries.
RaruraVavEnglishPhonemizer RaruraVavManager::ensureEnglishPhonemizer() {
    std::map<std::string, std::string, std::less<>> customLexicon;
    {
        std::lock_guard lock(mutex_);
        if (englishPhonemizer_) return *englishPhonemizer_;
        // Copied under the lock, so the build below can run unlocked while a setter replaces the
        // original.
        customLexicon = englishCustomLexicon_;
    }
    // Not cached: the next call tries the lexicon again.
    auto fallback = [&](const std::exception_ptr& error, std::set<std::string, std::less<>> punctuation) {
        logger_.warning("English lexicon unavailable (" + platform::foundation::localizedDescription(error) +
                        "); using BART G2P only");
        return RaruraVavEnglishPhonemizer{{}, {}, customLexicon, std::move(punctuation), false};
    };

    std::optional<RaruraVavVocab> vocab;
    try {
        store_->loadIfNeeded();
        vocab = store_->vocabulary();
    } catch (...) {
        // The punctuation set is empty here because it is derived from the vocabulary that failed
        // to load.
        return fallback(std::current_exception(), {});
    }
    std::set<std::string, std::less<>> punctuation;
    std::set<std::string, std::less<>> tokens;
    // Each vocabulary key counts as a token. A key whose first scalar is neither a letter, a
    // number nor white space is also punctuation: "," goes into both sets, "a" only into the
    // tokens.
    for (const auto& [character, id] : vocab->map()) {
        tokens.insert(character);
        const std::u32string scalars = platform::unicode::unicodeScalars(character);
        if (scalars.empty()) continue;
        const char32_t first = scalars.front();
        if (!platform::unicode::isAlphabetic(first) && !platform::unicode::hasNumericType(first) &&
            !platform::unicode::isWhiteSpace(first))
            punctuation.insert(character);
    }

    const auto folder = RaruraVavResourceDownloader::ensureEnglishLexicon(store_->directory(), false);
    // The downloader has already said why.
    if (!folder) return RaruraVavEnglishPhonemizer{{}, {}, customLexicon, punctuation, false};
    try {
        // The tokens are passed along with the folder, which is why the vocabulary has to be read
        // before the lexicon.
        englishLexiconCache_.ensureLoaded(*folder, tokens, "us_lexicon_cache.json");
    } catch (...) {
        return fallback(std::current_exception(), punctuation);
    }
    auto phonemizer = std::make_shared<const RaruraVavEnglishPhonemizer>(RaruraVavEnglishPhonemizer::make(
        englishLexiconCache_.lexicons(), std::move(customLexicon), std::move(punctuation), false));
    std::lock_guard lock(mutex_);
    // Only a phonemizer with its lexicon loaded gets this far and is kept.
    englishPhonemizer_ = phonemizer;
    return *phonemizer;
}

std::string RaruraVavManager::phonemize(std::string_view text) {
    const RaruraVavEnglishPhonemizer phonemizer = ensureEnglishPhonemizer();
    std::shared_ptr<G2PModel> g2p = englishG2P_;
    // The callback holds its own shared pointer to the G2P model, so it does not depend on this
    // object's member.
    return phonemizer.phonemize(text, [g2p](const std::string& word) { return g2p->phonemize(word); });
}

// Normalises, phonemizes, then rewrites the flap. It does not fetch assets itself: initialize()
// does that for the English variant and englishPhonemes() for any other. The output pointer may be
// null when the caller has no use for the normalised text.
std::string RaruraVavManager::englishRoute(std::string_view text, std::optional<std::string>* normalizedText) {
    std::string normalized = EnglishTextNormalizer::normalizeForFrontend(text);
    std::string phonemes = phonemize(normalized);
    // The models know the flap only as "T".
    std::string result;
    result.reserve(phonemes.size());
    constexpr std::string_view flap = "\u027E";
    for (std::size_t index = 0; index < phonemes.size();) {
        // The flap takes two bytes in UTF-8, so both are compared and skipped together. Other
        // bytes are copied one at a time, which leaves longer characters intact: "wɔɾɚ" becomes
        // "wɔTɚ".
        if (phonemes.compare(index, flap.size(), flap) == 0) {
            result += 'T';
            index += flap.size();
        } else {
            result += phonemes[index++];
        }
    }
    if (normalizedText) *normalizedText = std::move(normalized);
    return result;
}

std::string RaruraVavManager::englishPhonemes(std::string_view text) {
    // Needed because a manager of another variant never prepares the English assets in
    // initialize().
    prepareEnglishFrontend();
    return englishRoute(text, nullptr);
}

std::string RaruraVavManager::phonemes(std::string_view text) {
    return resolveFrontend(text).phonemes;
}

// Passes the phonemes through if they hold at least one letter and throws otherwise, so "" and
// "..." both fail. The original text serves the message only.
std::string RaruraVavManager::nonEmpty(std::string phonemes, std::string_view text) {
    for (const char32_t scalar : platform::unicode::unicodeScalars(phonemes))
        if (platform::unicode::isAlphabetic(scalar)) return phonemes;
    throw RaruraVavError::inputProcessingFailed("G2P produced no phonemes for '" + std::string(text) + "'.");
}

// Picks the route by variant and reports what was spoken along with the phonemes. The Spanish and
// French routes insist on at least one letter in the result; the other routes return what they
// get.
RaruraVavManager::FrontendResult RaruraVavManager::resolveFrontend(std::string_view text) {
    switch (variant_) {
    case RaruraVavVariant::english: {
        FrontendResult result;
        result.phonemes = englishRoute(text, &result.normalizedText);
        return result;
    }
    case RaruraVavVariant::mandarin: {
        store_->loadIfNeeded();
        std::string normalized = normalizedBy(text, "zh");
        // Without ideographs the text is already phonemes (bopomofo and the like).
        if (!MandarinG2P::looksLikeHanzi(normalized)) return {std::nullopt, std::move(normalized), std::nullopt};
        const MandarinG2P pipeline = store_->mandarinG2PPipeline();
        MandarinG2P::Result traced = pipeline.phonemizeTracingPunctuation(normalized);
        Sources sources;
        // Turns the traced pairs into a map ordered by offset, which chunks() relies on to find
        // the entries of a range. If an offset came twice, the later character would win.
        for (auto& [offset, character] : traced.punctuationSources) sources[offset] = std::move(character);
        return {std::move(normalized), std::move(traced.phonemes), std::move(sources)};
    }
    case RaruraVavVariant::japanese: {
        // The check for empty text is needed because the test below accepts an empty string,
        // having found no scalar to reject.
        if (!text.empty() && looksLikePrecomputedJapaneseIPA(text))
            return {std::nullopt, std::string(text), std::nullopt};
        // Half-width forms are folded before normalisation, so the engine and the pipeline both
        // see the folded text.
        std::string normalized = normalizedBy(JapaneseCutlet::foldingHalfWidthForms(text), "ja");
        std::string phonemes = store_->japaneseG2PPipeline()->phonemize(normalized);
        return {std::move(normalized), std::move(phonemes), std::nullopt};
    }
    case RaruraVavVariant::spanish: {
        std::string normalized = normalizedBy(text, "es");
        const auto lexicon = store_->spanishLexicon();
        std::string phonemes = nonEmpty(SpanishG2P::phonemize(normalized, *lexicon), text);
        return {std::move(normalized), std::move(phonemes), std::nullopt};
    }
    case RaruraVavVariant::french: {
        std::string normalized = normalizedBy(text, "fr");
        std::string phonemes = nonEmpty(store_->frenchG2PPipeline()->phonemize(normalized), text);
        return {std::move(normalized), std::move(phonemes), std::nullopt};
    }
    }
    // Reached only when variant_ holds a value outside the enumeration, as each case above
    // returns.
    throw RaruraVavError::inputProcessingFailed("unknown variant");
}

bool RaruraVavManager::looksLikePrecomputedJapaneseIPA(std::string_view text) {
    for (const char32_t scalar : platform::unicode::unicodeScalars(text)) {
        // The first two ranges leave out 0x30 to 0x39, the digits, so "ko2" is refused at the "2"
        // and goes through the front end. Kana and ideographs lie above the last range and are
        // refused as well, while plain Latin letters pass and are taken as phonemes.
        const bool allowed = inRange(scalar, 0x20, 0x2F) || inRange(scalar, 0x3A, 0x7E) || scalar == 0xAB ||
                             scalar == 0xBB || inRange(scalar, 0xC0, 0x3FF) || inRange(scalar, 0x1D00, 0x1DBF) ||
                             inRange(scalar, 0x2010, 0x2027) || inRange(scalar, 0x2039, 0x203A);
        if (!allowed) return false;
    }
    return true;
}

} // namespace korvane
