/*
 * Compiles ICU patterns, shares them through one cache for the whole process, and runs them on
 * UTF-8 text that is converted to UTF-16 for each call. A compiled pattern is only read once it is
 * made; the state of a search lives in a matcher that each call creates for itself. Ranges taken
 * and returned count UTF-16 code units of the converted text, not bytes of the input. Failures do
 * not throw: a pattern ICU rejects gives no expression, and an error while matching ends the
 * search with what was found before it.
 */
#include "platform/unicode/RegularExpression.h"

#include "platform/unicode/IcuStrings.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace platform::unicode {

struct RegularExpression::Compiled {
    // The caller's own bytes, kept because converting back from ICU's string would return
    // ill-formed UTF-8 repaired.
    std::string pattern;
    std::unique_ptr<icu::RegexPattern> expression;
};

namespace {

// ICU's metacharacters and every other ASCII sign: a backslash before any
// of them makes it literal, and a backslash before a letter or a digit
// would change its meaning, so those stay bare. Characters beyond ASCII are
// literal as they are.
bool needsEscape(char c) {
    const auto byte = static_cast<unsigned char>(c);
    // These bytes are parts of multi-byte UTF-8 sequences, which a backslash in between would
    // break.
    if (byte >= 0x80) return false;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
    // Space and control characters stay bare too; they are literal unless a pattern turns on ICU's
    // comments mode, which make() does not.
    return byte > 0x20 && byte < 0x7F;
}

} // namespace

// `compiled` must not be null: the methods use it unchecked.
RegularExpression::RegularExpression(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}

namespace {

// Compiling a pattern with property classes costs far more than matching
// it, and the same few patterns (one per vocabulary phrase) come back on
// every dictation. Compiled patterns never change, so they are shared.
class CompiledCache {
public:
    std::shared_ptr<const RegularExpression::Compiled> find(const std::string& key) {
        std::lock_guard guard(lock_);
        auto found = entries_.find(key);
        // The caller gets a share of its own, so the pattern outlives a clearing of the cache.
        return found == entries_.end() ? nullptr : found->second;
    }
    void insert(const std::string& key, std::shared_ptr<const RegularExpression::Compiled> compiled) {
        std::lock_guard guard(lock_);
        // A full cache is emptied at once, with no order of use to keep; patterns in use live on
        // in the expressions that hold them.
        if (entries_.size() >= capacity) entries_.clear();
        // When two threads compiled the same pattern, the first entry stays and the second caller
        // simply keeps its own equal copy.
        entries_.emplace(key, std::move(compiled));
    }

private:
    static constexpr std::size_t capacity = 2048;
    std::mutex lock_;
    std::unordered_map<std::string, std::shared_ptr<const RegularExpression::Compiled>> entries_;
};

CompiledCache& compiledCache() {
    static CompiledCache cache;
    return cache;
}

} // namespace

std::optional<RegularExpression> RegularExpression::make(std::string_view pattern, Options options) {
    // The options take a prefix of fixed length, so no two combinations of options and pattern
    // share a key: "a" with only caseInsensitive set becomes "i-:a".
    const std::string cacheKey = std::string(options.caseInsensitive ? "i" : "-") +
                                 std::string(options.anchorsMatchLines ? "m:" : "-:") + std::string(pattern);
    if (auto cached = compiledCache().find(cacheKey)) return RegularExpression(std::move(cached));
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    const uint32_t flags = (options.caseInsensitive ? static_cast<uint32_t>(UREGEX_CASE_INSENSITIVE) : 0u) |
                           (options.anchorsMatchLines ? static_cast<uint32_t>(UREGEX_MULTILINE) : 0u);
    // Compiled without holding the cache's lock, so a slow pattern does not hold up other threads;
    // the price is that two may compile the same one.
    std::unique_ptr<icu::RegexPattern> expression(
        icu::RegexPattern::compile(toUnicodeString(pattern), flags, parseError, status));
    // A rejected pattern is not cached and is compiled again each time it is asked for.
    if (U_FAILURE(status) || !expression) return std::nullopt;
    auto compiled = std::make_shared<Compiled>();
    compiled->pattern = std::string(pattern);
    compiled->expression = std::move(expression);
    compiledCache().insert(cacheKey, compiled);
    return RegularExpression(std::move(compiled));
}

std::string RegularExpression::escapedPattern(std::string_view text) {
    std::string escaped;
    // Enough for the worst case, a backslash before every byte.
    escaped.reserve(text.size() * 2);
    for (char c : text) {
        if (needsEscape(c)) escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

const std::string& RegularExpression::pattern() const {
    return compiled_->pattern;
}

std::vector<Utf16Range> RegularExpression::matches(std::string_view text) const {
    std::vector<Utf16Range> found;
    // The matcher refers to this string instead of copying it, so the string has to be a named
    // local that outlives the matcher.
    const icu::UnicodeString unicode = toUnicodeString(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->expression->matcher(unicode, status));
    if (U_FAILURE(status) || !matcher) return found;
    while (matcher->find(status) && U_SUCCESS(status)) {
        const int32_t start = matcher->start(status);
        const int32_t end = matcher->end(status);
        if (U_FAILURE(status)) break;
        // For "b" in "aéb" this is location 2, length 1, though the byte offset is 3.
        found.push_back({start, end - start});
    }
    return found;
}

std::vector<RegularExpression::Match> RegularExpression::matchesWithGroups(std::string_view text) const {
    std::vector<Match> found;
    const icu::UnicodeString unicode = toUnicodeString(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->expression->matcher(unicode, status));
    if (U_FAILURE(status) || !matcher) return found;
    const int32_t groupCount = matcher->groupCount();
    while (matcher->find(status) && U_SUCCESS(status)) {
        Match match;
        // Group 0 is the whole match, hence one more than the pattern's own groups.
        match.groups.reserve(static_cast<std::size_t>(groupCount) + 1);
        for (int32_t group = 0; group <= groupCount; ++group) {
            const int32_t start = matcher->start(group, status);
            const int32_t end = matcher->end(group, status);
            if (U_FAILURE(status)) return found;
            // ICU gives -1 for a group that took no part. It keeps its place as an empty entry, so
            // indexes still fit the pattern: (a)|(b) on "b" gives the whole match, nothing, and
            // {0, 1}. A group that matched the empty text has a range of length 0 instead.
            if (start < 0) {
                match.groups.emplace_back();
            } else {
                match.groups.emplace_back(Utf16Range{start, end - start});
            }
        }
        found.push_back(std::move(match));
    }
    return found;
}

std::string RegularExpression::replacingMatches(std::string_view text, const Rewrite& rewrite) const {
    const auto found = matchesWithGroups(text);
    // Without a match the input comes back byte for byte; otherwise the round trip through UTF-16
    // also repairs ill-formed bytes.
    if (found.empty()) return std::string(text);
    const icu::UnicodeString original = toUnicodeString(text);
    icu::UnicodeString rewritten = original;
    // From the last match to the first, so that a replacement of another length does not shift the
    // ranges still to come: replacing both digits of "a1b2" with "##" gives "a1b##" first, and the
    // "1" is still at 1. `rewrite` is therefore called in that order too.
    for (auto match = found.rbegin(); match != found.rend(); ++match) {
        std::vector<std::string> groups;
        groups.reserve(match->groups.size());
        for (const auto& range : match->groups) {
            std::string group;
            if (range) {
                // Groups are read from the untouched text, which the ranges belong to. A group
                // that took no part reaches `rewrite` as an empty string.
                original.tempSubString(static_cast<int32_t>(range->location), static_cast<int32_t>(range->length))
                    .toUTF8String(group);
            }
            groups.push_back(std::move(group));
        }
        const auto replacement = rewrite(groups);
        // No replacement leaves this match as it stands.
        if (!replacement) continue;
        const Utf16Range whole = *match->groups.front();
        rewritten.replace(static_cast<int32_t>(whole.location), static_cast<int32_t>(whole.length),
                          toUnicodeString(*replacement));
    }
    std::string result;
    rewritten.toUTF8String(result);
    return result;
}

std::optional<Utf16Range> RegularExpression::firstMatch(std::string_view text, Utf16Range range) const {
    const icu::UnicodeString unicode = toUnicodeString(text);
    const std::int64_t limit = unicode.length();
    const std::int64_t start = std::clamp<std::int64_t>(range.location, 0, limit);
    // The end is held between the start and the text's length, so the region is never reversed: in
    // a text of 5 units, location 3 with length 10 becomes 3 to 5, and location 9 becomes the
    // empty region at 5.
    const std::int64_t end = std::clamp<std::int64_t>(range.end(), start, limit);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->expression->matcher(unicode, status));
    if (U_FAILURE(status) || !matcher) return std::nullopt;
    // Transparent bounds let look-behind and look-ahead see the text around
    // the range, as word-boundary tests need.
    matcher->useTransparentBounds(true);
    // ICU's anchoring bounds stay on by default, so ^ and $ also match at the edges of the range.
    // The positions found still count from the start of the whole text.
    matcher->region(static_cast<int32_t>(start), static_cast<int32_t>(end), status);
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
    const int32_t matchStart = matcher->start(status);
    const int32_t matchEnd = matcher->end(status);
    if (U_FAILURE(status)) return std::nullopt;
    return Utf16Range{matchStart, matchEnd - matchStart};
}

} // namespace platform::unicode
