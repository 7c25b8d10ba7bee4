#pragma once

#include "builder/Transducer.h"

// Pieces every language's grammars share: white space between tokens, plain
// words as name tokens, and the sentence frame around tokens.
namespace textnorm::grammars {

// One or more spaces, tabs or line breaks.
builder::Transducer whitespaceRun();

// A run of characters other than white space.
builder::Transducer wordCharacters();

// A sentence of one or more tokens: white space around and between them
// is read and dropped. Tokens next to each other need no space between
// them, so the weights of the tokens decide where a run is cut.
builder::Transducer sentenceOf(const builder::Transducer& token);

// Reads a name token and writes its value.
builder::Transducer nameVerbalizer();

} // namespace textnorm::grammars
