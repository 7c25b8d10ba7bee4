/*
 * Loads a table of tab-separated tokens and ids, and maps phoneme text or ready-made tokens to ids
 * through it. Loading is strict: a bad line, a repeated token or a missing pad token throws.
 * Lookup is lenient and drops unknown symbols, so a result can be shorter than its input or even
 * empty.
 */
#include "Korvane/TTS/LuxTTS/LuxTtsTokenizer.h"

#include "Korvane/Shared/AppLogger.h"
#include "Korvane/Shared/ModelFileContents.h"
#include "Korvane/TTS/LuxTTS/LuxTtsError.h"
#include "platform/unicode/UnicodeText.h"

#include <limits>
#include <optional>
#include <set>

namespace korvane {

namespace {

const AppLogger& tokenizerLogger() {
    static const AppLogger instance("LuxTtsTokenizer");
    return instance;
}

// An optional sign and decimal digits, nothing else, within 64 bits.
std::optional<std::int64_t> wholeTokenId(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulated as a negative number, whose range is the larger one.
    std::int64_t value = 0;
    // The lowest value has no positive counterpart, so collecting digits below zero lets it be
    // parsed without overflow. "42" goes 0, -4, -42 and is negated at the end.
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Tests before multiplying, since signed overflow is undefined. Division truncates toward
        // zero, so the bound is exact: after 922337203685477580 a digit 8 still passes and a 9 is
        // refused.
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // This magnitude is valid only with a minus sign; negating it would overflow.
        if (value == lowest) return std::nullopt;
        value = -value;
    }
    return value;
}

std::int64_t padIdOf(const LuxTtsTokenizer::TokenTable& table) {
    auto pad = table.find("_");
    if (pad == table.end()) throw LuxTtsError::tokenizerFailed("tokens.txt has no pad token '_'");
    return pad->second;
}

LuxTtsTokenizer::TokenTable readTokenTable(const std::filesystem::path& file) {
    std::string text;
    try {
        text = readModelFile(file, ModelFileLimits::vocabularyBytes);
    } catch (const std::exception& error) {
        throw LuxTtsError::tokenizerFailed("cannot read " + file.string() + ": " + error.what());
    }
    if (!platform::unicode::scalars(text))
        throw LuxTtsError::tokenizerFailed("cannot read " + file.string() +
                                           ": the file is not valid UTF-8 text");
    LuxTtsTokenizer::TokenTable table;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // A last line without a newline is still parsed, then the empty view ends the loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty()) continue;
        const std::size_t tab = line.find('\t');
        // The first tab splits the line, and the rest must be a number alone. A second tab, a
        // trailing space or a carriage return therefore makes the line malformed.
        const std::optional<std::int64_t> id =
            tab == std::string_view::npos ? std::nullopt : wholeTokenId(line.substr(tab + 1));
        if (!id) throw LuxTtsError::tokenizerFailed("malformed tokens.txt line: " + std::string(line));
        std::string token(line.substr(0, tab));
        // Only tokens must be unique; two tokens may share an id.
        if (!table.emplace(token, *id).second) throw LuxTtsError::tokenizerFailed("duplicate token: " + token);
    }
    return table;
}

} // namespace

LuxTtsTokenizer::LuxTtsTokenizer(const std::filesystem::path& tokensFileURL)
    : LuxTtsTokenizer(readTokenTable(tokensFileURL)) {}

LuxTtsTokenizer::LuxTtsTokenizer(TokenTable tokenToId) : tokenToId_(std::move(tokenToId)) {
    // Reads the member, because the parameter has already been moved from.
    padId_ = padIdOf(tokenToId_);
}

// The pointer refers into the table and is valid only while this tokenizer lives and its table is
// unchanged; null means unknown.
const std::int64_t* LuxTtsTokenizer::idOf(std::string_view token) const {
    auto found = tokenToId_.find(std::string(token));
    return found == tokenToId_.end() ? nullptr : &found->second;
}

// Looks up one Unicode scalar at a time, so a combining mark is a symbol of its own and table
// entries of several scalars are never matched here.
std::vector<std::int64_t> LuxTtsTokenizer::tokenIds(std::string_view phonemes) const {
    std::vector<std::int64_t> ids;
    // A set, so a symbol skipped many times is named once in the warning.
    std::set<std::string> missing;
    for (char32_t scalar : platform::unicode::unicodeScalars(phonemes)) {
        std::string symbol = platform::unicode::fromScalars(std::u32string_view(&scalar, 1));
        if (const std::int64_t* id = idOf(symbol))
            ids.push_back(*id);
        else
            missing.insert(std::move(symbol));
    }
    if (!missing.empty()) {
        std::string message = "Skipped OOV phoneme tokens:";
        for (const std::string& symbol : missing) message += " " + symbol;
        tokenizerLogger().warning(message);
    }
    return ids;
}

// Matches whole strings, which reaches entries of several characters. Unknown tokens are dropped
// without a warning.
std::vector<std::int64_t> LuxTtsTokenizer::tokenIds(const std::vector<std::string>& tokens) const {
    std::vector<std::int64_t> ids;
    for (const std::string& token : tokens)
        if (const std::int64_t* id = idOf(token)) ids.push_back(*id);
    return ids;
}

} // namespace korvane
