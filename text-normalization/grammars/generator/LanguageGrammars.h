#pragma once

#include "builder/Transducer.h"

#include <string>

// The grammars of Spanish, French, German, Mandarin, Japanese and Hindi:
// classify reads each run of ASCII digits as a cardinal token whose integer
// field holds the language's number words, and every other run of text as a
// name token; verbalize speaks both. Hindi's post-processing grammar closes
// the gap the token separator leaves before a danda.
namespace textnorm::grammars::language {

// How one language speaks a number from 0 to 9999, and the digits 0 to 9
// alone (for runs the table does not hold: leading zeros, longer runs).
using NumberSpeaker = std::string (*)(int);

builder::Transducer classify(NumberSpeaker speak, bool spacedWords);
builder::Transducer verbalize();
builder::Transducer hindiPost();

} // namespace textnorm::grammars::language
