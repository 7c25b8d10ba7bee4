/*
 * Loads the LuxTTS models on request and turns text, phonemes or token ids into speech with the
 * help of a prompt recording. initialize() must have succeeded before a synthesis call, which
 * otherwise throws notInitialized. The three synthesis entry points reduce their input to token
 * ids and pause positions and meet in synthesizeSpans, which hands the work to
 * LuxTtsSpanSynthesis. The store, the synthesizer and the G2P converter are shared state behind
 * one mutex, held only to read or swap them, so loading and synthesis run without it. After
 * cleanup() the models can be loaded again.
 */
#include "Korvane/TTS/LuxTTS/LuxTtsManager.h"

#include "Korvane/TTS/LuxTTS/LuxTtsContinuation.h"
#include "Korvane/TTS/LuxTTS/LuxTtsError.h"
#include "Korvane/TTS/LuxTTS/LuxTtsModelStore.h"
#include "Korvane/TTS/LuxTTS/LuxTtsSpanSynthesis.h"

namespace korvane {

namespace fs = std::filesystem;

LuxTtsManager::LuxTtsManager(std::optional<fs::path> directory, std::string variant,
                             std::optional<platform::coreml::MLComputeUnits> computeUnitsOverride)
    : directory_(std::move(directory)), variant_(std::move(variant)), computeUnitsOverride_(computeUnitsOverride) {}

LuxTtsManager::~LuxTtsManager() = default;

// If initialize() throws, the unique_ptr destroys the manager and the caller gets only the
// exception.
std::unique_ptr<LuxTtsManager>
LuxTtsManager::downloadAndCreate(std::optional<fs::path> cacheDirectory, std::string variant,
                                 std::optional<platform::coreml::MLComputeUnits> computeUnitsOverride) {
    auto manager = std::make_unique<LuxTtsManager>(std::move(cacheDirectory), std::move(variant), computeUnitsOverride);
    manager->initialize();
    return manager;
}

bool LuxTtsManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return synthesizer_.has_value();
}

// The lock is not held while loading, so two early callers may both load. The members are set only
// after loadIfNeeded returns, so a load that throws leaves the manager as it was.
void LuxTtsManager::initialize(const DownloadProgressHandler& progressHandler) {
    if (isAvailable()) return;
    auto store = std::make_shared<LuxTtsModelStore>(directory_, variant_, computeUnitsOverride_);
    store->loadIfNeeded(progressHandler);
    {
        // Both are replaced under one lock, so ready() cannot pair a store with another store's
        // synthesizer.
        std::lock_guard lock(mutex_);
        // Of two overlapping loads, the one that finishes last stays.
        store_ = store;
        synthesizer_ = LuxTtsSynthesizer{AppLogger("LuxTtsSynthesizer"), store};
    }
    logger_.info("LuxTTS ready (variant: " + variant_ + ")");
}

LuxTtsG2p LuxTtsManager::englishG2p() {
    if (auto loaded = loadedEnglishG2p()) return *loaded;
    // Made outside the lock: reading the lexicon takes a while, and a failed
    // attempt keeps nothing, so the next call tries again.
    LuxTtsG2p made;
    std::lock_guard lock(mutex_);
    // Another thread may have stored its converter meanwhile; the first one stays and this one is
    // dropped. cleanup() leaves it in place, so it outlasts a reload of the models.
    if (!g2p_) g2p_ = std::move(made);
    return *g2p_;
}

std::optional<LuxTtsG2p> LuxTtsManager::loadedEnglishG2p() const {
    std::lock_guard lock(mutex_);
    return g2p_;
}

// Copies the pair under the lock. The caller's shared pointer keeps the store object alive even if
// cleanup() runs during the synthesis.
LuxTtsManager::Ready LuxTtsManager::ready() const {
    std::lock_guard lock(mutex_);
    return {store_, synthesizer_};
}

// Spreads the allowance evenly, at the middles of equal parts: 2 gives 0.25 and 0.75. A zero or
// negative allowance gives no positions.
std::vector<double> LuxTtsManager::extraPausePositions(std::int64_t extraPauseAllowance) {
    std::vector<double> positions;
    for (std::int64_t i = 0; i < extraPauseAllowance; ++i)
        positions.push_back((static_cast<double>(i) + 0.5) / static_cast<double>(extraPauseAllowance));
    return positions;
}

LuxTtsSynthesisResult LuxTtsManager::synthesizeText(std::string_view text, const fs::path& promptAudio,
                                                    std::string_view promptText, float speed, std::uint64_t seed,
                                                    std::int64_t maxRedraws, std::stop_token stopToken) {
    const Ready current = ready();
    // Checked before englishG2p(), so that a manager without models fails without reading the
    // lexicon first.
    if (!current.store) throw LuxTtsError::notInitialized();
    const LuxTtsG2p converter = englishG2p();
    const std::optional<LuxTtsTokenizer> tokenizer = current.store->loadedTokenizer();
    if (!tokenizer) throw LuxTtsError::notInitialized();
    const std::vector<std::int64_t> tokenIds = tokenizer->tokenIds(converter.phonemize(text));
    const std::vector<std::int64_t> promptTokenIds = tokenizer->tokenIds(converter.phonemize(promptText));
    return synthesizeSpans(current, tokenIds, promptAudio, promptTokenIds, speed, seed, maxRedraws,
                           LuxTtsContinuation::textPausePositions(text), stopToken);
}

LuxTtsSynthesisResult LuxTtsManager::synthesizePhonemes(std::string_view phonemes, const fs::path& promptAudio,
                                                        std::string_view promptPhonemes, float speed,
                                                        std::uint64_t seed, std::int64_t maxRedraws,
                                                        std::int64_t extraPauseAllowance, std::stop_token stopToken) {
    const Ready current = ready();
    if (!current.store) throw LuxTtsError::notInitialized();
    const std::optional<LuxTtsTokenizer> tokenizer = current.store->loadedTokenizer();
    if (!tokenizer) throw LuxTtsError::notInitialized();
    return synthesizeSpans(current, tokenizer->tokenIds(phonemes), promptAudio, tokenizer->tokenIds(promptPhonemes),
                           speed, seed, maxRedraws, extraPausePositions(extraPauseAllowance), stopToken);
}

// Needs neither converter nor tokenizer here, so the check for a loaded store is left to
// synthesizeSpans.
LuxTtsSynthesisResult LuxTtsManager::synthesizeTokenIds(const std::vector<std::int64_t>& tokenIds,
                                                        const fs::path& promptAudio,
                                                        const std::vector<std::int64_t>& promptTokenIds, float speed,
                                                        std::uint64_t seed, std::int64_t maxRedraws,
                                                        std::int64_t extraPauseAllowance, std::stop_token stopToken) {
    return synthesizeSpans(ready(), tokenIds, promptAudio, promptTokenIds, speed, seed, maxRedraws,
                           extraPausePositions(extraPauseAllowance), stopToken);
}

LuxTtsSynthesisResult LuxTtsManager::synthesizeSpans(const Ready& current, const std::vector<std::int64_t>& tokenIds,
                                                     const fs::path& promptAudio,
                                                     const std::vector<std::int64_t>& promptTokenIds, float speed,
                                                     std::uint64_t seed, std::int64_t maxRedraws,
                                                     const std::vector<double>& extraPausePositions,
                                                     const std::stop_token& stopToken) const {
    if (!current.store || !current.synthesizer) throw LuxTtsError::notInitialized();
    const LuxTtsSynthesizer& synthesizer = *current.synthesizer;
    // Both lambdas hold references to this call's arguments or locals, so they are valid only
    // until it returns.
    const auto pass = [&synthesizer](const std::vector<std::int64_t>& promptIds, const std::vector<std::int64_t>& textIds,
                                     std::span<const float> prompt, float passSpeed, std::uint64_t passSeed) {
        return synthesizer.synthesize(promptIds, textIds, prompt, passSpeed, passSeed);
    };
    const auto tokenTable = [&current] { return current.store->loadedTokenizer(); };
    return LuxTtsSpanSynthesis::synthesize(pass, tokenTable, logger_, tokenIds, promptAudio, promptTokenIds, speed,
                                           seed, maxRedraws, extraPausePositions, stopToken);
}

// The members are emptied under the lock, so new synthesis calls fail at once, while unload() runs
// outside it and does not hold up other callers. A second call finds no store and skips the
// unload.
void LuxTtsManager::cleanup() {
    std::shared_ptr<LuxTtsModelStore> store;
    {
        std::lock_guard lock(mutex_);
        store = std::move(store_);
        store_.reset();
        synthesizer_.reset();
    }
    if (store) store->unload();
}

} // namespace korvane
