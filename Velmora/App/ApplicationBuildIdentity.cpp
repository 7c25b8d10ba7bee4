/*
 * Works out which version and build this process runs, and orders version strings. The version
 * comes from the bundle information and the build from a note in the program's loaded image, read
 * once and then kept for the life of the process. Comparison walks both strings part by part with
 * a cursor for each, and the first part that differs decides.
 */
#include "Velmora/App/ApplicationBuildIdentity.h"

#include "Velmora/System/VelmoraBundleInfo.h"

#include <elf.h>
#include <link.h>

#include <cstdio>
#include <cstring>

namespace velmora {

namespace {

struct BuildIdConstants {
    // Twelve hexadecimal digits tell builds apart and stay readable.
    static constexpr std::size_t shownBytes = 6;
};

// The GNU build id of the executable: the first object the dynamic loader
// lists is the program itself.
std::string executableBuildId() {
    // Stays empty when no matching note is found, which text() takes as having no build.
    std::string hex;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* result) -> int {
            auto& text = *static_cast<std::string*>(result);
            for (int index = 0; index < info->dlpi_phnum; ++index) {
                const ElfW(Phdr)& header = info->dlpi_phdr[index];
                if (header.p_type != PT_NOTE) continue;
                // Segment addresses are relative to where the loader placed the object, so its
                // base is added before reading.
                const auto* at = reinterpret_cast<const unsigned char*>(info->dlpi_addr + header.p_vaddr);
                const unsigned char* end = at + header.p_memsz;
                while (at + sizeof(ElfW(Nhdr)) <= end) {
                    const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
                    const unsigned char* name = at + sizeof(ElfW(Nhdr));
                    // Name and description are each padded to four bytes: a size of 5 takes up 8,
                    // and 4 stays 4.
                    const unsigned char* description = name + ((note->n_namesz + 3) & ~3u);
                    // A note that would run past its segment ends the walk of that segment; later
                    // headers are still tried.
                    if (description + note->n_descsz > end) break;
                    // The size of 4 counts the terminating zero of "GNU", which memcmp compares as
                    // well.
                    if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
                        for (std::size_t byte = 0; byte < note->n_descsz && byte < BuildIdConstants::shownBytes;
                             ++byte) {
                            char digits[3];
                            std::snprintf(digits, sizeof digits, "%02x", description[byte]);
                            text += digits;
                        }
                        return 1;
                    }
                    at = description + ((note->n_descsz + 3) & ~3u);
                }
            }
            // Only the first object is the program.
            return 1;
        },
        &hex);
    return hex;
}

// The next dot-separated part of `text` from `at`, which moves past it.
std::string_view nextPart(std::string_view text, std::size_t& at) {
    // A string that has run out keeps yielding empty parts, so the longer one can be walked to its
    // end.
    if (at >= text.size()) return {};
    const std::size_t dot = text.find('.', at);
    const std::string_view part = text.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    // For "1.2" the cursor goes from 0 to 2, then to 3, the size, which ends the walk.
    at = dot == std::string_view::npos ? text.size() : dot + 1;
    return part;
}

bool isNumber(std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
}

} // namespace

const ApplicationBuildIdentity& ApplicationBuildIdentity::thisProgram() {
    static const ApplicationBuildIdentity identity = [] {
        ApplicationBuildIdentity made;
        const auto& info = VelmoraBundleInfo::main();
        if (auto version = info.find("CFBundleShortVersionString"); version != info.end()) {
            // A missing or non-text entry leaves the version empty.
            if (const std::string* text = version->second.asString()) made.version = *text;
        }
        made.build = executableBuildId();
        return made;
    }();
    return identity;
}

int ApplicationBuildIdentity::compareVersions(std::string_view version, std::string_view other) {
    std::size_t left = 0;
    std::size_t right = 0;
    while (left < version.size() || right < other.size()) {
        const std::string_view a = nextPart(version, left);
        const std::string_view b = nextPart(other, right);
        if (isNumber(a) && isNumber(b)) {
            // Leading zeros are dropped but the last digit is kept: "007" becomes "7" and "000"
            // becomes "0".
            const std::string_view x = a.substr(std::min(a.find_first_not_of('0'), a.size() - 1));
            const std::string_view y = b.substr(std::min(b.find_first_not_of('0'), b.size() - 1));
            // Without leading zeros the longer number is the larger, so "10" beats "9" with no
            // conversion that could overflow.
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (const int order = x.compare(y); order != 0) return order < 0 ? -1 : 1;
            continue;
        }
        // A missing part counts as nothing: "1.2" is "1.2.0".
        if (a.empty() != b.empty()) {
            // Any other extra part makes its side the later one: "1.2" comes before "1.2.1".
            const std::string_view given = a.empty() ? b : a;
            if (given.find_first_not_of('0') == std::string_view::npos) continue;
            return a.empty() ? -1 : 1;
        }
        // Reached when at least one part is not a number, or both are empty; text is compared by
        // character, and equal parts move on to the next.
        if (const int order = a.compare(b); order != 0) return order < 0 ? -1 : 1;
    }
    return 0;
}

std::string ApplicationBuildIdentity::text() const {
    if (build.empty()) return version;
    return version + " (build " + build + ")";
}

} // namespace velmora
