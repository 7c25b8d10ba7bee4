#pragma once

#include "builder/Transducer.h"

// The English grammars: classify reads plain words, punctuation marks,
// abbreviations, cardinals, ordinals, decimals, fractions, dollar amounts,
// measures, dates, years and decades, times, telephone numbers and e-mail
// and web addresses into tagged tokens, with the words the rule-based
// classes would speak; verbalize puts them in speaking order; post-processing
// turns a word opened by two backticks and closed by a double quote into a
// plain quoted word.
namespace textnorm::grammars::english {

builder::Transducer classify();
builder::Transducer verbalize();
builder::Transducer post();

} // namespace textnorm::grammars::english
