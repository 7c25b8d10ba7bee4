/*
 * Loads the id-to-piece table from vocab.json and turns generated token ids back into readable
 * text. loadVocabulary fills the table that convertTokensToText later searches. Pieces that spell
 * a single raw byte are collected until an ordinary piece arrives, because one character may span
 * several of them. Word markers become spaces only after all pieces are joined.
 */
#include "Korvane/ASR/Cohere/CoherePipeline.h"

#include "Korvane/ASR/Cohere/CohereAsrConfig.h"
#include "Korvane/ASR/Cohere/CohereAsrError.h"
#include "Korvane/ASR/Cohere/CohereLogger.h"
#include "Korvane/Shared/ModelFileContents.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonValue.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <charconv>

namespace korvane {

namespace {

// A decimal id: an optional sign, then ASCII digits only, within 64 bits.
std::optional<std::int64_t> decimalId(std::string_view key) {
    std::size_t digitsStart = 0;
    if (!key.empty() && (key.front() == '+' || key.front() == '-')) digitsStart = 1;
    const std::string_view digits = key.substr(digitsStart);
    // Rejects an empty key and a lone sign, which also makes the key.front() call below valid.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // from_chars takes a minus sign but not a plus sign; reading the minus
    // with the digits keeps the most negative id in range.
    const std::string_view number = key.front() == '-' ? key : digits;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // An id beyond 64 bits gives an error code here and so no id, instead of a wrapped number.
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

std::optional<std::uint8_t> hexDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

// Repairs the whole run at once, since single bytes of a multi-byte character are not valid UTF-8
// by themselves. Clearing the run keeps it from being written twice.
void flushBytes(std::string& bytes, std::string& text) {
    if (bytes.empty()) return;
    text += platform::unicode::repairedUtf8(bytes);
    bytes.clear();
}

// The search resumes after the inserted text, so a replacement is never scanned again; from must
// not be empty.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

CoherePipeline::Vocabulary CoherePipeline::loadVocabulary(const std::filesystem::path& vocabDir) {
    using platform::foundation::JsonValue;
    const std::string bytes = readModelFile(vocabDir / "vocab.json", ModelFileLimits::vocabularyBytes);
    const JsonValue root = platform::foundation::parseJson(bytes);
    const JsonValue::Object* entries = root.asObject();
    const auto isString = [](const auto& entry) { return entry.second.asString() != nullptr; };
    // One value that is not a string rejects the whole file, whereas a key that is not a decimal
    // id is merely skipped below.
    if (entries == nullptr || !std::all_of(entries->begin(), entries->end(), isString))
        throw CohereAsrError::modelNotFound("Invalid vocab.json format");

    Vocabulary vocabulary;
    // Keys arrive in ascending text order; of two keys naming one id (5 and
    // 05), the later one wins.
    for (const auto& [key, value] : *entries)
        if (const auto id = decimalId(key)) vocabulary[*id] = *value.asString();
    // This counts distinct ids, so it can be lower than the number of entries in the file.
    coherePipelineLogger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens");
    return vocabulary;
}

std::optional<std::uint8_t> CoherePipeline::parseByteFallback(std::string_view piece) {
    // The exact length makes the two digit positions valid to read. For "<0xE2>" the digits are 14
    // and 2, giving 14 * 16 + 2 = 226.
    if (piece.size() != 6 || !piece.starts_with("<0x") || !piece.ends_with(">")) return std::nullopt;
    const auto high = hexDigit(piece[3]);
    const auto low = hexDigit(piece[4]);
    if (!high || !low) return std::nullopt;
    return static_cast<std::uint8_t>(*high * 16 + *low);
}

std::string CoherePipeline::convertTokensToText(std::span<const std::int64_t> tokens, const Vocabulary& vocabulary) {
    std::string text;
    std::string bytes;
    for (const std::int64_t id : tokens) {
        // Ids below the first prompt token (unknown, no speech, padding,
        // end, start) are never text.
        if (id <= CohereAsrConfig::SpecialTokens::startToken) continue;
        // Skipped ids do not flush, so byte pieces on either side of one still join into a single
        // character.
        const auto found = vocabulary.find(id);
        if (found == vocabulary.end()) continue;
        const std::string& piece = found->second;
        if (piece.empty() || piece.starts_with("<|")) continue;
        if (const auto byte = parseByteFallback(piece)) {
            bytes.push_back(static_cast<char>(*byte));
        } else {
            // Pending bytes precede this piece and must be written first: "<0xC3>", "<0xA9>", "t"
            // gives "ét".
            flushBytes(bytes, text);
            text += piece;
        }
    }
    // Writes a run of bytes that ends the token list.
    flushBytes(bytes, text);

    // Running this on the joined text also catches a marker that was spelled out in byte pieces.
    // The trim then removes the space left by a marker on the first word.
    replaceAll(text, "\u2581", " ");
    return std::string(platform::unicode::trimmingWhitespaces(text));
}

} // namespace korvane
