#pragma once

namespace velmora {

// The spell checker's answer about one word in the transcript's language.
enum class SpellingWordStatus {
    // Accepted, as written or capitalised, in one of the resolved languages.
    known,
    // A language exists for the transcript and none of them accepts the word.
    unknown,
    // No spell-checker language fits the transcript language.
    unavailable,
};

} // namespace velmora
