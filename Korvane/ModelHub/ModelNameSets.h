#pragma once

// Building the catalogues' sets of required file names, for the sources of
// the model-name catalogues only.

#include <initializer_list>
#include <set>
#include <string>
#include <string_view>

namespace korvane::modelnamesets {

inline std::set<std::string> names(std::initializer_list<std::string_view> list) {
    std::set<std::string> result;
    for (std::string_view name : list) result.emplace(name);
    return result;
}

inline std::set<std::string> united(std::set<std::string> first, const std::set<std::string>& second) {
    first.insert(second.begin(), second.end());
    return first;
}

} // namespace korvane::modelnamesets
