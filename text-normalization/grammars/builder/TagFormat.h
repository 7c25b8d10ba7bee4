#pragma once

#include "Transducer.h"

#include <string_view>

// The tagged-token format shared by classify and verbalize grammars, in the
// exact spacing the driver writes its candidates with. A classify grammar
// writes the format around what it reads; a verbalize grammar reads it and
// writes only the spoken words.
namespace textnorm::builder {

enum class TagSide {
    // The punctuation of the format is written (classify grammars).
    write,
    // The punctuation of the format is read and dropped (verbalize grammars).
    read,
};

// name: "value" and one space, around what `value` does.
Transducer stringField(std::string_view name, const Transducer& value, TagSide side);
// preserve_order: true and one space.
Transducer orderFlag(TagSide side);
// A space, the name, " { ", what `fields` does, " } ".
Transducer nestedField(std::string_view name, const Transducer& fields, TagSide side);
// One top-level token: the nested field "tokens".
Transducer tokensField(const Transducer& fields, TagSide side);

} // namespace textnorm::builder
