#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A small algebra for writing the engine's grammars by hand: weighted
// transducers over UTF-8 bytes (labels 1 to 255, 0 for epsilon, tropical
// weights, no symbol tables), built from strings and combined with the usual
// operations. The transducer library stays behind the value type, so
// grammar sources need not build as C++17.
namespace textnorm::builder {

// A grammar that cannot be built or written: an operation the transducer
// library reports as failed, an input-epsilon cycle, a label above 255.
class GrammarBuildError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An immutable transducer; operations return new ones.
class Transducer {
public:
    // Accepts nothing.
    Transducer();

    std::size_t stateCount() const;
    std::size_t arcCount() const;
    // The largest input or output label on any arc (0 without arcs).
    int largestLabel() const;
    // Whether some path reads no input at all.
    bool acceptsEmptyInput() const;

    // OpenFST's binary form (vector type, standard arcs, no symbol tables).
    // Refuses a transducer with an input-epsilon cycle: the engine's search
    // makes one pass and is right only on acyclic compositions.
    std::string toBinary() const;
    void write(const std::filesystem::path& path) const;
    static Transducer fromBinary(std::string_view bytes);

    struct Impl;
    const Impl& impl() const { return *impl_; }
    explicit Transducer(std::shared_ptr<const Impl> impl);

private:
    std::shared_ptr<const Impl> impl_;
};

// Reads exactly `text` and writes it.
Transducer accept(std::string_view text, float weight = 0.0f);
// Reads `input` and writes `output`.
Transducer cross(std::string_view input, std::string_view output, float weight = 0.0f);
// Reads any one input of the pairs and writes its output.
Transducer stringMap(const std::vector<std::pair<std::string, std::string>>& pairs);
// Reads and writes one UTF-8 character of `characters`.
Transducer characterIn(std::string_view characters);
// Reads and writes any one well-formed UTF-8 character except those of
// `excluded` (and except NUL, which is the epsilon label).
Transducer anyCharacterExcept(std::string_view excluded);
// Reads nothing and writes `text`.
Transducer insert(std::string_view text);
// Reads what `machine` reads and writes nothing.
Transducer remove(const Transducer& machine);

Transducer concat(const std::vector<Transducer>& parts);
// Every path of every branch, each with its own weight.
Transducer unionOf(const std::vector<Transducer>& branches);
// Adds `weight` to every path.
Transducer weighted(const Transducer& machine, float weight);
// Zero or more repetitions; refuses a machine that can read nothing, whose
// closure would have an input-epsilon cycle.
Transducer closure(const Transducer& machine);
// One or more repetitions; refuses the same machines as closure.
Transducer plus(const Transducer& machine);
// The machine, or nothing read and nothing written.
Transducer optional(const Transducer& machine);
// What `first` writes, read by `second`.
Transducer compose(const Transducer& first, const Transducer& second);
// The same relation with fewer states: epsilon removal, then determinization
// and minimization over encoded label pairs and weights, which keeps every
// path of a transducer whether or not it is functional.
Transducer optimize(const Transducer& machine);

// Whether the two have the same states and arcs in the same order.
bool equal(const Transducer& first, const Transducer& second);

} // namespace textnorm::builder
