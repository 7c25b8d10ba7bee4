#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// Expands a short written item into English words the way a say-as
// interpretation asks for it: "12/25/2023" as a date, "3:05" as a clock
// time, "5'30\"" as a duration, "42" as a cardinal, "3/4" as a fraction.
// Never fails: whatever it cannot interpret comes back unchanged.
namespace SayAsInterpreter {

// `interpretAs` is matched lower-cased and trimmed of blanks; `format` is
// read by dates only ("mdy" when absent). An unknown interpretation returns
// `content` exactly as given.
std::string interpret(std::string_view content, std::string_view interpretAs,
                      const std::optional<std::string>& format = std::nullopt);

} // namespace SayAsInterpreter

} // namespace korvane
