/*
 * Reads a spoken clock time and writes it as two-digit hour and minute, with the period and zone
 * behind. parse lower-cases the text, takes the zone and then the period off its end, and tries
 * the patterns on what is left, from "quarter past" down to plain hour and minute words. The state
 * is one Reading, whose views tie the remaining text to the typed one so that capitals can be
 * recovered. The first pattern that fits decides the result.
 */
#include "itn/en/Time.h"

#include "itn/en/Cardinal.h"
#include "lib/TextUtilities.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <array>
#include <vector>

namespace textnorm::itn::en::time {

namespace {

struct Zone {
    std::string_view spelled;
    std::string_view packed;
};

constexpr std::array<Zone, 5> zones = {
    {{"g m t", "gmt"}, {"e s t", "est"}, {"p s t", "pst"}, {"c s t", "cst"}, {"m s t", "mst"}}};

struct Period {
    std::string_view suffix;
    bool morning = false;
    // The spoken letters may be typed in capitals; the phrases are always
    // written in lower case.
    bool followsTypedCase = false;
};

// The suffixes start with a blank, so a period needs a word before it: "ham" does not end in "
// am", and "p m" alone is not a period.
constexpr std::array<Period, 7> periods = {{{" a m", true, true},
                                            {" am", true, true},
                                            {" p m", false, true},
                                            {" pm", false, true},
                                            {" in the morning", true, false},
                                            {" in the afternoon", false, false},
                                            {" in the evening", false, false}}};

// Lists the hours that may open a time of two or three words. "thirteen" is not among them, so
// "thirteen thirty" is not read as a time.
struct HourWord {
    std::string_view word;
    std::int64_t hour = 0;
};

constexpr std::array<HourWord, 12> hourWords = {{{"one", 1},
                                                 {"two", 2},
                                                 {"three", 3},
                                                 {"four", 4},
                                                 {"five", 5},
                                                 {"six", 6},
                                                 {"seven", 7},
                                                 {"eight", 8},
                                                 {"nine", 9},
                                                 {"ten", 10},
                                                 {"eleven", 11},
                                                 {"twelve", 12}}};

// Times keep 64-bit values; a reading past that range keeps its low bits.
std::optional<std::int64_t> readNumber(std::string_view words) {
    const auto value = cardinal::wordsToNumber(words);
    if (!value) return std::nullopt;
    return low64Bits(*value);
}

// Removes repeated prefixes too, not only the first. The prefix must not be empty, or the loop
// would never end.
std::string_view strippingAllPrefixes(std::string_view text, std::string_view prefix) {
    while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
    return text;
}

std::string_view strippingAllSuffixes(std::string_view text, std::string_view suffix) {
    while (text.ends_with(suffix)) text.remove_suffix(suffix.size());
    return text;
}

// The hour before the one named in "ten to one" is twelve, not zero.
std::int64_t previousHour(std::int64_t hour) {
    return hour == 1 ? 12 : wrappingSubtract64(hour, 1);
}

// Pads to two characters: 5 is "05", and 12 stays as it is.
std::string zeroPadded(std::int64_t value) {
    std::string digits = std::to_string(value);
    if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
    return digits;
}

// Whether every letter of the typed period is a capital: "P M" is written
// "P.M.", "p M" is written "p.m.".
bool typedInCapitals(std::string_view typedPeriod) {
    for (const ScalarSpan& span : scalarSpans(typedPeriod)) {
        // Blanks between the letters have no case and must not decide the answer. The first letter
        // that is not a capital settles it.
        if (!platform::unicode::isAlphabetic(span.scalar)) continue;
        if (!platform::unicode::isUppercaseCharacter(typedPeriod.substr(span.offset, span.size))) return false;
    }
    return true;
}

// `working` points into `lower`, and `typed` into the text passed to parse. Copying or moving a
// filled Reading could leave `working` pointing at the old string, so the helpers take it by
// reference.
struct Reading {
    std::string lower;
    std::string_view typed;
    // The text left once the zone and the period are taken off its end.
    std::string_view working;
    std::string zone;
    std::string period;
};

// Must run before the period is taken, because the zone comes last: in "five p m e s t" the text
// ends in " p m" only once the zone is gone. Without a zone nothing changes.
void takeZone(Reading& reading) {
    const std::string_view lower = reading.lower;
    for (const Zone& zone : zones) {
        for (std::string_view form : {zone.spelled, zone.packed}) {
            if (!reading.working.ends_with(form)) continue;
            // `working` still starts where `lower` starts, so its positions can be used in `lower`
            // unchanged.
            const std::size_t begin = reading.working.size() - form.size();
            std::string typedZone(typedSlice(reading.typed, lower, begin, reading.working.size()));
            // Spelled letters are joined but keep their typed case: "P S T" becomes "PST", "p s t"
            // becomes "pst".
            std::erase(typedZone, ' ');
            reading.zone = std::move(typedZone);
            reading.working = trimmed(reading.working.substr(0, begin));
            return;
        }
    }
}

void takePeriod(Reading& reading) {
    const std::string_view lower = reading.lower;
    for (const Period& period : periods) {
        // The phrases are at least 15 characters long with their leading blank, so shorter text
        // cannot end in one.
        if (!period.followsTypedCase && reading.working.size() < 15) continue;
        if (!reading.working.ends_with(period.suffix)) continue;
        // The working text is a view into the lower-cased text, so its end
        // is where the period ends there too.
        const std::size_t end =
            static_cast<std::size_t>(reading.working.data() - lower.data()) + reading.working.size();
        const std::size_t begin = end - period.suffix.size();
        const std::string_view lowerCase = period.morning ? "a.m." : "p.m.";
        if (period.followsTypedCase && typedInCapitals(typedSlice(reading.typed, lower, begin, end))) {
            reading.period = period.morning ? "A.M." : "P.M.";
        } else {
            reading.period = lowerCase;
        }
        reading.working = trimmed(reading.working.substr(0, reading.working.size() - period.suffix.size()));
        return;
    }
}

struct Clock {
    std::int64_t hour = 0;
    std::int64_t minute = 0;
};

// The prefix includes its trailing blank, so only the hour is left to read: "quarter past five"
// gives 5 and 15, written "05:15".
std::optional<Clock> pastHour(std::string_view text, std::string_view prefix, std::int64_t minute) {
    if (!text.starts_with(prefix)) return std::nullopt;
    const auto hour = readNumber(strippingAllPrefixes(text, prefix));
    if (!hour) return std::nullopt;
    return Clock{*hour, minute};
}

std::optional<Clock> oClock(std::string_view text) {
    if (!(text.size() >= 8 && text.ends_with(" o'clock")) && !(text.size() >= 7 && text.ends_with(" oclock"))) {
        return std::nullopt;
    }
    // Either spelling may be present, so both are stripped in turn. "five o'clock" leaves "five"
    // and gives "05:00".
    const auto hour = readNumber(strippingAllSuffixes(strippingAllSuffixes(text, " o'clock"), " oclock"));
    if (!hour) return std::nullopt;
    return Clock{*hour, 0};
}

// "<minutes> to <hour>". A text that does not read as minutes may still end
// in them ("meet at ten to five p m"), when a period or a zone marks it as a
// time: its leading words then stay as they were typed.
std::optional<std::string> minutesToHour(const Reading& reading) {
    const std::string_view text = reading.working;
    const auto to = text.find(" to ");
    // A second " to " makes it unclear which one parts minutes from hour, so such text is not
    // read.
    if (to == std::string_view::npos || text.find(" to ", to + 4) != std::string_view::npos) return std::nullopt;
    std::string_view minutesText = text.substr(0, to);
    // The suffixes carry their blank and match whole words, so "ten minutes" loses " minutes" and
    // is not touched by " min".
    for (std::string_view suffix : {" min", " mins", " minute", " minutes"}) {
        minutesText = strippingAllSuffixes(minutesText, suffix);
    }
    const auto hour = readNumber(text.substr(to + 4));
    if (!hour) return std::nullopt;
    if (const auto minutes = readNumber(minutesText)) {
        // The minutes count back from the named hour: "ten to five" is hour 5 - 1 = 4 and minute
        // 60 - 10 = 50, written "04:50".
        return formatTime(previousHour(*hour), wrappingSubtract64(60, *minutes), reading.period, reading.zone);
    }
    if (reading.period.empty() && reading.zone.empty()) return std::nullopt;
    const std::vector<std::string_view> words = splitWhitespace(minutesText);
    if (words.size() < 2) return std::nullopt;
    const auto minutes = readNumber(words.back());
    // Here the minutes are only the last word of a longer phrase, so both values must be in clock
    // range. That also keeps the plain subtraction below from overflowing.
    if (!minutes || *minutes < 1 || *minutes > 59 || *hour < 1 || *hour > 24) return std::nullopt;
    const std::size_t leading = words.size() - 1;
    const std::vector<std::string_view> typedWords = splitWhitespace(reading.typed);
    // The leading words stand at the start of both texts, so the same count picks them from the
    // typed one. "Meet at ten to five p m" keeps "Meet at" and continues with "04:50 p.m.". The
    // lower-cased words serve only if the typed text splits into too few.
    const std::vector<std::string_view>& leadingWords = typedWords.size() >= leading ? typedWords : words;
    return joinWords(leadingWords, 0, leading) + " " +
           formatTime(previousHour(*hour), 60 - *minutes, reading.period, reading.zone);
}

std::optional<Clock> plainTime(const Reading& reading) {
    const std::vector<std::string_view> words = splitWhitespace(reading.working);
    const bool marked = !reading.period.empty() || !reading.zone.empty();
    if (words.empty()) return std::nullopt;
    if (words.size() == 1) {
        // One number word alone could be any count. Only a period or a zone makes it an hour:
        // "five p m" is "05:00 p.m.".
        if (!marked) return std::nullopt;
        const auto hour = readNumber(words.front());
        if (!hour || *hour < 1 || *hour > 24) return std::nullopt;
        return Clock{*hour, 0};
    }
    const auto hourWord = std::find_if(hourWords.begin(), hourWords.end(),
                                       [&](const HourWord& entry) { return entry.word == words.front(); });
    if (hourWord == hourWords.end()) return std::nullopt;
    std::optional<std::int64_t> minutes;
    if (words.size() == 2) {
        minutes = readNumber(words[1]);
        if (minutes && *minutes >= 60) return std::nullopt;
    } else if (words.size() == 3 && (words[1] == "o" || words[1] == "oh")) {
        minutes = readNumber(words[2]);
        if (minutes && *minutes >= 10) return std::nullopt;
    } else if (words.size() == 3) {
        static constexpr std::array<std::string_view, 4> tens = {"twenty", "thirty", "forty", "fifty"};
        static constexpr std::array<std::string_view, 9> units = {"one", "two",   "three", "four", "five",
                                                                  "six", "seven", "eight", "nine"};
        // Both words must fit their lists, because not every two words after an hour are minutes.
        // "nine forty five" passes and gives 9 and 45.
        if (std::find(tens.begin(), tens.end(), words[1]) == tens.end() ||
            std::find(units.begin(), units.end(), words[2]) == units.end()) {
            return std::nullopt;
        }
        minutes = readNumber(joinWords(words, 1, 3));
        if (minutes && *minutes > 59) return std::nullopt;
    }
    // Also catches four or more words, for which no branch above sets the minutes.
    if (!minutes) return std::nullopt;
    // Without a period "ten thirty" is as likely a count as a time; only
    // "ten oh five" is unmistakable.
    if (!marked && hourWord->hour >= 10 && *minutes >= 10) return std::nullopt;
    return Clock{hourWord->hour, *minutes};
}

} // namespace

std::string formatTime(std::int64_t hour, std::int64_t minute, std::string_view period, std::string_view zone) {
    std::string written = zeroPadded(hour) + ":" + zeroPadded(minute);
    if (!period.empty()) written += " " + std::string(period);
    if (!zone.empty()) written += " " + std::string(zone);
    return written;
}

// `lower` must be filled before `working` points at it, and both before the zone and period are
// taken. A text that fits no pattern gives nothing, even if a zone or period was found.
std::optional<std::string> parse(std::string_view text) {
    Reading reading;
    reading.typed = trimmed(text);
    reading.lower = lowercased(reading.typed);
    reading.working = reading.lower;
    takeZone(reading);
    takePeriod(reading);

    const std::string_view working = reading.working;
    auto written = [&](const Clock& clock) {
        return formatTime(clock.hour, clock.minute, reading.period, reading.zone);
    };
    if (const auto clock = pastHour(working, "quarter past ", 15)) return written(*clock);
    if (const auto clock = pastHour(working, "half past ", 30)) return written(*clock);
    if (const auto clock = oClock(working)) return written(*clock);
    bool skipMinutesTo = false;
    // Has its own branch because the quarter is matched as a phrase, not read as a number:
    // "quarter to one" is hour 12, minute 45.
    if (working.size() >= 11 && working.starts_with("quarter to ")) {
        if (const auto hour = readNumber(strippingAllPrefixes(working, "quarter to "))) {
            return written(Clock{previousHour(*hour), 45});
        }
        // Once the text starts this way but its hour cannot be read, the general "to" reading is
        // not tried.
        skipMinutesTo = true;
    }
    if (!skipMinutesTo) {
        if (auto time = minutesToHour(reading)) return time;
    }
    if (const auto clock = plainTime(reading)) return written(*clock);
    return std::nullopt;
}

} // namespace textnorm::itn::en::time
