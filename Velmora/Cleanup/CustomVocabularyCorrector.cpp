#include "Velmora/Cleanup/CustomVocabularyCorrector.h"

#include "Velmora/Cleanup/SpellingWordPolicy.h"

namespace velmora {

CustomVocabularyCorrector::CustomVocabularyCorrector()
    : knownWordCheck([](std::string_view word, const std::optional<std::string>& languageIdentifier) {
          return SpellingWordPolicy::status(word, languageIdentifier);
      }) {}

CustomVocabularyCorrector::CustomVocabularyCorrector(KnownWordCheck knownWordCheck)
    : knownWordCheck(std::move(knownWordCheck)) {}

} // namespace velmora
