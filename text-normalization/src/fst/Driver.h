#pragma once

#include "fst/Grammar.h"
#include "fst/TagParser.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Classify, then verbalize: a text becomes tagged tokens, each token is
// spoken by the first field order the verbalize grammar accepts, and the
// spacing around punctuation is put back as the text had it.
namespace textnorm::driver {

// Every order of the fields: the list's own order first, then by which
// field leads, recursively; n! orders for n fields.
std::vector<FieldList> perms(const FieldList& list);

// Every serialization of the list the verbalize grammars are offered: all
// field orders, or the written order only when this level holds
// `preserve_order`; nested candidates combine outer order first.
std::vector<std::string> permute(const FieldList& list);

// How one grammar is run over one text (engine::apply).
using Application = std::optional<std::string> (*)(const Grammar& grammar, std::string_view text);

// The spoken form of the text. `post` may be null; `separator` joins the
// spoken tokens (one space, or empty for languages written without spaces).
// A text the classify grammar rejects comes back unchanged. Every grammar
// runs through `apply`; the benchmark passes the whole-text composition to
// compare it with the search the engine uses.
std::string normalize(const Grammar& classify, const Grammar& verbalize, const Grammar* post, std::string_view text,
                      std::string_view separator, Application apply = nullptr);

// The output with the spaces around each ASCII punctuation mark made to
// match those around the same mark in the input.
std::string postProcessPunct(std::string_view input, std::string_view output);

} // namespace textnorm::driver
