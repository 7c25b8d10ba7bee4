/*
 * Reads tuning values from environment variables and picks the rescorer settings by vocabulary
 * size. Each public getter passes its variable through a strict parser, which yields nothing
 * unless the whole value is well formed, and then supplies the default. Nothing read from the
 * environment is cached.
 */
#include "Korvane/VocabularyBoosting/ContextBiasingConstants.h"

#include "platform/unicode/UnicodeText.h"

#include <charconv>
#include <cstdlib>
#include <locale.h>

namespace korvane {

namespace {

// Copies the value, since the pointer from `getenv` may not survive a later change of the
// environment. A variable set to nothing gives an empty string, not an absent one.
std::optional<std::string> environmentValue(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// The C locale, so that a process whose locale writes decimal commas still
// reads "0.35" as a number.
locale_t cNumericLocale() {
    // Created once, on first use, and kept for the life of the process.
    static const locale_t locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

} // namespace

std::optional<std::int64_t> ContextBiasingConstants::envInt(const std::string& name) {
    auto value = environmentValue(name);
    if (!value) return std::nullopt;
    std::string_view text = *value;
    // An optional sign and ASCII digits, nothing else: from_chars alone would
    // stop early at a space or a decimal point, and it does not take "+".
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::string_view digits = text;
    // The pointers differ once a "+" has been removed, so a minus is accepted only as the very
    // first character and "+-5" fails the digit check.
    if (text.data() == value->data() && !digits.empty() && digits.front() == '-') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (!isAsciiDigit(c)) return std::nullopt;
    }
    std::int64_t result = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
    // A number beyond 64 bits is refused here, not clamped, so the caller falls back on its
    // default.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return result;
}

std::optional<float> ContextBiasingConstants::envFloat(const std::string& name) {
    auto value = environmentValue(name);
    if (!value || value->empty()) return std::nullopt;
    // strtof skips leading blanks, which a whole-value parse must not.
    const unsigned char first = static_cast<unsigned char>(value->front());
    if (first == ' ' || (first >= '\t' && first <= '\r')) return std::nullopt;
    char* end = nullptr;
    const float result = strtof_l(value->c_str(), &end, cNumericLocale());
    // The first test catches text with no number at all, the second anything left over, as in
    // "0.35x".
    if (end == value->c_str() || *end != '\0') return std::nullopt;
    return result;
}

// Letter case is ignored but blanks are not trimmed: "TRUE" is true, while " true" gives nothing
// and so the default.
std::optional<bool> ContextBiasingConstants::envBool(const std::string& name) {
    auto value = environmentValue(name);
    if (!value) return std::nullopt;
    const std::string lowered = platform::unicode::lowercased(*value);
    if (lowered == "1" || lowered == "true" || lowered == "yes" || lowered == "on") return true;
    if (lowered == "0" || lowered == "false" || lowered == "no" || lowered == "off") return false;
    return std::nullopt;
}

// A well-formed value is passed on without a range check, here and in the float getters below, so
// zero and negative numbers reach the caller.
std::int64_t ContextBiasingConstants::defaultShortTermCbwTaperPivot() {
    return envInt("KORV_CBW_TAPER_PIVOT").value_or(1);
}

float ContextBiasingConstants::defaultShortTermCbwTaperExponent() {
    return envFloat("KORV_CBW_TAPER_EXP").value_or(2.0f);
}

float ContextBiasingConstants::defaultSpotterRescueMinSimilarity() {
    return envFloat("KORV_SPOTTER_MIN_SIM").value_or(0.0f);
}

float ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity() {
    return envFloat("KORV_SPOTTER_MIN_SIM_MULTI").value_or(0.0f);
}

bool ContextBiasingConstants::defaultSpotterRescueEnabled() {
    return envBool("KORV_SPOTTER_RESCUE").value_or(true);
}

// Only the similarity rises with size: 10 terms give 0.50, 11 and 100 give 0.55, and 101 gives
// 0.60. The weight is 4.5 in all three bands.
VocabSizeConfig ContextBiasingConstants::rescorerConfig(std::int64_t vocabSize) {
    if (vocabSize <= largeVocabThreshold) return {0.50f, 4.5f};
    if (vocabSize <= extraLargeVocabThreshold) return {0.55f, 4.5f};
    return {0.60f, 4.5f};
}

} // namespace korvane
