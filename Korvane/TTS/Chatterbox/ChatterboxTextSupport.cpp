/*
 * Supplies the stateless text steps that tokenizing is built from: cutting out added tokens,
 * merging symbols by rank, tidying white space and punctuation, and reading ids from JSON. Added
 * tokens have to go through sortedAddedTokens before splitAddedTokens, which takes the first one
 * that fits and relies on longer ones standing in front. Added tokens are compared by grapheme
 * cluster, whereas white space is judged by single scalar.
 */
#include "Korvane/TTS/Chatterbox/ChatterboxTextSupport.h"

#include "platform/foundation/JsonValue.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <limits>

namespace korvane::ChatterboxTextSupport {

// Every pass scans all neighbours again, because a merge creates new pairs. With "l l" at rank 0
// and "h e" at rank 1, the symbols h e l l o become h e ll o, then he ll o, and stay so if neither
// "he ll" nor "ll o" has a rank.
std::vector<std::string> mergePairs(std::vector<std::string> symbols, const MergeRanks& ranks) {
    std::string pair;
    while (symbols.size() > 1) {
        // The size doubles as the mark for no pair found, since no pair can start there.
        std::size_t best = symbols.size();
        std::int64_t bestRank = 0;
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            pair.assign(symbols[i]).append(" ").append(symbols[i + 1]);
            auto found = ranks.find(pair);
            if (found == ranks.end()) continue;
            if (best == symbols.size() || found->second < bestRank) {
                best = i;
                bestRank = found->second;
            }
        }
        if (best == symbols.size()) break;
        symbols[best] += symbols[best + 1];
        symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    }
    return symbols;
}

std::vector<AddedToken> sortedAddedTokens(std::vector<std::pair<std::string, std::int64_t>> tokens) {
    std::vector<AddedToken> sorted;
    sorted.reserve(tokens.size());
    for (auto& [content, id] : tokens) {
        // The clusters are taken first because the next line moves content away.
        auto characters = platform::unicode::graphemeClusters(content);
        sorted.push_back({std::move(content), id, std::move(characters)});
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const AddedToken& a, const AddedToken& b) {
        return a.characters.size() > b.characters.size();
    });
    return sorted;
}

std::vector<Segment> splitAddedTokens(std::string_view text, const std::vector<AddedToken>& tokens,
                                      bool onlyAtOpeningBracket) {
    const std::vector<std::string> characters = platform::unicode::graphemeClusters(text);
    std::vector<Segment> segments;
    std::string pending;
    std::size_t position = 0;
    while (position < characters.size()) {
        const AddedToken* match = nullptr;
        if (!onlyAtOpeningBracket || characters[position] == "[") {
            for (const auto& token : tokens) {
                const std::size_t length = token.characters.size();
                // An empty token would match without advancing position, so the loop would never
                // end. The second test keeps the comparison below inside characters.
                if (length == 0 || position + length > characters.size()) continue;
                if (std::equal(token.characters.begin(), token.characters.end(),
                               characters.begin() + static_cast<std::ptrdiff_t>(position))) {
                    match = &token;
                    break;
                }
            }
        }
        if (match == nullptr) {
            pending += characters[position++];
            continue;
        }
        if (!pending.empty()) segments.push_back({false, 0, std::move(pending)});
        // A moved-from string has an unspecified value, so it is emptied before the next run is
        // collected.
        pending.clear();
        segments.push_back({true, match->id, {}});
        position += match->characters.size();
    }
    if (!pending.empty()) segments.push_back({false, 0, std::move(pending)});
    return segments;
}

std::vector<std::string> matchTexts(const platform::unicode::RegularExpression& expression, std::string_view text) {
    std::vector<std::string> texts;
    const auto ranges = expression.matches(text);
    if (ranges.empty()) return texts;
    // Match ranges count UTF-16 units while substr counts bytes, so both ends are translated. In
    // "éa" the match "a" is units 1 to 2 but bytes 2 to 3, as é takes one unit and two bytes.
    const std::vector<std::size_t> offsets = platform::unicode::utf16ByteOffsets(text);
    texts.reserve(ranges.size());
    for (const auto& range : ranges) {
        const std::size_t begin = offsets[static_cast<std::size_t>(range.location)];
        const std::size_t end = offsets[static_cast<std::size_t>(range.end())];
        texts.emplace_back(text.substr(begin, end - begin));
    }
    return texts;
}

std::string capitalizedFirstCharacter(std::string_view text) {
    const std::string_view first = platform::unicode::firstGraphemeCluster(text);
    if (first.empty() || !platform::unicode::isLowercaseCharacter(first)) return std::string(text);
    const std::u32string scalars = platform::unicode::unicodeScalars(first);
    if (scalars.empty() || !platform::unicode::isAlphabetic(scalars.front())) return std::string(text);
    return platform::unicode::uppercased(first) + std::string(text.substr(first.size()));
}

std::string collapsedWhitespace(std::string_view text) {
    std::string joined;
    const std::u32string scalars = platform::unicode::unicodeScalars(text);
    std::u32string piece;
    // Ends the current piece. Empty pieces are skipped, so runs of white space and those at either
    // end add nothing: "  a \n b " gives "a b".
    const auto flush = [&] {
        if (piece.empty()) return;
        if (!joined.empty()) joined += ' ';
        joined += platform::unicode::fromScalars(piece);
        piece.clear();
    };
    for (char32_t scalar : scalars) {
        if (platform::unicode::isWhiteSpace(scalar))
            flush();
        else
            piece.push_back(scalar);
    }
    flush();
    return joined;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    // An empty search text is found at every position without moving start, which would loop
    // forever.
    if (from.empty()) return;
    std::string result;
    std::size_t start = 0;
    while (true) {
        const std::size_t found = text.find(from, start);
        if (found == std::string::npos) break;
        // The search resumes after the match in the untouched source, so inserted text is never
        // searched again: replacing "..." by ", " turns "...." into ", .".
        result.append(text, start, found - start).append(to);
        start = found + from.size();
    }
    // Any match moves start past zero, so zero here means nothing was found and text stays as it
    // is.
    if (start == 0) return;
    result.append(text, start, std::string::npos);
    text = std::move(result);
}

void dropTrailingSpaces(std::string& text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
}

bool integerId(const platform::foundation::JsonValue& value, std::int64_t& id) {
    if (const auto* signedValue = value.asSignedInteger()) {
        id = *signedValue;
        return true;
    }
    if (const auto* unsignedValue = value.asUnsignedInteger()) {
        // Larger values would not survive the cast to a signed id. On failure id keeps its former
        // value.
        if (*unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
        id = static_cast<std::int64_t>(*unsignedValue);
        return true;
    }
    return false;
}

// Bytes in the three ranges stand for themselves; the other 68 take scalars from U+0100 upward in
// byte order, so byte 0 becomes U+0100, the space U+0120 and byte 127 U+0121. All 256 results
// differ, which keeps the table reversible.
std::vector<std::string> byteCharacters() {
    std::vector<std::string> characters(256);
    char32_t next = 0x100;
    for (int byte = 0; byte < 256; ++byte) {
        const bool printable = (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || byte >= 174;
        const char32_t scalar = printable ? static_cast<char32_t>(byte) : next++;
        characters[static_cast<std::size_t>(byte)] = platform::unicode::fromScalars(std::u32string(1, scalar));
    }
    return characters;
}

} // namespace korvane::ChatterboxTextSupport
