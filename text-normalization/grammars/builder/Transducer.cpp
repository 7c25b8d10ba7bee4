/*
 * Builds, combines, checks and serializes weighted finite-state transducers over bytes, on top of
 * OpenFST. Literals and character classes are the leaves, and the combining functions copy their
 * operands, change the copy and hand it on, so an existing machine is not altered. New machines
 * pass through one function that turns a library error into an exception. Label 0 is OpenFST's
 * epsilon, which reads or writes nothing. Cycles that read nothing are refused when a machine is
 * repeated, composed or serialized.
 */
#include "builder/Transducer.h"

#include "fst/OpenFstErrors.h"

#include <fst/fstlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace textnorm::builder {

using Arc = ::fst::StdArc;
using StateId = Arc::StateId;
using Weight = Arc::Weight;
using Machine = ::fst::StdVectorFst;

// Held through a pointer to const, so copies of a Transducer can share one machine.
struct Transducer::Impl {
    Machine fst;
};

namespace {

// Turns a finished machine into a Transducer. OpenFST marks a failed operation with the kError
// property; passing false reads the stored bit without computing anything. `operation` completes
// the sentence "failed to ...".
Transducer made(Machine machine, const char* operation) {
    if (machine.Properties(::fst::kError, false)) {
        throw GrammarBuildError(std::string("the transducer library failed to ") + operation);
    }
    auto impl = std::make_shared<Transducer::Impl>();
    impl->fst = std::move(machine);
    return Transducer(std::move(impl));
}

// A copy the caller may change; OpenFST copies on the first write.
Machine copyOf(const Transducer& machine) {
    // Operations that start from an existing machine get the error setting here; those that build
    // from nothing call it themselves.
    makeOpenFstErrorsNonFatal();
    return machine.impl().fst;
}

// The step through unsigned char keeps labels in 0 to 255: byte 0xC3 becomes 195, not -61 where
// char is signed. A NUL byte becomes 0, which is epsilon and so reads nothing.
Arc::Label labelOf(char byte) {
    return static_cast<Arc::Label>(static_cast<unsigned char>(byte));
}

// A UTF-8 text cut into its characters by their lead bytes; a stray byte
// is a piece of its own.
std::vector<std::string_view> utf8Characters(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t offset = 0;
    while (offset < text.size()) {
        const auto lead = static_cast<unsigned char>(text[offset]);
        std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // A sequence cut off by the end of the text falls back to single bytes.
        if (offset + length > text.size()) length = 1;
        for (std::size_t index = 1; index < length; ++index) {
            // Setting the length to 1 also ends the loop. For 0xC3 followed by 'a', the lead byte
            // becomes a piece alone and 'a' is looked at next.
            if ((static_cast<unsigned char>(text[offset + index]) & 0xC0) != 0x80) length = 1;
        }
        pieces.push_back(text.substr(offset, length));
        offset += length;
    }
    return pieces;
}

// Both ends are included, and each byte is written as it was read.
void addRange(Machine& machine, StateId from, int first, int last, StateId to) {
    for (int byte = first; byte <= last; ++byte) machine.AddArc(from, Arc(byte, byte, Weight::One(), to));
}

// Every well-formed UTF-8 sequence of one character but NUL, as a
// deterministic acceptor that follows the encoding's byte ranges.
Machine anyCharacterMachine() {
    Machine machine;
    const StateId start = machine.AddState();
    const StateId done = machine.AddState();
    const StateId oneMore = machine.AddState();
    const StateId twoMore = machine.AddState();
    const StateId threeMore = machine.AddState();
    const StateId afterE0 = machine.AddState();
    const StateId afterED = machine.AddState();
    const StateId afterF0 = machine.AddState();
    const StateId afterF4 = machine.AddState();
    machine.SetStart(start);
    machine.SetFinal(done, Weight::One());
    // The states count the continuation bytes still due. 0xC0 and 0xC1 are left out because they
    // could only begin overlong forms.
    addRange(machine, start, 0x01, 0x7F, done);
    addRange(machine, start, 0xC2, 0xDF, oneMore);
    addRange(machine, start, 0xE0, 0xE0, afterE0);
    addRange(machine, start, 0xE1, 0xEC, twoMore);
    addRange(machine, start, 0xED, 0xED, afterED);
    addRange(machine, start, 0xEE, 0xEF, twoMore);
    addRange(machine, start, 0xF0, 0xF0, afterF0);
    addRange(machine, start, 0xF1, 0xF3, threeMore);
    addRange(machine, start, 0xF4, 0xF4, afterF4);
    addRange(machine, oneMore, 0x80, 0xBF, done);
    addRange(machine, twoMore, 0x80, 0xBF, oneMore);
    addRange(machine, threeMore, 0x80, 0xBF, twoMore);
    // The second byte is narrowed after four leads: E0 and F0 would otherwise admit overlong
    // forms, ED the surrogates from U+D800, and F4 values above U+10FFFF. The bytes after it are
    // unrestricted continuations.
    addRange(machine, afterE0, 0xA0, 0xBF, oneMore);
    addRange(machine, afterED, 0x80, 0x9F, oneMore);
    addRange(machine, afterF0, 0x90, 0xBF, twoMore);
    addRange(machine, afterF4, 0x80, 0x8F, twoMore);
    return machine;
}

// Whether some cycle reads no input: such a grammar composed with a text
// gives a cyclic machine, on which the engine's one-pass search is wrong.
bool hasInputEpsilonCycle(const Machine& machine) {
    enum class Mark { unseen, open, closed };
    const auto count = static_cast<std::size_t>(machine.NumStates());
    std::vector<Mark> marks(count, Mark::unseen);
    // Each state serves as a root, so a cycle counts even if the start state cannot reach it.
    for (StateId root = 0; static_cast<std::size_t>(root) < count; ++root) {
        if (marks[static_cast<std::size_t>(root)] != Mark::unseen) continue;
        // (state, whether its arcs have been pushed)
        std::vector<std::pair<StateId, bool>> stack{{root, false}};
        while (!stack.empty()) {
            const auto [state, expanded] = stack.back();
            stack.pop_back();
            const auto index = static_cast<std::size_t>(state);
            if (expanded) {
                marks[index] = Mark::closed;
                continue;
            }
            // Two arcs can push the same state before it is visited; the later pop is dropped
            // here.
            if (marks[index] != Mark::unseen) continue;
            marks[index] = Mark::open;
            // Pushed beneath its successors, so it comes up again, and is closed, only when all
            // that it reaches has been dealt with.
            stack.emplace_back(state, true);
            for (::fst::ArcIterator<Machine> arcs(machine, state); !arcs.Done(); arcs.Next()) {
                const Arc& arc = arcs.Value();
                if (arc.ilabel != 0) continue;
                const Mark target = marks[static_cast<std::size_t>(arc.nextstate)];
                // An open state lies on the current path, so this arc closes a cycle. With epsilon
                // arcs 0 to 1 and 1 to 0, state 0 is still open when 1 is expanded. A self-loop is
                // caught the same way.
                if (target == Mark::open) return true;
                if (target == Mark::unseen) stack.emplace_back(arc.nextstate, false);
            }
        }
    }
    return false;
}

void refuseInputEpsilonCycles(const Machine& machine) {
    if (hasInputEpsilonCycle(machine)) {
        throw GrammarBuildError("the grammar has a cycle that reads no input, which the engine cannot search");
    }
}

} // namespace

// A machine without states, which accepts nothing, not even the empty text.
Transducer::Transducer() : Transducer(std::make_shared<Impl>()) {}

Transducer::Transducer(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

std::size_t Transducer::stateCount() const {
    return static_cast<std::size_t>(impl_->fst.NumStates());
}

std::size_t Transducer::arcCount() const {
    std::size_t arcs = 0;
    for (StateId state = 0; state < impl_->fst.NumStates(); ++state) arcs += impl_->fst.NumArcs(state);
    return arcs;
}

// Covers input and output labels; 0 if there are no arcs.
int Transducer::largestLabel() const {
    int largest = 0;
    for (StateId state = 0; state < impl_->fst.NumStates(); ++state) {
        for (::fst::ArcIterator<Machine> arcs(impl_->fst, state); !arcs.Done(); arcs.Next()) {
            largest = std::max({largest, arcs.Value().ilabel, arcs.Value().olabel});
        }
    }
    return largest;
}

// Follows only arcs that read nothing, from the start state until a final state turns up. Output
// does not matter: insert("a") accepts the empty input although it writes a letter.
bool Transducer::acceptsEmptyInput() const {
    const Machine& machine = impl_->fst;
    if (machine.Start() == ::fst::kNoStateId) return false;
    std::vector<bool> seen(static_cast<std::size_t>(machine.NumStates()), false);
    std::vector<StateId> pending{machine.Start()};
    seen[static_cast<std::size_t>(machine.Start())] = true;
    while (!pending.empty()) {
        const StateId state = pending.back();
        pending.pop_back();
        // Weight::Zero() is the infinite cost that marks a state as not final.
        if (machine.Final(state) != Weight::Zero()) return true;
        for (::fst::ArcIterator<Machine> arcs(machine, state); !arcs.Done(); arcs.Next()) {
            const Arc& arc = arcs.Value();
            if (arc.ilabel != 0 || seen[static_cast<std::size_t>(arc.nextstate)]) continue;
            seen[static_cast<std::size_t>(arc.nextstate)] = true;
            pending.push_back(arc.nextstate);
        }
    }
    return false;
}

std::string Transducer::toBinary() const {
    refuseInputEpsilonCycles(impl_->fst);
    // Labels stand for single bytes, so 255 is the highest that can mean anything.
    if (largestLabel() > 255) throw GrammarBuildError("the grammar has a label above 255");
    if (impl_->fst.InputSymbols() || impl_->fst.OutputSymbols()) {
        throw GrammarBuildError("the grammar carries a symbol table");
    }
    std::ostringstream stream(std::ios::out | std::ios::binary);
    if (!impl_->fst.Write(stream, ::fst::FstWriteOptions("grammar")) || !stream) {
        throw GrammarBuildError("the transducer library failed to write the grammar");
    }
    return stream.str();
}

void Transducer::write(const std::filesystem::path& path) const {
    // Serialized before the file is opened, because opening truncates it: a grammar that is
    // refused leaves an existing file as it was.
    const std::string bytes = toBinary();
    std::ofstream file(path, std::ios::out | std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a write that fails only then still shows in the check below.
    file.close();
    if (!file) throw GrammarBuildError("cannot write the grammar to " + path.string());
}

Transducer Transducer::fromBinary(std::string_view bytes) {
    makeOpenFstErrorsNonFatal();
    std::istringstream stream(std::string(bytes), std::ios::in | std::ios::binary);
    std::unique_ptr<Machine> read(Machine::Read(stream, ::fst::FstReadOptions("grammar")));
    if (!read) throw GrammarBuildError("the bytes are not an OpenFST vector grammar with standard arcs");
    return made(std::move(*read), "read the grammar");
}

Transducer accept(std::string_view text, float weight) {
    return cross(text, text, weight);
}

// Builds one chain of states, pairing bytes by position and padding the shorter side with epsilons
// at its end. cross("ab", "x") has the arcs a:x and b:epsilon. The weight sits on the final state,
// so it is counted once per path. Two empty texts give a single state that is both start and
// final.
Transducer cross(std::string_view input, std::string_view output, float weight) {
    makeOpenFstErrorsNonFatal();
    Machine machine;
    StateId previous = machine.AddState();
    machine.SetStart(previous);
    for (std::size_t index = 0; index < std::max(input.size(), output.size()); ++index) {
        const StateId next = machine.AddState();
        const Arc::Label in = index < input.size() ? labelOf(input[index]) : 0;
        const Arc::Label out = index < output.size() ? labelOf(output[index]) : 0;
        machine.AddArc(previous, Arc(in, out, Weight::One(), next));
        previous = next;
    }
    machine.SetFinal(previous, Weight(weight));
    return made(std::move(machine), "build a string pair");
}

// Pairs with the same input stay as parallel paths, and an empty list gives a machine that accepts
// nothing.
Transducer stringMap(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::vector<Transducer> branches;
    branches.reserve(pairs.size());
    for (const auto& [input, output] : pairs) branches.push_back(cross(input, output));
    return unionOf(branches);
}

Transducer characterIn(std::string_view characters) {
    std::vector<Transducer> branches;
    for (std::string_view character : utf8Characters(characters)) branches.push_back(accept(character));
    // Merges repeated characters and shared lead bytes. anyCharacterExcept relies on the
    // deterministic, epsilon-free result.
    return optimize(unionOf(branches));
}

Transducer anyCharacterExcept(std::string_view excluded) {
    makeOpenFstErrorsNonFatal();
    Machine any = anyCharacterMachine();
    if (excluded.empty()) return made(std::move(any), "build a character class");
    // Difference wants an unweighted, deterministic, epsilon-free right side.
    Machine refused = copyOf(characterIn(excluded));
    ::fst::ArcSort(&refused, ::fst::ILabelCompare<Arc>());
    ::fst::ArcSort(&any, ::fst::OLabelCompare<Arc>());
    // The sorting above lets the library match arcs by label. Connect then drops states left
    // without a way to a final one. Excluding "é" (C3 A9) keeps C3 but removes A9 after it.
    Machine difference;
    ::fst::Difference(any, refused, &difference);
    ::fst::Connect(&difference);
    return made(std::move(difference), "build a character class");
}

Transducer insert(std::string_view text) {
    return cross("", text);
}

// Keeps states, inputs and weights and sets each output to epsilon: remove(cross("a", "b")) still
// reads "a" but writes nothing.
Transducer remove(const Transducer& machine) {
    Machine reading = copyOf(machine);
    for (StateId state = 0; state < reading.NumStates(); ++state) {
        for (::fst::MutableArcIterator<Machine> arcs(&reading, state); !arcs.Done(); arcs.Next()) {
            Arc arc = arcs.Value();
            arc.olabel = 0;
            arcs.SetValue(arc);
        }
    }
    return made(std::move(reading), "drop a machine's output");
}

Transducer concat(const std::vector<Transducer>& parts) {
    // The empty text is the neutral element of concatenation, as the machine that accepts nothing
    // is for unionOf.
    if (parts.empty()) return accept("");
    Machine joined = copyOf(parts.front());
    for (std::size_t index = 1; index < parts.size(); ++index) ::fst::Concat(&joined, parts[index].impl().fst);
    return made(std::move(joined), "concatenate");
}

Transducer unionOf(const std::vector<Transducer>& branches) {
    if (branches.empty()) return Transducer();
    Machine joined = copyOf(branches.front());
    for (std::size_t index = 1; index < branches.size(); ++index) ::fst::Union(&joined, branches[index].impl().fst);
    return made(std::move(joined), "unite");
}

Transducer weighted(const Transducer& machine, float weight) {
    Machine heavier = copyOf(machine);
    for (StateId state = 0; state < heavier.NumStates(); ++state) {
        const Weight final = heavier.Final(state);
        // Times adds costs in this semiring: a final weight of 1 weighted by 2 becomes 3. Each
        // accepting path ends in one final state, so it pays the extra once.
        if (final != Weight::Zero()) heavier.SetFinal(state, ::fst::Times(final, Weight(weight)));
    }
    return made(std::move(heavier), "weight a machine");
}

namespace {

// Closure links final states back to the start. If the machine could get from start to end without
// reading, that link would complete a cycle that reads nothing, so such a machine is refused
// first.
Transducer repeated(const Transducer& machine, ::fst::ClosureType type) {
    if (machine.acceptsEmptyInput()) {
        throw GrammarBuildError("a repetition of a machine that can read nothing would loop without reading input");
    }
    Machine repeats = copyOf(machine);
    ::fst::Closure(&repeats, type);
    return made(std::move(repeats), "repeat a machine");
}

} // namespace

// The result accepts the empty input, so repeating it again throws.
Transducer closure(const Transducer& machine) {
    return repeated(machine, ::fst::CLOSURE_STAR);
}

// Needs at least one pass, so the result still refuses empty input and may itself be repeated.
Transducer plus(const Transducer& machine) {
    return repeated(machine, ::fst::CLOSURE_PLUS);
}

// The result can read nothing, so it cannot be given to closure or plus; use closure on the
// machine itself.
Transducer optional(const Transducer& machine) {
    return unionOf({machine, accept("")});
}

Transducer compose(const Transducer& first, const Transducer& second) {
    // The output of `first` is matched against the input of `second`, so each side is sorted by
    // the label it is matched on.
    Machine left = copyOf(first);
    Machine right = copyOf(second);
    ::fst::ArcSort(&left, ::fst::OLabelCompare<Arc>());
    ::fst::ArcSort(&right, ::fst::ILabelCompare<Arc>());
    Machine composed;
    ::fst::Compose(left, right, &composed);
    ::fst::Connect(&composed);
    // Checked after Connect, so only cycles on paths that can be completed count. Operands read by
    // fromBinary have not been checked for them before.
    refuseInputEpsilonCycles(composed);
    return made(std::move(composed), "compose");
}

Transducer optimize(const Transducer& machine) {
    Machine reduced = copyOf(machine);
    ::fst::RmEpsilon(&reduced);
    if (reduced.Properties(::fst::kError, false)) return made(std::move(reduced), "remove epsilons");
    // With each arc's label pair and weight encoded as one symbol the machine
    // is an unweighted acceptor, whose determinization always ends and keeps
    // every path as it was.
    ::fst::EncodeMapper<Arc> encoder(::fst::kEncodeLabels | ::fst::kEncodeWeights, ::fst::ENCODE);
    ::fst::Encode(&reduced, &encoder);
    // Decoding has to follow minimization and use the same encoder, which holds the table of
    // symbols. Since label pairs are kept whole, a:x and a:y remain two arcs from one state: the
    // result need not be deterministic on its input alone.
    Machine deterministic;
    ::fst::Determinize(reduced, &deterministic);
    ::fst::Minimize(&deterministic);
    ::fst::Decode(&deterministic, encoder);
    ::fst::Connect(&deterministic);
    return made(std::move(deterministic), "optimize");
}

// Compares state by state and arc by arc in their stored order, so machines that do the same with
// different numbering are unequal.
bool equal(const Transducer& first, const Transducer& second) {
    makeOpenFstErrorsNonFatal();
    return ::fst::Equal(first.impl().fst, second.impl().fst);
}

} // namespace textnorm::builder
