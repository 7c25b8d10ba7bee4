#include "fst/BestOutput.h"

#include "fst/GrammarImpl.h"

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <unordered_map>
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

std::optional<std::string> bestOutputBytesByComposition(const Grammar& grammar, std::string_view text) {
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

namespace {

// The search reads the text through the grammar one byte at a time, keeping
// for every grammar state reached at the current position its lightest
// weight so far and how it got there, which is what composing the text with
// the grammar and searching the result finds, without building the
// composition. States that cannot read the next byte (or end, at the end)
// are never entered, so a position holds only the readings still alive.
// Where a single state is alive, every reading of the whole text passes
// through it: the output up to there is settled and handed on, and the
// record of how it was reached is dropped, so memory follows the longest
// stretch of text the grammar leaves undecided, not the text.
//
// Where two readings of a stretch weigh exactly the same, which one wins is
// a matter of the order the whole-text composition visits its states in.
// Such a stretch, and only such a one, is read again by `replay`, which
// builds the stretch's part of that composition and searches it as the
// composition would be searched (see replay below); a single state at both
// ends of the stretch makes its part of the whole search independent of
// the rest, so the result is the whole-text result.
class LatticeSearch {
public:
    LatticeSearch(const SearchTables& tables, std::string_view text) : t_(tables), text_(text) {
        const std::size_t states = t_.rank.size();
        for (Slots& slots : slots_) {
            if (slots.stamp.size() < states) {
                slots.stamp.assign(states, 0);
                slots.index.resize(states);
            }
        }
    }

    std::optional<std::string> run(std::uint32_t start) {
        if (!viable(start, 0)) return std::nullopt;
        steps_.push_back({noStep, 0, false, 0});
        Slots* current = &slots_[0];
        Slots* next = &slots_[1];
        current->clock = nextClock();
        current->stamp[start] = current->clock;
        current->index[start] = 0;
        live_.push_back({start, 0.0f, 0});
        stretchState_ = start;

        for (std::size_t position = 0;; ++position) {
            if (live_.size() == 1 && steps_.size() > 1) settle(position);
            next->clock = nextClock();
            following_.clear();
            expand(position, *current, *next);
            if (position == text_.size()) break;
            if (following_.empty()) return std::nullopt;
            std::swap(live_, following_);
            std::swap(current, next);
        }
        return finish();
    }

private:
    static constexpr std::uint32_t noStep = 0xFFFFFFFFu;

    struct Step {
        std::uint32_t previous;
        std::uint8_t output;
        // Another reading reached this step's state as lightly.
        bool tied = false;
        // Steps from the last settled point.
        std::uint32_t depth = 0;
    };
    struct Reading {
        std::uint32_t state;
        float weight;
        std::uint32_t step;
    };
    // Where a state's reading sits in a position's list, valid while its
    // stamp is the position's clock. Kept per thread and reused, so a short
    // text through a large grammar clears nothing.
    struct Slots {
        std::vector<std::uint64_t> stamp;
        std::vector<std::uint32_t> index;
        std::uint64_t clock = 0;
    };

    static std::uint64_t nextClock() { return ++clock_; }

    bool viable(std::uint32_t state, std::size_t position) const {
        if (position == text_.size()) return t_.canEnd[state] != 0;
        return t_.byteSets[t_.nextBytes[state]].test(static_cast<unsigned char>(text_[position]));
    }

    // Offers `state` a reading of weight `weight` that writes `output` after
    // `from`; the first of equally light readings stays.
    bool offer(std::vector<Reading>& readings, Slots& slots, std::uint32_t state, float weight, std::uint32_t from,
               std::uint8_t output) {
        if (slots.stamp[state] != slots.clock) {
            slots.stamp[state] = slots.clock;
            slots.index[state] = static_cast<std::uint32_t>(readings.size());
            readings.push_back({state, weight, static_cast<std::uint32_t>(steps_.size())});
            steps_.push_back({from, output, false, steps_[from].depth + 1});
            return true;
        }
        Reading& reading = readings[slots.index[state]];
        if (weight == reading.weight && !sameOutput(from, output, reading.step)) steps_[reading.step].tied = true;
        if (weight < reading.weight) {
            reading.weight = weight;
            steps_[reading.step] = {from, output, false, steps_[from].depth + 1};
        }
        return false;
    }

    // Follows the arcs that read nothing at `position` in the grammar's
    // order for them, so that a state is left only once all its readings
    // have arrived, and moves every state over the byte at `position`.
    void expand(std::size_t position, Slots& current, Slots& next) {
        queue_.clear();
        for (std::uint32_t index = 0; index < live_.size(); ++index)
            queue_.push_back({t_.rank[live_[index].state], index});
        std::make_heap(queue_.begin(), queue_.end(), later);
        const bool atEnd = position == text_.size();
        const auto byte = atEnd ? 0u : static_cast<unsigned char>(text_[position]);
        while (!queue_.empty()) {
            std::pop_heap(queue_.begin(), queue_.end(), later);
            const std::uint32_t index = queue_.back().second;
            queue_.pop_back();
            const Reading here = live_[index];
            for (std::uint32_t a = t_.arcBegin[here.state]; a < t_.readingBegin[here.state]; ++a) {
                const SearchTables::Arc& arc = t_.arcs[a];
                if (!viable(arc.next, position)) continue;
                if (offer(live_, current, arc.next, here.weight + arc.weight, here.step, arc.output)) {
                    queue_.push_back({t_.rank[arc.next], static_cast<std::uint32_t>(live_.size() - 1)});
                    std::push_heap(queue_.begin(), queue_.end(), later);
                }
            }
            if (atEnd) continue;
            const SearchTables::Arc* first = t_.arcs.data() + t_.readingBegin[here.state];
            const SearchTables::Arc* last = t_.arcs.data() + t_.arcBegin[here.state + 1];
            first = std::lower_bound(first, last, byte,
                                     [](const SearchTables::Arc& arc, unsigned value) { return arc.input < value; });
            for (; first != last && first->input == byte; ++first) {
                if (!viable(first->next, position + 1)) continue;
                offer(following_, next, first->next, here.weight + first->weight, here.step, first->output);
            }
        }
    }

    static bool later(const std::pair<std::uint32_t, std::uint32_t>& a,
                      const std::pair<std::uint32_t, std::uint32_t>& b) {
        return a > b;
    }

    // Whether the reading through `from` writing `output` writes what the
    // step already there does: then either may stay.
    bool sameOutput(std::uint32_t from, std::uint8_t output, std::uint32_t step) {
        std::string mine;
        std::string theirs;
        if (output != 0) mine.push_back(static_cast<char>(output));
        if (steps_[step].output != 0) theirs.push_back(static_cast<char>(steps_[step].output));
        std::uint32_t a = from;
        std::uint32_t b = steps_[step].previous;
        while (a != b) {
            if (a == noStep || b == noStep) return false;
            // Back to where the two part: the later made step first.
            if (steps_[a].depth >= steps_[b].depth) {
                if (steps_[a].output != 0) mine.push_back(static_cast<char>(steps_[a].output));
                a = steps_[a].previous;
            } else {
                if (steps_[b].output != 0) theirs.push_back(static_cast<char>(steps_[b].output));
                b = steps_[b].previous;
            }
        }
        return mine == theirs;
    }

    // The output from the last settled point to the step, in text order,
    // and whether a state on the way was reached as lightly another way.
    std::pair<std::string, bool> outputTo(std::uint32_t step) const {
        std::string reversed;
        bool tied = false;
        for (std::size_t walked = 0; step != noStep && walked <= steps_.size(); ++walked) {
            if (steps_[step].output != 0) reversed.push_back(static_cast<char>(steps_[step].output));
            tied = tied || steps_[step].tied;
            step = steps_[step].previous;
        }
        return {std::string(reversed.rbegin(), reversed.rend()), tied};
    }

    void settle(std::size_t position) {
        const std::uint32_t state = live_.front().state;
        const auto [output, tied] = outputTo(live_.front().step);
        std::optional<std::string> replayed;
        if (tied) replayed = replay(stretchStart_, stretchState_, position, state);
        // The stretch holds a reading from end to end, so replaying it finds
        // one; were it not so, the search's own reading would stand.
        settled_ += replayed ? *replayed : output;
        steps_.clear();
        steps_.push_back({noStep, 0, false, 0});
        live_.front().step = 0;
        stretchStart_ = position;
        stretchState_ = state;
    }

    std::optional<std::string> finish() {
        const float never = ::fst::TropicalWeight::Zero().Value();
        const Reading* best = nullptr;
        float bestTotal = never;
        bool finalTied = false;
        for (const Reading& reading : live_) {
            const float final = t_.finalWeight[reading.state];
            if (final == never) continue;
            const float total = reading.weight + final;
            if (total == bestTotal) finalTied = true;
            if (total < bestTotal) {
                bestTotal = total;
                best = &reading;
            }
        }
        if (!best) return std::nullopt;
        const auto [output, tied] = outputTo(best->step);
        if (tied || finalTied) {
            if (std::optional<std::string> replayed = replay(stretchStart_, stretchState_, text_.size(), noState))
                return settled_ + *replayed;
        }
        return settled_ + output;
    }

    static constexpr std::uint32_t noState = 0xFFFFFFFFu;

    // The output of the stretch of text from `from` (in grammar state
    // `first`) to `to` (in grammar state `last`, or at the end of the text in
    // any final state when `last` is noState), found as the whole-text
    // composition finds it: its states are those of the composition that lie
    // on a reading of the stretch, numbered in the order the composition
    // makes them (breadth first, arcs in the grammar's order), and each
    // keeps its arcs in the reverse of that order, as epsilon removal leaves
    // them, with arcs of equal labels and target made one of the lighter
    // weight. The search then visits them depth first from the start,
    // relaxes them in reverse finishing order, and takes the lightest final
    // state, the lowest numbered among equals.
    std::optional<std::string> replay(std::size_t from, std::uint32_t first, std::size_t to, std::uint32_t last) const {
        struct Node {
            std::size_t position;
            std::uint32_t state;
        };
        struct Edge {
            std::uint32_t target;
            float weight;
            std::uint8_t input;
            std::uint8_t output;
        };
        std::vector<Node> nodes{{from, first}};
        std::vector<std::vector<Edge>> edges(1);
        std::unordered_map<std::uint64_t, std::uint32_t> index{{key(from, first), 0}};
        const auto nodeAt = [&](std::size_t position, std::uint32_t state) {
            const auto [at, added] = index.try_emplace(key(position, state), static_cast<std::uint32_t>(nodes.size()));
            if (added) {
                nodes.push_back({position, state});
                edges.emplace_back();
            }
            return at->second;
        };
        // Breadth first, in the order the composition makes its states.
        for (std::uint32_t n = 0; n < nodes.size(); ++n) {
            const Node node = nodes[n];
            if (node.position == to && node.state == last) continue;
            for (std::uint32_t a = t_.arcBegin[node.state]; a < t_.readingBegin[node.state]; ++a) {
                const SearchTables::Arc& arc = t_.arcs[a];
                if (!viable(arc.next, node.position)) continue;
                const std::uint32_t target = nodeAt(node.position, arc.next);
                edges[n].push_back({target, arc.weight, 0, arc.output});
            }
            if (node.position == to) continue;
            const auto byte = static_cast<unsigned char>(text_[node.position]);
            for (std::uint32_t a = t_.readingBegin[node.state]; a < t_.arcBegin[node.state + 1]; ++a) {
                const SearchTables::Arc& arc = t_.arcs[a];
                if (arc.input != byte || !viable(arc.next, node.position + 1)) continue;
                if (node.position + 1 == to && last != noState && arc.next != last) continue;
                const std::uint32_t target = nodeAt(node.position + 1, arc.next);
                edges[n].push_back({target, arc.weight, byte, arc.output});
            }
        }
        const float never = ::fst::TropicalWeight::Zero().Value();
        const auto ends = [&](std::uint32_t n) {
            if (nodes[n].position != to) return false;
            return last == noState ? t_.finalWeight[nodes[n].state] != never : nodes[n].state == last;
        };

        // Only states on a reading of the stretch take part.
        std::vector<std::vector<std::uint32_t>> incoming(nodes.size());
        for (std::uint32_t n = 0; n < nodes.size(); ++n) {
            for (const Edge& edge : edges[n]) incoming[edge.target].push_back(n);
        }
        std::vector<bool> alive(nodes.size(), false);
        std::vector<std::uint32_t> pending;
        for (std::uint32_t n = 0; n < nodes.size(); ++n) {
            if (ends(n)) {
                alive[n] = true;
                pending.push_back(n);
            }
        }
        while (!pending.empty()) {
            const std::uint32_t n = pending.back();
            pending.pop_back();
            for (std::uint32_t source : incoming[n]) {
                if (!alive[source]) {
                    alive[source] = true;
                    pending.push_back(source);
                }
            }
        }
        if (!alive[0]) return std::nullopt;

        // Arcs to live states, reversed, those of equal labels and target
        // joined at the place of the first.
        for (std::uint32_t n = 0; n < nodes.size(); ++n) {
            std::vector<Edge> kept;
            for (const Edge& edge : edges[n]) {
                if (!alive[edge.target]) continue;
                auto same = std::find_if(kept.begin(), kept.end(), [&](const Edge& other) {
                    return other.target == edge.target && other.input == edge.input && other.output == edge.output;
                });
                if (same == kept.end()) {
                    kept.push_back(edge);
                } else {
                    same->weight = std::min(same->weight, edge.weight);
                }
            }
            std::reverse(kept.begin(), kept.end());
            edges[n] = std::move(kept);
        }

        // Reversed finishing order of an iterative depth-first search.
        std::vector<bool> visited(nodes.size(), false);
        std::vector<std::uint32_t> finished;
        std::vector<std::pair<std::uint32_t, bool>> stack{{0, false}};
        while (!stack.empty()) {
            const auto [n, expanded] = stack.back();
            stack.pop_back();
            if (expanded) {
                finished.push_back(n);
                continue;
            }
            if (visited[n]) continue;
            visited[n] = true;
            stack.emplace_back(n, true);
            for (const Edge& edge : edges[n]) {
                if (!visited[edge.target]) stack.emplace_back(edge.target, false);
            }
        }
        std::vector<float> distance(nodes.size(), never);
        std::vector<std::pair<std::uint32_t, std::uint8_t>> back(nodes.size(), {noState, 0});
        distance[0] = 0.0f;
        for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
            const std::uint32_t n = *it;
            if (distance[n] == never) continue;
            for (const Edge& edge : edges[n]) {
                const float through = distance[n] + edge.weight;
                if (through < distance[edge.target]) {
                    distance[edge.target] = through;
                    back[edge.target] = {n, edge.output};
                }
            }
        }

        // Live states in the order the composition numbered them.
        std::uint32_t chosen = noState;
        float best = never;
        for (std::uint32_t n = 0; n < nodes.size(); ++n) {
            if (!alive[n] || !ends(n)) continue;
            const float total = distance[n] + (last == noState ? t_.finalWeight[nodes[n].state] : 0.0f);
            if (total < best) {
                best = total;
                chosen = n;
            }
        }
        if (chosen == noState) return std::nullopt;
        std::string reversed;
        for (std::uint32_t n = chosen, steps = 0; n != 0; n = back[n].first, ++steps) {
            if (back[n].first == noState || steps > nodes.size()) return std::nullopt;
            if (back[n].second != 0) reversed.push_back(static_cast<char>(back[n].second));
        }
        return std::string(reversed.rbegin(), reversed.rend());
    }

    static std::uint64_t key(std::size_t position, std::uint32_t state) {
        return (static_cast<std::uint64_t>(position) << 32) | state;
    }

    const SearchTables& t_;
    std::string_view text_;
    std::vector<Step> steps_;
    std::vector<Reading> live_;
    std::vector<Reading> following_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> queue_;
    std::string settled_;
    // Where the stretch not yet settled begins.
    std::size_t stretchStart_ = 0;
    std::uint32_t stretchState_ = 0;
    static thread_local Slots slots_[2];
    static thread_local std::uint64_t clock_;
};

thread_local LatticeSearch::Slots LatticeSearch::slots_[2];
thread_local std::uint64_t LatticeSearch::clock_ = 0;

} // namespace

std::optional<std::string> bestOutputBytes(const Grammar& grammar, std::string_view text) {
    const Grammar::Impl& impl = grammar.impl();
    if (!impl.search.usable()) return bestOutputBytesByComposition(grammar, text);
    if (impl.fst.Start() == ::fst::kNoStateId) return std::nullopt;
    return LatticeSearch(impl.search, text).run(static_cast<std::uint32_t>(impl.fst.Start()));
}

} // namespace textnorm::engine
