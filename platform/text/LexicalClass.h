#pragma once

namespace platform::text {

// Word classes a lexical tagger can name.
enum class LexicalClass { noun, verb, adjective, adverb, pronoun, determiner, preposition, conjunction, number, other };

} // namespace platform::text
