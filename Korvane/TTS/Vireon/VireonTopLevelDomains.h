#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace korvane {

// The top-level domains a web address may end in. The web-address rule
// reads a word as an address only when its last label is one of these, so
// that "e.g." or a missing space after a full stop stays ordinary text.
namespace VireonTopLevelDomains {

// Every entry in upper-case ASCII; internationalised domains in their
// "XN--" form. Built on first use.
const std::unordered_set<std::string>& all();

// Case-insensitive for ASCII labels; a label whose upper-case form holds
// anything beyond ASCII (an accented letter, another script) never passes.
bool contains(std::u32string_view label);

} // namespace VireonTopLevelDomains

} // namespace korvane
