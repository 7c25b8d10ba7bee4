/*
 * Selects the prompt id that goes to the encoder with each chunk and, if the forced prefix is on,
 * primes the decoder with the language's tag token. The public methods take the lock, and the
 * seeding helpers run under it without locking themselves. Seeding changes the same decoder state,
 * last token and detected language that chunk decoding carries on from.
 */
#include "Korvane/ASR/ASRError.h"
#include "Korvane/Streaming/StreamingNemotronMultilingualAsrManager.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/foundation/DomainError.h"

#include <limits>
#include <map>
#include <utility>

namespace korvane {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// No language is passed on as such to the configuration, which picks the prompt id for it, and
// seeding is then skipped for want of a code.
void StreamingNemotronMultilingualAsrManager::setLanguage(std::optional<std::string> language) {
    std::lock_guard lock(mutex_);
    // The configuration reader refuses prompt ids beyond 32 bits, so every
    // id it maps to fits.
    const std::int64_t promptId =
        config_.promptId(language ? std::optional<std::string_view>(*language) : std::nullopt);
    currentPromptId_ = static_cast<std::int32_t>(promptId);
    currentLanguageCode_ = std::move(language);
    logger_.info("Prompt id set to " + std::to_string(promptId) + " for language " +
                 (currentLanguageCode_ ? *currentLanguageCode_ : std::string("auto")));
    if (useForcedPrefix_) seedForcedPrefixLogged();
}

// Leaves the language code alone, so a later forced prefix still uses the one from setLanguage().
void StreamingNemotronMultilingualAsrManager::setPromptId(std::int64_t promptId) {
    std::lock_guard lock(mutex_);
    // Checked before the narrowing cast: 2147483648 is refused and the old id stays.
    if (promptId < std::numeric_limits<std::int32_t>::min() || promptId > std::numeric_limits<std::int32_t>::max())
        throw ASRError::processingFailed("Prompt id " + std::to_string(promptId) + " does not fit in 32 bits");
    currentPromptId_ = static_cast<std::int32_t>(promptId);
}

std::int64_t StreamingNemotronMultilingualAsrManager::promptId() const {
    std::lock_guard lock(mutex_);
    return currentPromptId_;
}

// Switching off only prevents later seeding; a seed already applied stays in the decoder state.
void StreamingNemotronMultilingualAsrManager::setForcedPrefix(bool on) {
    std::lock_guard lock(mutex_);
    useForcedPrefix_ = on;
    logger_.info(std::string("Forced prefix ") + (on ? "enabled" : "disabled"));
    if (on) seedForcedPrefixLogged();
}

bool StreamingNemotronMultilingualAsrManager::forcedPrefixEnabled() const {
    std::lock_guard lock(mutex_);
    return useForcedPrefix_;
}

// Keeps a seeding failure from reaching the caller, whose new prompt id or switch is already in
// force.
void StreamingNemotronMultilingualAsrManager::seedForcedPrefixLogged() {
    try {
        applyForcedPrefixIfNeeded();
    } catch (...) {
        logger_.error("Forced prefix seeding failed: " +
                      platform::foundation::localizedDescription(std::current_exception()));
    }
}

void StreamingNemotronMultilingualAsrManager::applyForcedPrefixIfNeeded() {
    // Only the bare prediction network can take a token on its own; a
    // variant of fused steps alone cannot be seeded.
    if (!useForcedPrefix_ || !currentLanguageCode_ || !tokenizer_ || !decoder_ || !hState_ || !cState_) return;
    const std::optional<std::int64_t> tag = tokenizer_->langTagTokenId(*currentLanguageCode_);
    if (!tag) {
        logger_.info("Forced prefix: no lang-tag token for " + *currentLanguageCode_ + "; skipping seed");
        return;
    }
    auto token = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1}, MLMultiArrayDataType::int32);
    token->setValue(0, static_cast<double>(*tag));
    auto length = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    length->setValue(0, 1);
    // Starts from the current h and c, not from zeros, so a seed in mid-stream builds on what was
    // decoded before.
    const platform::coreml::MLDictionaryFeatureProvider inputs(std::map<std::string, std::shared_ptr<MLMultiArray>>{
        {"token", token}, {"token_length", length}, {"h_in", hState_}, {"c_in", cState_}});
    const auto output = decoder_->prediction(inputs);
    const auto h = output->featureValue("h_out");
    const auto c = output->featureValue("c_out");
    auto hOut = h ? h->multiArrayValue() : nullptr;
    auto cOut = c ? c->multiArrayValue() : nullptr;
    // Both outputs are checked before either member changes, so h and c always come from the same
    // step.
    if (!hOut || !cOut) {
        logger_.warning("Forced prefix: decoder did not return h_out/c_out; skipping");
        return;
    }
    hState_ = std::move(hOut);
    cState_ = std::move(cOut);
    lastToken_ = static_cast<std::int32_t>(*tag);
    // A language already detected in the stream takes precedence over the requested one.
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = currentLanguageCode_;
    logger_.info("Forced prefix: seeded decoder with lang-tag token id " + std::to_string(*tag) + " for " +
                 *currentLanguageCode_);
}

} // namespace korvane
