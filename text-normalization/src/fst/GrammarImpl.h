#pragma once

// Only for the sources that include OpenFST, which build as C++17.
#include "fst/Grammar.h"

#include "fst/OpenFstErrors.h"

#include <fst/fstlib.h>

#include <bitset>
#include <cstdint>
#include <vector>

namespace textnorm {

// The grammar's arcs laid out for the search that reads a text through it
// (see BestOutput.cpp), worked out once when the grammar is made. Empty when
// the arcs that read nothing form a cycle (the search then has no order to
// visit them in) or when an arc reads and writes nothing (which the
// composition's epsilon removal rebuilds): the text is then composed with
// the grammar instead. Grammars written by the builder's optimize have
// neither.
struct SearchTables {
    struct Arc {
        std::uint32_t next;
        float weight;
        std::uint8_t input;
        std::uint8_t output;
    };
    // Per state: its arcs from arcBegin[s], those reading nothing first and
    // the reading ones from readingBegin[s] on, by input byte; the arcs of
    // every state end where the next state's begin.
    std::vector<std::uint32_t> arcBegin;
    std::vector<std::uint32_t> readingBegin;
    std::vector<Arc> arcs;
    std::vector<float> finalWeight;
    // A state's place in an order in which every arc that reads nothing
    // leads to a later state.
    std::vector<std::uint32_t> rank;
    // The bytes a state can read next, after arcs that read nothing, as an
    // index into the distinct sets; and whether it can end without reading.
    std::vector<std::uint32_t> nextBytes;
    std::vector<std::bitset<256>> byteSets;
    std::vector<std::uint8_t> canEnd;

    bool usable() const { return !arcBegin.empty(); }
};

struct Grammar::Impl {
    ::fst::StdVectorFst fst;
    SearchTables search;
};

// The tables of a grammar whose arcs are sorted by input label.
SearchTables searchTablesOf(const ::fst::StdVectorFst& fst);

} // namespace textnorm
