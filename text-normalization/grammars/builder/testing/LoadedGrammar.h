#pragma once

#include "builder/Transducer.h"
#include "fst/Grammar.h"

#include <optional>
#include <stdexcept>

// Tests build their tiny grammars with the builder and hand them to the
// engine the way the program gets its own: as OpenFST bytes.
namespace textnorm::builder::testing {

inline Grammar loadedGrammar(const Transducer& machine) {
    std::optional<Grammar> grammar = Grammar::fromBinary(machine.toBinary());
    if (!grammar) throw std::runtime_error("the engine refused a grammar the builder wrote");
    return *grammar;
}

} // namespace textnorm::builder::testing
