/*
 * Turns an error case and its text into the message handed to the base class, for example
 * missingModel("Tail").
 */
#include "Korvane/TTS/RaruraVav/V3/RaruraVavV3Error.h"

#include <utility>

namespace korvane {

// The base class is initialised first, so describe still reads the full text before it is moved
// into text_.
RaruraVavV3Error::RaruraVavV3Error(Kind kind, std::string text)
    : Error(describe(kind, text)), kind_(kind), text_(std::move(text)) {}

std::string RaruraVavV3Error::describe(Kind kind, const std::string& text) {
    const char* name = "invalidInput";
    switch (kind) {
    case Kind::invalidInput:
        name = "invalidInput";
        break;
    case Kind::missingOutput:
        name = "missingOutput";
        break;
    case Kind::missingModel:
        name = "missingModel";
        break;
    }
    return std::string(name) + "(\"" + text + "\")";
}

} // namespace korvane
