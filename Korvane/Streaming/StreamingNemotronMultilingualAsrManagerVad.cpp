/*
 * Reads voice-activity and blank-rescue settings from environment variables and caches them for
 * the process. The first getter call parses a group and stores it; later calls return the stored
 * copy, so a changed variable goes unnoticed until the matching reread function runs. Text that
 * does not parse as a whole leaves the default in place. One mutex guards both cached groups.
 */
#include "Korvane/Streaming/StreamingNemotronMultilingualAsrManager.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <locale.h>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

namespace {

constexpr const char* thresholdVariable = "KORVANE_VAD_RMS_THRESHOLD";
constexpr const char* hangoverVariable = "KORVANE_VAD_HANGOVER_CHUNKS";
constexpr std::int64_t defaultHangoverChunks = 2;

struct VadSettings {
    float rmsThreshold = 0;
    std::int64_t hangoverChunks = defaultHangoverChunks;
};

// Guards settings and rescueSettings. The read functions do not lock, so they can be called with
// it held; the current functions take it themselves and must not be.
std::mutex settingsMutex;
std::optional<VadSettings> settings;

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// The C locale, so that a process whose locale writes decimal commas still
// reads "0.01" as a number.
locale_t cNumericLocale() {
    // Created once, on first use, and kept for the life of the process.
    static const locale_t locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// A plain decimal number and nothing around it: strtof alone would skip
// leading blanks and take hexadecimal, "inf" and "nan".
std::optional<float> wholeDecimalFloat(const char* text) {
    // The character filter turns away "0x1", "inf" and " 1" but lets "1-2" through; there strtof
    // stops at the second sign and the end check refuses it. "1e-2" passes both and gives 0.01.
    if (text == nullptr || *text == '\0') return std::nullopt;
    bool sawDigit = false;
    for (const char* c = text; *c != '\0'; ++c) {
        if (isAsciiDigit(*c)) {
            sawDigit = true;
            continue;
        }
        if (*c != '+' && *c != '-' && *c != '.' && *c != 'e' && *c != 'E') return std::nullopt;
    }
    if (!sawDigit) return std::nullopt;
    char* end = nullptr;
    const float value = strtof_l(text, &end, cNumericLocale());
    if (end == text || *end != '\0') return std::nullopt;
    return value;
}

// An optional sign and ASCII digits only, within 64 bits.
std::optional<std::int64_t> wholeDecimalInteger(const char* text) {
    if (text == nullptr) return std::nullopt;
    std::string_view value = text;
    bool negative = false;
    // from_chars does not accept a plus sign, so it is stripped here. "+-5" fails in the digit
    // loop because only one sign is removed.
    if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
        negative = value.front() == '-';
        value.remove_prefix(1);
    }
    if (value.empty()) return std::nullopt;
    for (char c : value)
        if (!isAsciiDigit(c)) return std::nullopt;
    // Parsed with its sign so that the most negative value fits.
    const std::string_view signedValue(value.data() - (negative ? 1 : 0), value.size() + (negative ? 1 : 0));
    std::int64_t result = 0;
    const auto [end, error] = std::from_chars(signedValue.data(), signedValue.data() + signedValue.size(), result);
    // A value beyond 64 bits sets error and is refused rather than clamped.
    if (error != std::errc() || end != signedValue.data() + signedValue.size()) return std::nullopt;
    return result;
}

VadSettings readSettings() {
    VadSettings read;
    // The open range (0, 1) also rejects an overflow such as "1e99", which strtof turns into
    // infinity. A rejected value leaves the default.
    if (auto threshold = wholeDecimalFloat(std::getenv(thresholdVariable));
        threshold && *threshold > 0 && *threshold < 1)
        read.rmsThreshold = *threshold;
    if (auto hangover = wholeDecimalInteger(std::getenv(hangoverVariable)); hangover && *hangover > 0)
        read.hangoverChunks = *hangover;
    return read;
}

constexpr const char* rescueThresholdVariable = "KORVANE_RESCUE_RMS_THRESHOLD";
constexpr const char* disableRescueVariable = "KORVANE_DISABLE_BLANK_RESCUE";

struct RescueSettings {
    float rmsThreshold = 0.0025f;
    bool enabled = true;
};

std::optional<RescueSettings> rescueSettings;

RescueSettings readRescueSettings() {
    RescueSettings read;
    // Any number that parses replaces the default; the VAD threshold's range does not apply here.
    if (auto threshold = wholeDecimalFloat(std::getenv(rescueThresholdVariable))) read.rmsThreshold = *threshold;
    if (const char* disable = std::getenv(disableRescueVariable)) {
        std::string value(disable);
        for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The variable disables, so "0", "false" and "no" in any letter case keep the rescue on,
        // and any other value that is set turns it off.
        read.enabled = value == "0" || value == "false" || value == "no";
    }
    return read;
}

// Returns a copy, so the caller reads it without the lock while a reread may replace the original.
RescueSettings currentRescueSettings() {
    const std::lock_guard lock(settingsMutex);
    if (!rescueSettings) rescueSettings = readRescueSettings();
    return *rescueSettings;
}

VadSettings currentSettings() {
    const std::lock_guard lock(settingsMutex);
    if (!settings) settings = readSettings();
    return *settings;
}

} // namespace

float StreamingNemotronMultilingualAsrManager::vadRmsThreshold() {
    return currentSettings().rmsThreshold;
}

std::int64_t StreamingNemotronMultilingualAsrManager::vadHangoverChunks() {
    return currentSettings().hangoverChunks;
}

// Parses afresh even if nothing was cached yet; a variable that has been removed brings its
// default back.
void StreamingNemotronMultilingualAsrManager::rereadVadSettings() {
    const std::lock_guard lock(settingsMutex);
    settings = readSettings();
}

float StreamingNemotronMultilingualAsrManager::rescueRmsThreshold() {
    return currentRescueSettings().rmsThreshold;
}

bool StreamingNemotronMultilingualAsrManager::blankRescueEnabled() {
    return currentRescueSettings().enabled;
}

void StreamingNemotronMultilingualAsrManager::rereadRescueSettings() {
    const std::lock_guard lock(settingsMutex);
    rescueSettings = readRescueSettings();
}

} // namespace korvane
