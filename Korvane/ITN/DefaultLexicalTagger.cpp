/*
 * Forwards word-class questions to the platform's tagger and routes its missing-lexicon warning to
 * the log.
 */
#include "Korvane/ITN/DefaultLexicalTagger.h"

#include "Korvane/Shared/AppLogger.h"

#include <string>

namespace korvane {

namespace {

void warnOfMissingLexicon(const std::string& message) {
    AppLogger("TextNormalizer").warning(message);
}

} // namespace

// Passing std::nullopt names no file, so finding the lexicon is left to the platform tagger.
DefaultLexicalTagger::DefaultLexicalTagger() : tagger_(std::nullopt, warnOfMissingLexicon) {}

DefaultLexicalTagger::DefaultLexicalTagger(std::filesystem::path lexiconFile)
    : tagger_(std::move(lexiconFile), warnOfMissingLexicon) {}

std::optional<LexicalClass> DefaultLexicalTagger::wordTag(std::string_view text, std::size_t offset) const {
    return tagger_.wordTag(text, offset);
}

} // namespace korvane
