/*
 * Splits text into the sequence of vocabulary pieces with the highest total score and returns
 * their ids. The constructor turns the parsed model into lookup tables, which the const methods
 * only read. encode marks the word starts and hands the scalars to viterbiDecode, which asks
 * pieceId for candidates while going forward and byteFallbackIds for uncovered characters while
 * walking back. Both the keys in the table and the looked-up text go through nfcKey, so composed
 * and decomposed spellings meet.
 */
#include "Korvane/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.h"

#include "Korvane/TTS/PocketTTS/Tokenizer/SentencePieceProto.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <limits>

namespace korvane {

namespace {

using SentencePieceProto::PieceType;

constexpr char32_t wordStart = U'\u2581';

std::optional<int> hexDigit(char32_t scalar) {
    if (scalar >= U'0' && scalar <= U'9') return int(scalar - U'0');
    if (scalar >= U'a' && scalar <= U'f') return int(scalar - U'a') + 10;
    if (scalar >= U'A' && scalar <= U'F') return int(scalar - U'A') + 10;
    return std::nullopt;
}

// "<0x41>" names the byte 0x41.
std::optional<std::uint8_t> byteOfPiece(const std::string& text) {
    const std::u32string scalars = platform::unicode::unicodeScalars(text);
    // The size test comes first, so the indexing below stays inside the six scalars.
    if (scalars.size() != 6 || scalars.substr(0, 3) != U"<0x" || scalars.back() != U'>') return std::nullopt;
    const auto high = hexDigit(scalars[3]);
    const auto low = hexDigit(scalars[4]);
    if (!high || !low) return std::nullopt;
    // For "<0x4A>" this is 4 * 16 + 10 = 74.
    return std::uint8_t(*high * 16 + *low);
}

// Only a text with a scalar at or above U+0300 can differ from its NFC form.
std::string nfcKey(std::u32string_view scalars) {
    const std::string text = platform::unicode::fromScalars(scalars);
    if (std::all_of(scalars.begin(), scalars.end(), [](char32_t scalar) { return scalar < 0x300; })) return text;
    return platform::unicode::normalized(text, platform::unicode::NormalizationForm::nfc);
}

} // namespace

SentencePieceTokenizer::SentencePieceTokenizer(std::span<const std::uint8_t> modelData) {
    // The whole file is parsed before the loop, so byteFallback is known here even if the trainer
    // spec follows the pieces in the file.
    const SentencePieceProto::Model model = SentencePieceProto::parseModel(modelData);
    std::optional<float> minimumNormalScore;
    for (std::size_t i = 0; i < model.pieces.size(); ++i) {
        const auto& piece = model.pieces[i];
        const auto id = std::int32_t(i);
        const std::size_t length = platform::unicode::unicodeScalars(piece.piece).size();
        switch (piece.type) {
        case PieceType::normal:
            // Of two pieces with the same NFC key the later id wins.
            pieceToId[nfcKey(platform::unicode::unicodeScalars(piece.piece))] = id;
            maxPieceLength = std::max(maxPieceLength, length);
            scores.push_back(piece.score);
            minimumNormalScore = std::min(minimumNormalScore.value_or(piece.score), piece.score);
            break;
        case PieceType::unknown:
            // Every case pushes exactly one score, even for pieces that are never looked up:
            // scores is indexed by token id, and a missing entry would shift the ones after it.
            scores.push_back(piece.score);
            if (!unknownId) unknownId = id;
            break;
        case PieceType::userDefined:
            pieceToId[nfcKey(platform::unicode::unicodeScalars(piece.piece))] = id;
            maxPieceLength = std::max(maxPieceLength, length);
            // User-defined pieces win over the pieces they could be cut into.
            scores.push_back(0.1f * float(std::int64_t(piece.piece.size()) - 1));
            break;
        case PieceType::byte:
            scores.push_back(piece.score);
            if (model.byteFallback)
                if (const auto byte = byteOfPiece(piece.piece)) byteToId[*byte] = id;
            break;
        case PieceType::control:
        case PieceType::unused:
            scores.push_back(piece.score);
            break;
        }
    }
    // With a lowest normal score of -12.5 an uncovered character costs -22.5, so a path through a
    // longer piece that covers it is normally preferred.
    unknownScore = minimumNormalScore ? *minimumNormalScore - 10.0f : -10.0f;
}

std::optional<std::int32_t> SentencePieceTokenizer::pieceId(std::u32string_view scalars) const {
    const auto found = pieceToId.find(nfcKey(scalars));
    if (found == pieceToId.end()) return std::nullopt;
    return found->second;
}

std::optional<std::vector<std::int32_t>> SentencePieceTokenizer::byteFallbackIds(char32_t scalar) const {
    // The table is also empty when the model has fallback off, because the constructor then adds
    // no byte to it.
    if (byteToId.empty()) return std::nullopt;
    std::vector<std::int32_t> ids;
    for (const char byte : platform::unicode::fromScalars(std::u32string_view(&scalar, 1))) {
        const auto found = byteToId.find(static_cast<std::uint8_t>(byte));
        if (found == byteToId.end()) return std::nullopt;
        ids.push_back(found->second);
    }
    return ids;
}

std::vector<std::int32_t> SentencePieceTokenizer::encode(std::string_view text) const {
    if (text.empty()) return {};
    // "a b" becomes mark, a, mark, b. Only U+0020 is replaced; tabs and line breaks stay as they
    // are.
    std::u32string scalars(1, wordStart);
    for (const char32_t scalar : platform::unicode::unicodeScalars(text))
        scalars += scalar == U' ' ? wordStart : scalar;
    return viterbiDecode(scalars);
}

std::vector<std::int32_t> SentencePieceTokenizer::viterbiDecode(const std::u32string& scalars) const {
    const std::size_t n = scalars.size();
    // best[i] is the top score for the first i scalars and back[i] the last step of that path.
    // With pieces mark = -2, a = -3 and mark+a = -1, the text "a" gets best[2] = -1 from the
    // joined piece, and the later offer of -5 is refused.
    std::vector<float> best(n + 1, -std::numeric_limits<float>::infinity());
    std::vector<Step> back(n + 1);
    best[0] = 0;
    const auto offer = [&](std::size_t end, float candidate, Step step) {
        // Strictly greater: among equal scores the earliest start stays.
        if (candidate > best[end]) {
            best[end] = candidate;
            back[end] = step;
        }
    };
    // Steps only lead forward, so best[start] is final by the time its turn comes.
    for (std::size_t start = 0; start < n; ++start) {
        const std::size_t longest = std::min(maxPieceLength, n - start);
        for (std::size_t length = 1; length <= longest; ++length)
            if (const auto id = pieceId(std::u32string_view(scalars).substr(start, length)))
                offer(start + length, best[start] + scores[std::size_t(*id)], {*id, start});
        // Offered only where no single-character piece exists, so there is a step of length 1 from
        // each start and the end can be reached.
        if (!pieceId(std::u32string_view(scalars).substr(start, 1)))
            offer(start + 1, best[start] + unknownScore, {-1, start});
    }

    std::vector<std::int32_t> reversed;
    bool followedByBareUnknown = false;
    for (std::size_t k = n; k > 0;) {
        const Step step = back[k];
        if (step.id >= 0) {
            reversed.push_back(step.id);
            followedByBareUnknown = false;
        } else if (const auto bytes = byteFallbackIds(scalars[step.start])) {
            // The ids go in back to front because the whole list is turned round at the end.
            reversed.insert(reversed.end(), bytes->rbegin(), bytes->rend());
            followedByBareUnknown = false;
        } else {
            // A run of characters without byte pieces is one unknown token.
            if (unknownId && !followedByBareUnknown) reversed.push_back(*unknownId);
            // Set even when the model has no unknown piece; such characters then leave no token.
            followedByBareUnknown = true;
        }
        k = step.start;
    }
    return {reversed.rbegin(), reversed.rend()};
}

} // namespace korvane
