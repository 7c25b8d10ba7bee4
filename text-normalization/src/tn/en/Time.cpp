/*
 * Reads a clock time from its end towards its start. parse lower-cases the text and strips first a
 * zone and then a period such as "pm" with takeEnding. The rest must be a colon time or, if there
 * was a period, an hour with or without a minute after a dot. The period is found before the
 * digits are read because it decides whether a full hour is said with "o'clock". The numbers go
 * through parseU32, so a stray sign or letter ends the attempt.
 */
#include "tn/en/Time.h"

#include "lib/TextUtilities.h"
#include "tn/en/NumberWords.h"

#include <array>
#include <charconv>
#include <span>
#include <vector>

namespace textnorm::tn::en::time {

namespace {

struct Ending {
    std::string_view written;
    std::string_view spoken;
};

// Tested in this order on the lower-cased text.
constexpr std::array<Ending, 12> zones = {{{"e.s.t", "EST"},
                                           {"est", "EST"},
                                           {"p.s.t", "PST"},
                                           {"pst", "PST"},
                                           {"c.s.t", "CST"},
                                           {"cst", "CST"},
                                           {"m.s.t", "MST"},
                                           {"mst", "MST"},
                                           {"g.m.t", "GMT"},
                                           {"gmt", "GMT"},
                                           {"u.t.c", "UTC"},
                                           {"utc", "UTC"}}};

constexpr std::array<Ending, 6> periods = {
    {{"a.m.", "AM"}, {"p.m.", "PM"}, {"a.m", "AM"}, {"p.m", "PM"}, {"am", "AM"}, {"pm", "PM"}}};

// Removes the first ending the text has, without asking for a word
// boundary before it ("5pm"), and gives its spoken form.
std::string_view takeEnding(std::string_view& text, std::span<const Ending> endings) {
    // The text is shortened in place, so the caller goes on with what stood before the ending.
    for (const Ending& ending : endings) {
        if (!text.ends_with(ending.written)) continue;
        text.remove_suffix(ending.written.size());
        return ending.spoken;
    }
    // Empty means that nothing was removed. No spoken form in the two tables is empty, so callers
    // can test for that.
    return {};
}

std::string words(std::uint32_t n) {
    return numberToWords(n);
}

// Only 1 takes the singular: "one hour", but "zero hours".
std::string unit(std::uint32_t value, std::string_view name) {
    return words(value) + " " + std::string(name) + (value == 1 ? "" : "s");
}

} // namespace

std::optional<std::uint32_t> parseU32(std::string_view text) {
    const std::string_view digits = trimmed(text);
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The characters are known to be digits, so this catches values past 32 bits, such as
    // 4294967296.
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Does not check ranges; the callers in this code do so first. Minutes below ten get an "oh", so 5
// and 5 give "five oh five".
std::string spellHourMinute(std::uint32_t hour, std::uint32_t minute, bool noPeriod) {
    if (minute == 0) return words(hour) + (noPeriod ? " o'clock" : "");
    if (minute < 10) return words(hour) + " oh " + words(minute);
    return words(hour) + " " + words(minute);
}

std::optional<std::string> spellColonTime(std::string_view text, bool noPeriod) {
    std::vector<std::uint32_t> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = text.find(':', start);
        // Without a further colon the count is npos, which takes the rest of the text. An empty
        // field, as in "5:", is refused by parseU32.
        const auto field = parseU32(text.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (!field) return std::nullopt;
        fields.push_back(*field);
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (fields.size() == 2) {
        if (fields[0] > 23 || fields[1] > 59) return std::nullopt;
        return spellHourMinute(fields[0], fields[1], noPeriod);
    }
    // Three fields are read as a length of time: "12:30:45" is "twelve hours thirty minutes and
    // forty five seconds". The noPeriod flag plays no part in it.
    if (fields.size() == 3) {
        if (fields[0] > 23 || fields[1] > 59 || fields[2] > 59) return std::nullopt;
        return unit(fields[0], "hour") + " " + unit(fields[1], "minute") + " and " + unit(fields[2], "second");
    }
    // Reached with a single field, when the text has no colon, or with four and more.
    return std::nullopt;
}

std::optional<std::string> parse(std::string_view text) {
    const std::string lower = lowercased(trimmed(text));
    // A view into the lower-cased copy, which has to stay alive and unchanged while the rest is
    // cut down.
    std::string_view rest = lower;
    // The zone stands last, so it goes first: "9:15 a.m. est" loses "est", then the space, then
    // "a.m.", and "9:15" is left.
    const std::string_view zone = takeEnding(rest, zones);
    // Without this trim the space before the zone would hide the period from the next search.
    rest = trimmed(rest);
    const std::string_view period = takeEnding(rest, periods);
    rest = trimmed(rest);

    std::string spoken;
    if (rest.find(':') != std::string_view::npos) {
        auto colonTime = spellColonTime(rest, period.empty());
        if (!colonTime) return std::nullopt;
        spoken = std::move(*colonTime);
    } else {
        // Without a colon only a period makes a number a time.
        if (period.empty()) return std::nullopt;
        // A dot works like a colon here: "5.30 pm" is "five thirty PM".
        const std::size_t point = rest.find('.');
        if (point != std::string_view::npos) {
            const auto hour = parseU32(rest.substr(0, point));
            const auto minute = parseU32(rest.substr(point + 1));
            if (!hour || !minute || *hour >= 24 || *minute >= 60) return std::nullopt;
            // A period is certain at this point, so "5.00 pm" is "five PM" without "o'clock".
            spoken = spellHourMinute(*hour, *minute, false);
        } else {
            const auto hour = parseU32(rest);
            if (!hour || *hour >= 24) return std::nullopt;
            spoken = words(*hour);
        }
    }
    // Spoken in the written order, period before zone, though they were taken off the other way
    // round.
    if (!period.empty()) spoken += " " + std::string(period);
    if (!zone.empty()) spoken += " " + std::string(zone);
    return spoken;
}

} // namespace textnorm::tn::en::time
