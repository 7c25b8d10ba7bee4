#pragma once

#include <optional>
#include <string>
#include <string_view>

// E-mail and web addresses, bare domain names, dotted network addresses and
// slash-joined words as written, spoken with "dot", "at", "slash" and
// "colon" ("me@example.com" is "me at example dot com"). Words to be read
// letter by letter come back in capitals ("HTTPS", "UK").
namespace textnorm::tn::en::electronic {

// The spoken form of the whole text, or nothing when it is not of this class.
std::optional<std::string> parse(std::string_view text);

// An e-mail address: nothing without exactly one "@" inside the text.
std::optional<std::string> parseEmail(std::string_view text);

// Whether the text is a host with a top-level domain of two to four letters
// and a lettered label before it, optionally followed by a path.
bool isBareDomain(std::string_view text);

// A host, spoken label by label, and its path. `address` marks an e-mail
// address or an address with a scheme or "www.".
std::string renderDomainPath(std::string_view text, bool address);

// Labels split at ".", "/" and ":"; a known file extension that ends the
// text comes back in capitals.
std::string renderRemainder(std::string_view text, bool address);

// One part of a dotted network address, digit by digit.
std::string parseIpv4(std::string_view part);

// One part of a slash-joined list, in lower case.
std::string parseSlashWords(std::string_view part);

// One address label in words: letters through `caseWord`, digits one by one,
// a few symbols by name and every other character dropped. `last` marks the
// top-level domain position of a host.
std::string renderLabel(std::string_view label, bool address, bool last);

// A run of ASCII letters as it should be read: in lower case, in capitals to
// be spelled, split into known words or replaced by a spoken name.
std::string caseWord(std::string_view word, bool address, bool last);

// The word of an ASCII digit.
std::string_view digitWord(char digit);

} // namespace textnorm::tn::en::electronic
