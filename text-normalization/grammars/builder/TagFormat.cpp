/*
 * Writes the format's punctuation down once for both directions: the field functions pass their
 * literals to one helper, which either inserts them or reads and drops them.
 */
#include "builder/TagFormat.h"

#include <string>

namespace textnorm::builder {

namespace {

Transducer punctuation(std::string_view text, TagSide side) {
    return side == TagSide::write ? insert(text) : remove(accept(text));
}

} // namespace

Transducer stringField(std::string_view name, const Transducer& value, TagSide side) {
    return concat({punctuation(std::string(name) + ": \"", side), value, punctuation("\" ", side)});
}

Transducer orderFlag(TagSide side) {
    return punctuation("preserve_order: true ", side);
}

// Spaces add up: a string field ending in `" ` before ` } ` leaves two spaces ahead of the brace.
Transducer nestedField(std::string_view name, const Transducer& fields, TagSide side) {
    return concat({punctuation(" " + std::string(name) + " { ", side), fields, punctuation(" } ", side)});
}

Transducer tokensField(const Transducer& fields, TagSide side) {
    return nestedField("tokens", fields, side);
}

} // namespace textnorm::builder
