/*
 * Makes, reads and writes 128-bit identifiers. A fresh one comes from kernel random bytes with the
 * version and variant bits set; parsing and writing share one hyphen layout, so written text
 * parses back to the same bytes.
 */
#include "platform/foundation/Uuid.h"

#include "platform/foundation/PosixError.h"

#include <sys/random.h>

#include <cerrno>

namespace platform::foundation {

namespace {

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isHyphenPosition(std::size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

} // namespace

Uuid Uuid::random() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            // A signal can interrupt the call before it delivers bytes, so that case retries;
            // other errors are thrown, and a short read continues from `filled`.
            if (errno == EINTR) continue;
            throw PosixError::fromErrno();
        }
        filled += static_cast<std::size_t>(n);
    }
    // Version 4 goes into the high half of byte 6 and the variant into the top two bits of byte 8:
    // 0xFF becomes 0x4F and 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t byteIndex = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        // Pairs start at 0, 9, 14, 19 and 24 within the groups, the last at 34, so `i + 1` stays
        // inside the 36 characters.
        int high = hexDigitValue(text[i]);
        int low = isHyphenPosition(i + 1) ? -1 : hexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[byteIndex++] = static_cast<std::uint8_t>(high * 16 + low);
        i += 2;
    }
    return Uuid(bytes);
}

std::string Uuid::uuidString() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[bytes_[i] >> 4]);
        text.push_back(digits[bytes_[i] & 0x0F]);
    }
    return text;
}

} // namespace platform::foundation
