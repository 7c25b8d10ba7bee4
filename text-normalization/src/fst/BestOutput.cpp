#include "fst/BestOutput.h"

#include "fst/GrammarImpl.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace textnorm::engine {

namespace {

using Arc = ::fst::StdArc;
using StateId = Arc::StateId;
using Machine = ::fst::StdVectorFst;

bool failed(const Machine& machine) {
    return machine.Properties(::fst::kError, false) != 0;
}

// One state per byte boundary, one arc per byte, reading and writing it.
Machine textAcceptor(std::string_view text) {
    Machine acceptor;
    acceptor.ReserveStates(static_cast<StateId>(text.size() + 1));
    StateId previous = acceptor.AddState();
    acceptor.SetStart(previous);
    for (char byte : text) {
        const StateId next = acceptor.AddState();
        const auto label = static_cast<Arc::Label>(static_cast<unsigned char>(byte));
        acceptor.AddArc(previous, Arc(label, label, Arc::Weight::One(), next));
        previous = next;
    }
    acceptor.SetFinal(previous, Arc::Weight::One());
    return acceptor;
}

// States in the order the distances are relaxed: the reversed finishing
// order of an iterative depth-first search from the start.
std::vector<StateId> processingOrder(const Machine& machine) {
    const auto count = static_cast<std::size_t>(machine.NumStates());
    std::vector<bool> visited(count, false);
    std::vector<StateId> finished;
    finished.reserve(count);
    std::vector<std::pair<StateId, bool>> stack{{machine.Start(), false}};
    while (!stack.empty()) {
        const auto [state, expanded] = stack.back();
        stack.pop_back();
        if (expanded) {
            finished.push_back(state);
            continue;
        }
        if (visited[static_cast<std::size_t>(state)]) continue;
        visited[static_cast<std::size_t>(state)] = true;
        stack.emplace_back(state, true);
        for (::fst::ArcIterator<Machine> arcs(machine, state); !arcs.Done(); arcs.Next()) {
            const StateId target = arcs.Value().nextstate;
            if (!visited[static_cast<std::size_t>(target)]) stack.emplace_back(target, false);
        }
    }
    return {finished.rbegin(), finished.rend()};
}

struct Back {
    StateId previous = ::fst::kNoStateId;
    Arc::Label output = 0;
};

} // namespace

std::optional<std::string> bestOutputBytes(const Grammar& grammar, std::string_view text) {
    makeOpenFstErrorsNonFatal();
    const Machine& rules = grammar.impl().fst;
    const Machine acceptor = textAcceptor(text);

    Machine composed{::fst::ComposeFst<Arc>(acceptor, rules)};
    if (failed(composed)) return std::nullopt;
    ::fst::Connect(&composed);
    if (failed(composed) || composed.NumStates() == 0 || composed.Start() == ::fst::kNoStateId) return std::nullopt;
    ::fst::RmEpsilon(&composed);
    if (failed(composed) || composed.NumStates() == 0 || composed.Start() == ::fst::kNoStateId) return std::nullopt;

    const auto count = static_cast<std::size_t>(composed.NumStates());
    constexpr float infinity = std::numeric_limits<float>::infinity();
    std::vector<float> distance(count, infinity);
    std::vector<Back> back(count);
    const StateId start = composed.Start();
    distance[static_cast<std::size_t>(start)] = 0.0f;
    for (StateId state : processingOrder(composed)) {
        const float here = distance[static_cast<std::size_t>(state)];
        if (here == infinity) continue;
        for (::fst::ArcIterator<Machine> arcs(composed, state); !arcs.Done(); arcs.Next()) {
            const Arc& arc = arcs.Value();
            const float through = here + arc.weight.Value();
            const auto target = static_cast<std::size_t>(arc.nextstate);
            if (through < distance[target]) {
                distance[target] = through;
                back[target] = Back{state, arc.olabel};
            }
        }
    }

    StateId chosen = ::fst::kNoStateId;
    float best = infinity;
    for (StateId state = 0; static_cast<std::size_t>(state) < count; ++state) {
        const Arc::Weight final = composed.Final(state);
        if (final == Arc::Weight::Zero()) continue;
        const float total = distance[static_cast<std::size_t>(state)] + final.Value();
        if (total < best) {
            best = total;
            chosen = state;
        }
    }
    if (chosen == ::fst::kNoStateId) return std::nullopt;

    // The back entries form a tree rooted at the start on the acyclic
    // machines grammars give; a cyclic one with negative weights could loop
    // them, so the walk never takes more steps than there are states.
    std::string reversed;
    StateId state = chosen;
    for (std::size_t steps = 0; state != start; ++steps) {
        const Back& entry = back[static_cast<std::size_t>(state)];
        if (steps == count || entry.previous == ::fst::kNoStateId) return std::nullopt;
        if (entry.output != 0) reversed.push_back(static_cast<char>(static_cast<std::uint8_t>(entry.output)));
        state = entry.previous;
    }
    return std::string(reversed.rbegin(), reversed.rend());
}

} // namespace textnorm::engine
