#pragma once

#include "builder/Transducer.h"

// The English grammars: classify reads plain words, punctuation, a few
// abbreviations, cardinals and dollar amounts into tagged tokens; verbalize
// speaks them; post-processing turns a word opened by two backticks and
// closed by a double quote into a plain quoted word.
namespace textnorm::grammars::english {

builder::Transducer classify();
builder::Transducer verbalize();
builder::Transducer post();

} // namespace textnorm::grammars::english
