/*
 * Turns the text of an update feed into a list of releases, and orders dotted version strings.
 * Parsing skips entries it cannot use and throws std::invalid_argument when the feed as a whole is
 * unreadable. Comparison splits both versions at the dots and lets the first differing piece
 * decide. The functions share no state.
 */
#include "platform/update/Appcast.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace platform::update {

namespace {

std::vector<std::string> pieces(std::string_view version) {
    std::vector<std::string> result;
    std::size_t start = 0;
    // The bound is <= so that a trailing dot still yields a last, empty piece: "1." gives "1" and
    // "", and an empty version gives one empty piece.
    while (start <= version.size()) {
        const std::size_t dot = version.find('.', start);
        const std::size_t end = dot == std::string_view::npos ? version.size() : dot;
        result.emplace_back(version.substr(start, end - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return result;
}

bool isNumber(const std::string& piece) {
    // An empty piece must not count as a number: comparePieces takes size() - 1 of numeric pieces,
    // which would wrap around at zero.
    return !piece.empty() && std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int comparePieces(const std::string& left, const std::string& right) {
    if (isNumber(left) && isNumber(right)) {
        // Compared as digit strings, so no length of number overflows.
        const std::string a = left.substr(std::min(left.find_first_not_of('0'), left.size() - 1));
        // Drops leading zeros but keeps the last digit: in "000" no other digit is found, so the
        // minimum picks index 2 and leaves "0".
        const std::string b = right.substr(std::min(right.find_first_not_of('0'), right.size() - 1));
        // Without leading zeros the longer number is the larger, so 10 beats 9; at equal length,
        // text order is numeric order.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }
    const int order = left.compare(right);
    return order < 0 ? -1 : (order == 0 ? 0 : 1);
}

std::optional<std::string> stringField(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

} // namespace

int Appcast::compareVersions(std::string_view left, std::string_view right) {
    const auto a = pieces(left);
    const auto b = pieces(right);
    for (std::size_t index = 0; index < std::max(a.size(), b.size()); ++index) {
        // Padding with "0" makes "1.2" equal to "1.2.0" and less than "1.2.1".
        const std::string x = index < a.size() ? a[index] : "0";
        const std::string y = index < b.size() ? b[index] : "0";
        if (const int order = comparePieces(x, y); order != 0) return order;
    }
    return 0;
}

bool Appcast::isUsableVersion(std::string_view version) {
    constexpr std::size_t maximumLength = 64;
    if (version.empty() || version.size() > maximumLength) return false;
    return std::all_of(version.begin(), version.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               std::string_view(".+-_~").find(c) != std::string_view::npos;
    });
}

std::vector<AppcastItem> Appcast::parse(std::string_view json) {
    // The false argument makes malformed text give a discarded value instead of a parse exception,
    // so callers see only the std::invalid_argument below.
    const nlohmann::json document = nlohmann::json::parse(json, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        throw std::invalid_argument("The update feed is not a JSON object");
    }
    const auto items = document.find("items");
    if (items == document.end() || !items->is_array()) {
        throw std::invalid_argument("The update feed has no \"items\" array");
    }
    std::vector<AppcastItem> result;
    for (const nlohmann::json& entry : *items) {
        if (!entry.is_object()) continue;
        const std::optional<std::string> version = stringField(entry, "version");
        if (!version || !isUsableVersion(*version)) continue;
        result.push_back({*version, stringField(entry, "title").value_or(""), stringField(entry, "channel"),
                          stringField(entry, "releaseNotesURL")});
    }
    // A list of releases none of which can be read says nothing about
    // whether a newer one exists.
    if (result.empty() && !items->empty()) {
        throw std::invalid_argument("The update feed lists no version that can be read");
    }
    // An empty "items" array also ends here, as an empty list rather than an error.
    return result;
}

} // namespace platform::update
