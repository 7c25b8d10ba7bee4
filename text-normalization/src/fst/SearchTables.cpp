/*
 * Flattens a transducer into arrays for the text search, in three passes that build on each other.
 * The arcs are copied out state by state, the states are then ordered along the arcs that read
 * nothing, and that order is walked backwards to learn what each state can read or whether it can
 * end. Returning empty tables at any point marks the grammar as unusable for the search.
 */
#include "fst/GrammarImpl.h"

#include <cstddef>
#include <unordered_map>

namespace textnorm {

SearchTables searchTablesOf(const ::fst::StdVectorFst& fst) {
    using StateId = ::fst::StdArc::StateId;
    const auto count = static_cast<std::size_t>(fst.NumStates());
    SearchTables tables;
    tables.arcBegin.reserve(count + 1);
    tables.readingBegin.reserve(count);
    tables.finalWeight.reserve(count);
    for (StateId state = 0; static_cast<std::size_t>(state) < count; ++state) {
        tables.arcBegin.push_back(static_cast<std::uint32_t>(tables.arcs.size()));
        // Relies on the arcs being sorted by input label, so those with label 0 come first. A
        // state starting at arc 10 with inputs 0, 0, 97 gets arcBegin 10 and readingBegin 12, and
        // the next state starts at 13.
        std::uint32_t reading = static_cast<std::uint32_t>(tables.arcs.size());
        for (::fst::ArcIterator<::fst::StdVectorFst> arcs(fst, state); !arcs.Done(); arcs.Next()) {
            const ::fst::StdArc& arc = arcs.Value();
            // Epsilon removal rebuilds the composition around an arc that
            // reads and writes nothing, so ties there fall as no replay of
            // the plain composition would have them fall.
            if (arc.ilabel == 0 && arc.olabel == 0) return {};
            // The labels fit a byte because Grammar::fromBinary refuses any above 255.
            tables.arcs.push_back({static_cast<std::uint32_t>(arc.nextstate), arc.weight.Value(),
                                   static_cast<std::uint8_t>(arc.ilabel), static_cast<std::uint8_t>(arc.olabel)});
            if (arc.ilabel == 0) reading = static_cast<std::uint32_t>(tables.arcs.size());
        }
        tables.readingBegin.push_back(reading);
        tables.finalWeight.push_back(fst.Final(state).Value());
    }
    // The extra entry closes the last state's range, so arcBegin[state + 1] is valid for every
    // state.
    tables.arcBegin.push_back(static_cast<std::uint32_t>(tables.arcs.size()));

    // Arcs that read nothing, in an order where each leads forward (Kahn's
    // algorithm); a cycle among them leaves states unordered.
    std::vector<std::uint32_t> incoming(count, 0);
    for (std::size_t state = 0; state < count; ++state) {
        for (std::uint32_t a = tables.arcBegin[state]; a < tables.readingBegin[state]; ++a)
            ++incoming[tables.arcs[a].next];
    }
    std::vector<std::uint32_t> order;
    order.reserve(count);
    for (std::size_t state = 0; state < count; ++state) {
        if (incoming[state] == 0) order.push_back(static_cast<std::uint32_t>(state));
    }
    // The list doubles as the work queue and grows while it is walked, hence the index. Parallel
    // arcs to one state were each counted, so each must be taken off again.
    for (std::size_t index = 0; index < order.size(); ++index) {
        const std::uint32_t state = order[index];
        for (std::uint32_t a = tables.arcBegin[state]; a < tables.readingBegin[state]; ++a) {
            if (--incoming[tables.arcs[a].next] == 0) order.push_back(tables.arcs[a].next);
        }
    }
    if (order.size() != count) return {};
    tables.rank.assign(count, 0);
    for (std::size_t index = 0; index < count; ++index) tables.rank[order[index]] = static_cast<std::uint32_t>(index);

    // What each state can read next, from the last state of the order back.
    std::vector<std::bitset<256>> sets(count);
    tables.canEnd.assign(count, 0);
    // Tropical zero is infinity, the final weight of a state that is not final.
    const float never = ::fst::TropicalWeight::Zero().Value();
    // Going backwards, the targets of arcs that read nothing are already complete. If state 0
    // leads to state 1 without reading, and state 1 is final and reads "a", state 0 inherits both
    // facts.
    for (std::size_t index = count; index-- > 0;) {
        const std::uint32_t state = order[index];
        std::bitset<256>& set = sets[state];
        bool canEnd = tables.finalWeight[state] != never;
        for (std::uint32_t a = tables.arcBegin[state]; a < tables.readingBegin[state]; ++a) {
            set |= sets[tables.arcs[a].next];
            canEnd = canEnd || tables.canEnd[tables.arcs[a].next] != 0;
        }
        for (std::uint32_t a = tables.readingBegin[state]; a < tables.arcBegin[state + 1]; ++a)
            set.set(tables.arcs[a].input);
        tables.canEnd[state] = canEnd ? 1 : 0;
    }
    // States with equal sets share one entry of byteSets, so each state stores an index and not a
    // whole set.
    std::unordered_map<std::bitset<256>, std::uint32_t> distinct;
    tables.nextBytes.resize(count);
    for (std::size_t state = 0; state < count; ++state) {
        const auto [at, added] = distinct.try_emplace(sets[state], static_cast<std::uint32_t>(tables.byteSets.size()));
        if (added) tables.byteSets.push_back(sets[state]);
        tables.nextBytes[state] = at->second;
    }
    return tables;
}

} // namespace textnorm
