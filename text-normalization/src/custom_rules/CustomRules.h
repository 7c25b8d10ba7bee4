#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Fixed replacements the host application teaches the spoken-to-written side
// ("gee pee you" is "GPU"). One list serves the whole process; lookups run in
// parallel, changes exclude them.
namespace textnorm::custom_rules {

// Adds a rule, or gives an existing rule for the same spoken form (in any
// case) the new written form in its place.
void addRule(std::string_view spoken, std::string_view written);

// Drops the rule for the spoken form in any case; whether there was one.
bool removeRule(std::string_view spoken);

void clearRules();

std::size_t ruleCount();

// The written form of the first rule whose spoken form is the whole text,
// apart from case and outer white space.
std::optional<std::string> parse(std::string_view text);

} // namespace textnorm::custom_rules
