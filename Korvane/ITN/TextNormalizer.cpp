/*
 * Wraps the engine's C functions so that strings go in and come out as C++ values, with the input
 * as the answer when the engine gives none. Sentence normalization takes a longer path: words such
 * as "period" that the tagger reads as ordinary words are swapped for placeholder characters, the
 * engine rewrites the rest, and the words are then put back. The plain and tn operations skip that
 * masking. Custom rules live in the engine, not in a TextNormalizer, so the methods that change
 * them can be const.
 */
#include "Korvane/ITN/TextNormalizer.h"

#include "Korvane/ITN/DefaultLexicalTagger.h"
#include "platform/unicode/UnicodeText.h"
#include "text_normalization.h"

#include <algorithm>
#include <array>
#include <vector>

namespace korvane {

namespace {

// Words that dictation may mean as punctuation ("period" for ".") or as
// themselves.
constexpr std::array<std::string_view, 9> ambiguousWords{"period", "dash", "colon", "pipe",   "slash",
                                                         "dot",    "plus", "hash",  "percent"};

// Compares the whole piece, ignoring case: "Period" matches, while "dotted" and "period," do not.
bool isAmbiguous(std::string_view piece) {
    const std::string lower = platform::unicode::lowercased(piece);
    return std::find(ambiguousWords.begin(), ambiguousWords.end(), lower) != ambiguousWords.end();
}

// The engine's answer as a string, the engine's allocation released; nothing
// for NULL. A text holding a NUL never reaches the engine, which would see
// only the part before it.
template <class Call>
std::optional<std::string> engineText(std::string_view text, Call call) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string terminated(text);
    char* result = call(terminated.c_str());
    if (!result) return std::nullopt;
    // The copy has to be made before the release, since result points into the engine's
    // allocation.
    std::string copy(result);
    nemo_free_string(result);
    return copy;
}

// The search resumes behind the inserted text, so a replacement that contains the searched string
// is not matched again. The searched string must not be empty, or the loop would never end.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

TextNormalizer& TextNormalizer::shared() {
    static TextNormalizer instance(std::make_shared<DefaultLexicalTagger>());
    return instance;
}

TextNormalizer::TextNormalizer(std::shared_ptr<const LexicalTagger> tagger) : tagger_(std::move(tagger)) {}

std::string TextNormalizer::normalize(std::string_view text) const {
    return engineText(text, nemo_normalize).value_or(std::string(text));
}

std::string TextNormalizer::tnNormalize(std::string_view text) const {
    return engineText(text, nemo_tn_normalize).value_or(std::string(text));
}

std::string TextNormalizer::tnNormalizeSentence(std::string_view text) const {
    return engineText(text, nemo_tn_normalize_sentence).value_or(std::string(text));
}

std::string TextNormalizer::normalizeSentence(std::string_view text) const {
    return normalizeMasked(text, 0, false);
}

std::string TextNormalizer::normalizeSentence(std::string_view text, std::uint32_t maxSpanTokens) const {
    return normalizeMasked(text, maxSpanTokens, true);
}

// For "set a period of two weeks" with "period" tagged a noun, the engine sees a placeholder in
// its place, turns "two" into "2", and the restored answer is "set a period of 2 weeks".
// maxSpanTokens counts only when withOptions is true.
std::string TextNormalizer::normalizeMasked(std::string_view text, std::uint32_t maxSpanTokens,
                                            bool withOptions) const {
    const Masked masked = maskAmbiguousWords(text);
    const std::optional<std::string> result = engineText(masked.text, [&](const char* terminated) {
        return withOptions ? nemo_normalize_sentence_with_options(terminated, 0, maxSpanTokens, 0)
                           : nemo_normalize_sentence(terminated);
    });
    // Falls back to the caller's text and not to masked.text, which would let placeholders out.
    if (!result) return std::string(text);
    std::string unmasked = *result;
    for (const auto& [placeholder, word] : masked.restore) replaceAll(unmasked, placeholder, word);
    return unmasked;
}

TextNormalizer::Masked TextNormalizer::maskAmbiguousWords(std::string_view text) const {
    // Pieces between U+0020 spaces, each with its own offset in the text.
    std::vector<std::pair<std::string_view, std::size_t>> pieces;
    // A search that finds no further space is clamped to the text's end, which also ends the loop.
    // Empty pieces are dropped but offsets still refer to the original: "a  period  of", with
    // doubled spaces, gives offsets 0, 3 and 11.
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start) pieces.emplace_back(text.substr(start, end - start), start);
        start = end + 1;
    }
    const bool anyAmbiguous =
        std::any_of(pieces.begin(), pieces.end(), [](const auto& piece) { return isAmbiguous(piece.first); });
    // Without a candidate word the text passes through byte for byte; past this point, runs of
    // spaces shrink to one and outer spaces vanish, even if no word ends up masked.
    if (!anyAmbiguous) return {std::string(text), {}};

    Masked masked;
    // The first private-use character; each masked word takes the next one, so two masked words in
    // a text can be restored separately.
    char32_t placeholder = U'\uE000';
    for (const auto& [piece, offset] : pieces) {
        if (!masked.text.empty()) masked.text += ' ';
        bool masks = false;
        // A word standing alone is left to the engine, and so is each candidate when there is no
        // tagger. The range checks keep the placeholder a valid Unicode scalar, so that it can be
        // encoded as UTF-8.
        if (isAmbiguous(piece) && pieces.size() >= 2 && tagger_ && (placeholder < 0xD800 || placeholder > 0xDFFF) &&
            placeholder <= 0x10FFFF) {
            // Asked at the word's own place: the first occurrence of the same
            // letters may lie inside another word ("dot" in "dotted").
            const std::optional<LexicalClass> tag = tagger_->wordTag(text, offset);
            // No tag, or a class outside these four such as preposition, leaves the word for the
            // engine to treat as punctuation.
            masks = tag == LexicalClass::noun || tag == LexicalClass::verb || tag == LexicalClass::adjective ||
                    tag == LexicalClass::adverb;
        }
        if (!masks) {
            masked.text += piece;
            continue;
        }
        const std::string character = platform::unicode::fromScalars(std::u32string(1, placeholder));
        // Stores the word as it was written, so "Period" comes back with its capital.
        masked.restore.emplace(character, std::string(piece));
        masked.text += character;
        ++placeholder;
    }
    return masked;
}

ASRResult TextNormalizer::normalize(const ASRResult& result) const {
    const std::string text = normalizeSentence(result.text);
    if (text == result.text) return result;
    ASRResult rewritten = result;
    rewritten.text = text;
    rewritten.performanceMetrics.reset();
    return rewritten;
}

void TextNormalizer::addRule(std::string_view spoken, std::string_view written) const {
    // A NUL would cut the C string short and register a different rule, so such a rule is silently
    // ignored.
    if (spoken.find('\0') != std::string_view::npos || written.find('\0') != std::string_view::npos) return;
    nemo_add_rule(std::string(spoken).c_str(), std::string(written).c_str());
}

bool TextNormalizer::removeRule(std::string_view spoken) const {
    if (spoken.find('\0') != std::string_view::npos) return false;
    return nemo_remove_rule(std::string(spoken).c_str()) != 0;
}

void TextNormalizer::clearRules() const {
    nemo_clear_rules();
}

std::uint32_t TextNormalizer::ruleCount() const {
    return static_cast<std::uint32_t>(nemo_rule_count());
}

std::optional<std::string> TextNormalizer::version() const {
    // A constant of the engine: never freed.
    const char* version = nemo_version();
    if (!version) return std::nullopt;
    return std::string(version);
}

} // namespace korvane
