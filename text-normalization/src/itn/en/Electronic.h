#pragma once

#include <optional>
#include <string>
#include <string_view>

// E-mail addresses, web addresses and domain names dictated word by word
// ("john dot smith at example dot com" is "john.smith@example.com").
namespace textnorm::itn::en::electronic {

// The written form of the whole text, or nothing when it is not of this class.
std::optional<std::string> parse(std::string_view text);

// The domain of an address as written, in the case its words were typed in.
// The domain ends before the first stop word or unreadable word; the words
// from there on follow after one space, unchanged.
std::string parseDomainPartWithCase(std::string_view text);

} // namespace textnorm::itn::en::electronic
