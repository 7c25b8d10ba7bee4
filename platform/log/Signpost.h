#pragma once

#include <sys/sdt.h>

#include <cstdint>
#include <string_view>

namespace platform::log {

// Performance intervals that a tracer can see, in place of the unified log's
// signposts. An interval is a pair of static user-space probes in the
// program's ".note.stapsdt" notes, "<provider>:<name>_begin" where it opens
// and "<provider>:<name>_end" where it closes, each with two arguments: the
// interval's id (the same at both ends, never 0, unique in the process, so
// overlapping intervals on several threads pair up) and the interval's
// display name as a C string. `perf` and `bpftrace` list the probes from the
// program file (`perf buildid-cache --add <program>` then `perf list sdt`;
// `bpftrace -l 'usdt:<program>:*'`). Until a tracer attaches, a probe is a
// single nop instruction, so an interval costs one atomic increment.
//
// Names: the provider is the log subsystem and the probe name the interval's
// display name, both lower-cased with every run of characters other than
// ASCII letters and digits between two words made one "_" (and dropped at
// either end): subsystem "com.korvane.diarization" is the provider
// com_korvane_diarization, the interval "Segmentation Model Prediction" the
// probes segmentation_model_prediction_begin and _end. Such names are valid C
// identifiers, as the probe macros and the tracers' event names need.

// A new interval id.
std::uint64_t makeSignpostID();

// Whether `identifier` is `displayName` written by the naming rule above.
constexpr bool isSignpostProbeName(std::string_view identifier, std::string_view displayName) {
    auto isWordCharacter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    std::size_t at = 0;
    bool pendingSeparator = false;
    for (char c : displayName) {
        if (!isWordCharacter(c)) {
            pendingSeparator = at > 0;
            continue;
        }
        if (pendingSeparator) {
            if (at >= identifier.size() || identifier[at] != '_') return false;
            ++at;
            pendingSeparator = false;
        }
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (at >= identifier.size() || identifier[at] != lower) return false;
        ++at;
    }
    return at > 0 && at == identifier.size();
}

// An open interval: fires its begin probe when made and its end probe when
// it goes out of scope, whichever way the scope is left. Made by
// PLATFORM_SIGNPOST_INTERVAL, whose probes must sit in the marked code
// itself.
template <class Begin, class End>
class SignpostInterval {
public:
    SignpostInterval(Begin begin, End end) : id_(makeSignpostID()), end_(end) { begin(id_); }
    ~SignpostInterval() { end_(id_); }
    SignpostInterval(const SignpostInterval&) = delete;
    SignpostInterval& operator=(const SignpostInterval&) = delete;

    std::uint64_t id() const { return id_; }

private:
    std::uint64_t id_;
    End end_;
};

} // namespace platform::log

// Opens the interval `displayName` of `provider` for the rest of the scope,
// as the local `variable`. `provider` and `name` are the probe names of the
// subsystem and the display name; the compiler checks that `name` follows
// the naming rule.
#define PLATFORM_SIGNPOST_INTERVAL(variable, provider, name, displayName)                                              \
    static_assert(::platform::log::isSignpostProbeName(#name, displayName),                                            \
                  "a probe name is its display name in lower case, words joined by '_'");                              \
    const ::platform::log::SignpostInterval variable(                                                                  \
        [](std::uint64_t id) { STAP_PROBE2(provider, name##_begin, id, static_cast<const char*>(displayName)); },      \
        [](std::uint64_t id) { STAP_PROBE2(provider, name##_end, id, static_cast<const char*>(displayName)); })
