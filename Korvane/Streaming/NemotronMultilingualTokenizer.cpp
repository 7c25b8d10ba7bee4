/*
 * Turns token ids into display text and keeps language tags out of it. decode looks up each id in
 * the base table, sets tags aside as the detected language, joins the other pieces and then cleans
 * up the spacing in two passes. langTagTokenId goes the other way, from a language to its tag id.
 */
#include "Korvane/Streaming/NemotronMultilingualTokenizer.h"

#include "Korvane/VocabularyBoosting/WordBoundary.h"

#include <utility>

namespace korvane {

namespace {

bool isHorizontalSpace(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

NemotronMultilingualTokenizer::NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath,
                                                             std::set<std::int64_t> langTagTokenIds)
    : base_(vocabPath), langTagTokenIds_(std::move(langTagTokenIds)) {}

NemotronMultilingualDecoded NemotronMultilingualTokenizer::decode(std::span<const std::int64_t> ids) const {
    NemotronMultilingualDecoded decoded;
    std::string joined;
    for (std::int64_t id : ids) {
        const std::optional<std::string> piece = base_.piece(id);
        if (langTagTokenIds_.contains(id)) {
            // A tag without a piece names nothing, so a later tag may still.
            if (!decoded.detectedLanguage && piece) decoded.detectedLanguage = stripAngleBrackets(*piece);
            continue;
        }
        if (piece) joined += *piece;
    }

    std::string spaced;
    spaced.reserve(joined.size());
    for (std::size_t i = 0; i < joined.size();) {
        // The mark is compared as a whole byte sequence. Near the end of the text compare sees a
        // shorter substring, which cannot match, so nothing past the end is read.
        if (joined.compare(i, wordStartMark.size(), wordStartMark) == 0) {
            spaced += ' ';
            i += wordStartMark.size();
        } else {
            spaced += joined[i++];
        }
    }

    std::size_t begin = 0, end = spaced.size();
    while (begin < end && isHorizontalSpace(spaced[begin])) ++begin;
    while (end > begin && isHorizontalSpace(spaced[end - 1])) --end;
    // Only spaces are merged: "a", two spaces, "b" becomes "a b", while a tab between words stays.
    for (std::size_t i = begin; i < end; ++i) {
        if (spaced[i] == ' ' && !decoded.text.empty() && decoded.text.back() == ' ') continue;
        decoded.text += spaced[i];
    }
    return decoded;
}

std::optional<std::string> NemotronMultilingualTokenizer::rawToken(std::int64_t id) const {
    return base_.piece(id);
}

std::optional<std::int64_t> NemotronMultilingualTokenizer::langTagTokenId(std::string_view language) const {
    const std::string wanted = "<" + std::string(language) + ">";
    for (std::int64_t id : langTagTokenIds_) {
        // An id without a piece compares unequal to any text. The set is in ascending order, so
        // the lowest id wins if two tags share a piece.
        if (base_.piece(id) == wanted) return id;
    }
    return std::nullopt;
}

std::string NemotronMultilingualTokenizer::stripAngleBrackets(std::string_view text) {
    // The size test must come first, since front and back are undefined on an empty view.
    if (text.size() > 1 && text.front() == '<' && text.back() == '>')
        return std::string(text.substr(1, text.size() - 2));
    return std::string(text);
}

} // namespace korvane
