#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

// One compiled grammar: a weighted transducer over UTF-8 bytes (labels 1 to
// 255, 0 for epsilon, tropical weights). The transducer library stays behind
// this handle so that its headers, which only build as C++17, never reach the
// rest of the engine. A grammar never changes once made, so copies share it
// and any number of threads may apply it at once.
namespace textnorm {

class Grammar {
public:
    // The grammar held in OpenFST's binary form (vector type, standard arcs),
    // or nothing when the bytes are not such a file, when an arc leads to a
    // state that does not exist, or when a label lies above 255. A grammar
    // made here has its arcs sorted by input label, as composition needs.
    static std::optional<Grammar> fromBinary(std::string_view bytes);

    // The grammar in OpenFST's binary form, as it stands in memory.
    std::string toBinary() const;

    struct Impl;
    const Impl& impl() const { return *impl_; }

private:
    explicit Grammar(std::shared_ptr<const Impl> impl);

    std::shared_ptr<const Impl> impl_;
};

} // namespace textnorm
