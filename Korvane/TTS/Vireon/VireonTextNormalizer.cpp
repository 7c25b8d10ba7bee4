/*
 * Turns written English into the form the speech model is given. normalize() decodes the UTF-8 to
 * scalars, lets one ScalarPass write their spoken form into an appender, hands that to the word
 * rules of VireonTextRewriter and strips closing quotes last. The pass looks ahead in the input
 * through its cursor and back at the output already written, which some rules shorten again.
 * prepareTextPrompt() is a separate step for text that is already normalised.
 */
#include "Korvane/TTS/Vireon/VireonTextNormalizer.h"

#include "Korvane/TTS/Vireon/VireonCharTables.h"
#include "Korvane/TTS/Vireon/VireonScalar.h"
#include "Korvane/TTS/Vireon/VireonStringAppender.h"
#include "Korvane/TTS/Vireon/VireonTextRewriter.h"
#include "platform/unicode/UnicodeText.h"

#include <optional>

namespace korvane::VireonTextNormalizer {

namespace {

constexpr char32_t blackStar = 0x2605;
constexpr char32_t whiteStar = 0x2606;
constexpr char32_t oneHalf = 0x00BD;
constexpr char32_t degreeSign = 0x00B0;
constexpr char32_t ordinalIndicator = 0x00BA;
constexpr char32_t variationSelector16 = 0xFE0F;

bool isCurrencySign(char32_t scalar) {
    return scalar == U'$' || scalar == 0x00A2 || scalar == 0x00A3 || scalar == 0x00A5 || scalar == 0x20AC;
}

// The range from 0x2600 also holds the stars and hearts, so step() must test those before it asks
// here. U+200D and the variation selector only join or style emoji and have no sound of their own.
bool isPictograph(char32_t scalar) {
    return (scalar >= 0x2B00 && scalar <= 0x2BFF) || (scalar >= 0x1F000 && scalar <= 0x1FAFF) ||
           (scalar >= 0x2600 && scalar <= 0x27BF) || scalar == 0x200D || scalar == variationSelector16;
}

// The scalar pass: reads `input` left to right and writes the spoken form
// into `out`. Each step looks at the scalar under the cursor, may take the
// ones after it, and moves the cursor past what it took.
class ScalarPass {
public:
    ScalarPass(std::u32string_view input, VireonStringAppender& out) : input_(input), out_(out) {}

    void run() {
        while (cursor_ < input_.size()) {
            const std::size_t start = cursor_;
            step();
            // Set after the step, so that a step still sees the scalar before its own. It is the
            // first scalar the step took, not the last: after "x²³" it is '²'.
            previous_ = input_[start];
        }
    }

private:
    std::optional<char32_t> at(std::size_t index) const {
        if (index < input_.size()) return input_[index];
        return std::nullopt;
    }

    // The spaces on both sides keep the words off their neighbours: "5°" becomes "5 degrees", not
    // "5degrees".
    void speak(std::string_view words) {
        out_.pushWhitespace();
        out_.pushString(words);
        out_.pushWhitespace();
    }

    // The first rule that fits wins, so the order of the tests matters. The cursor is already past
    // `scalar` when a rule runs, so a helper finds `next` at cursor_.
    void step() {
        const char32_t scalar = input_[cursor_];
        const std::optional<char32_t> next = at(cursor_ + 1);
        ++cursor_;

        if (std::optional<char32_t> plain = VireonCharTables::quoteOrDash(scalar)) return out_.push(*plain);
        if (scalar == blackStar || scalar == whiteStar) return starRating(scalar);
        // Must come before the plain degree test, or the sign in "N° 5" would be read as
        // "degrees".
        if ((scalar == degreeSign || scalar == ordinalIndicator) && out_.endsWithN()) return numberSign();
        if (scalar == degreeSign) return degrees(next);
        const auto& folds = VireonCharTables::folds();
        if (const auto fold = folds.find(scalar); fold != folds.end()) return out_.push(fold->second);
        if (std::optional<char32_t> base = VireonCharTables::subscriptBase(scalar)) return out_.push(*base);
        if (std::optional<char32_t> base = VireonCharTables::superscriptBase(scalar)) return superscripts(*base);
        if (std::optional<std::string_view> name = VireonCharTables::greek(scalar)) return speak(*name);
        if (std::optional<std::string_view> words = VireonCharTables::symbol(scalar)) return speak(*words);
        if (scalar == 0x2665 || scalar == 0x2764) {
            speak("love");
            if (next == variationSelector16) ++cursor_;
            return;
        }
        const bool nextIsDigit = next && VireonScalar::isAsciiDigit(*next);
        if (scalar == U'*' && (!previous_ || VireonScalar::isWhiteSpace(*previous_)) && nextIsDigit) return speak("star");
        if (scalar == U'~' && nextIsDigit) return speak("about");
        if (scalar == 0x00B1) return speak("plus or minus");
        if (VireonCharTables::isSpaceLike(scalar)) return out_.pushWhitespace();
        // A digit right after the sign means that it belongs to the next amount: in "5 $10" it
        // stays with the 10.
        if (isCurrencySign(scalar) && out_.endsWithSpacedDigit() && !nextIsDigit) {
            // "5 €" becomes "5€", one word that the money rule reads.
            out_.removeTrailingWhitespace();
            return out_.push(scalar);
        }
        if (scalar == U'=') return speak("equals");
        if (scalar == 0x2026) return out_.push(U'.');
        // Has to precede the next rule, which turns a colon into a comma: "Note: this" becomes
        // "Note, this".
        if (scalar == U':' && previous_ && !VireonScalar::isWhiteSpace(*previous_) && next &&
            !VireonScalar::isWhiteSpace(*next)) {
            return out_.push(U':'); // "10:30"
        }
        // The space before the mark goes first, so that the comma sits on the word: "tea (hot)"
        // ends up as "tea, hot,".
        if (scalar == U'(' || scalar == U')' || scalar == U';' || scalar == U':') {
            out_.removeTrailingWhitespace();
            out_.push(U',');
            return out_.pushWhitespace();
        }
        if (isPictograph(scalar)) return out_.pushWhitespace();
        if (VireonScalar::isWhiteSpace(scalar) ||
            platform::unicode::generalCategory(scalar) == platform::unicode::GeneralCategory::control) {
            return out_.pushWhitespace();
        }
        out_.push(scalar);
    }

    // The cursor is already past the first star, so the counts start from `first`. "★★★☆☆" counts
    // 3 black and 2 white and gives "3 out of 5 stars"; "★★★½" has no white star, so no total is
    // named: "3.5 stars".
    void starRating(char32_t first) {
        int black = first == blackStar ? 1 : 0;
        int white = first == whiteStar ? 1 : 0;
        while (cursor_ < input_.size() && (input_[cursor_] == blackStar || input_[cursor_] == whiteStar)) {
            (input_[cursor_] == blackStar ? black : white) += 1;
            ++cursor_;
        }
        const bool half = at(cursor_) == oneHalf;
        if (half) ++cursor_;
        std::string rating = std::to_string(black);
        if (half) rating.append(".5");
        if (white > 0) rating.append(" out of ").append(std::to_string(black + white + (half ? 1 : 0)));
        rating.append(" stars");
        speak(rating);
    }

    // The 'N' or "N." is already in the output and is taken back here. Call this only when
    // endsWithN() holds, since back() and pop_back() need a scalar to be there.
    void numberSign() {
        if (out_.scalars.back() == U'.') out_.scalars.pop_back();
        const char32_t letter = out_.scalars.back();
        out_.scalars.pop_back();
        speak(letter == U'N' ? "Number" : "number");
    }

    // The unit letter is taken only when no letter or digit follows it: "20°C." gives "20 degrees
    // Celsius.", but in "20°Cat" the 'C' is left for the next step.
    void degrees(std::optional<char32_t> next) {
        speak(out_.endsWithOne() ? "degree" : "degrees");
        if (next != U'C' && next != U'F') return;
        const std::optional<char32_t> after = at(cursor_ + 1);
        if (after && VireonScalar::isAlphanumeric(*after)) return;
        ++cursor_;
        out_.pushString(next == U'C' ? "Celsius" : "Fahrenheit");
    }

    // Gathers the whole run, so "x¹⁰" is one power, "to the power of 10". previous_ is still the
    // scalar before the run; without a letter, digit or ')' there, the digits are written plain.
    void superscripts(char32_t firstBase) {
        std::u32string bases(1, firstBase);
        while (std::optional<char32_t> scalar = at(cursor_)) {
            const std::optional<char32_t> base = VireonCharTables::superscriptBase(*scalar);
            if (!base) break;
            bases.push_back(*base);
            ++cursor_;
        }
        const std::string text = platform::unicode::fromScalars(bases);
        if (previous_ && (*previous_ == U')' || VireonScalar::isAlphanumeric(*previous_))) return speak(power(text));
        out_.pushString(text);
    }

    std::u32string_view input_;
    VireonStringAppender& out_;
    std::size_t cursor_ = 0;
    std::optional<char32_t> previous_;
};

} // namespace

std::string normalize(std::string_view text) {
    // A named local, because the pass keeps only a view of it.
    const std::u32string input = platform::unicode::unicodeScalars(text);
    VireonStringAppender out;
    ScalarPass(input, out).run();
    out.removeTrailingWhitespace();
    return stripClosingQuote(VireonTextRewriter::rewriteText(out.scalars));
}

PreparedTextPrompt prepareTextPrompt(std::string_view text) {
    const std::u32string trimmed = VireonScalar::trimWhitespace(platform::unicode::unicodeScalars(text));
    // Also guards the code below, where back() needs at least one scalar. "hello there" gives
    // "Hello there." with 3 frames; five words or more give 1.
    if (trimmed.empty()) return {"", 3};

    const std::vector<std::u32string> words = VireonScalar::splitWhitespace(trimmed);
    std::u32string joined;
    for (const std::u32string& word : words) {
        if (!joined.empty()) joined.push_back(U' ');
        joined.append(word);
    }
    // The full upper-case mapping: "ß" opens a sentence as "SS".
    std::u32string prompt =
        platform::unicode::unicodeScalars(platform::unicode::uppercased(platform::unicode::fromScalars(joined.substr(0, 1))));
    prompt.append(joined, 1);
    if (VireonScalar::isAlphanumeric(prompt.back())) prompt.push_back(U'.');
    return {platform::unicode::fromScalars(prompt), words.size() < 5 ? 3 : 1};
}

std::string power(std::string_view bases) {
    if (bases == "2") return "squared";
    if (bases == "3") return "cubed";
    return "to the power of " + std::string(bases);
}

std::string stripClosingQuote(std::string_view text) {
    // Only ASCII marks are looked at, and those never occur inside a
    // multi-byte UTF-8 sequence, so bytes suffice.
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    // An apostrophe goes only after one of these marks, so the possessive in "the dogs'" survives.
    if (text.size() >= 2 && text.back() == '\'') {
        const char before = text[text.size() - 2];
        if (before == '.' || before == '!' || before == '?' || before == ',' || before == ';') text.remove_suffix(1);
    }
    return std::string(text);
}

} // namespace korvane::VireonTextNormalizer
