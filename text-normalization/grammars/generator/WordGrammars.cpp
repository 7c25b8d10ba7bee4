#include "WordGrammars.h"

#include "builder/TagFormat.h"

namespace textnorm::grammars {

using namespace builder;

namespace {
constexpr const char* whitespace = " \t\n\r\f\v";
}

Transducer whitespaceRun() {
    return plus(characterIn(whitespace));
}

Transducer wordCharacters() {
    return plus(anyCharacterExcept(whitespace));
}

Transducer sentenceOf(const Transducer& token) {
    const Transducer gap = optional(remove(whitespaceRun()));
    return optimize(concat({gap, token, closure(concat({gap, token})), gap}));
}

Transducer nameVerbalizer() {
    // A value ends at a double quote followed by a space, so the value
    // itself may hold any character, quotes included.
    return tokensField(stringField("name", plus(anyCharacterExcept("")), TagSide::read), TagSide::read);
}

} // namespace textnorm::grammars
