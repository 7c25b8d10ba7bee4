#pragma once

// What the accessibility helper and its client say to each other over their
// socket: one request at a time, each answered by one reply. A message is a
// frame (its length as four bytes, then its bytes) holding fields written
// one after the other in the machine's own byte order, as both ends are the
// same build on the same machine. Elements are handles the helper keeps,
// each counted once for every time the helper handed it out; the client
// gives them back in the next request it sends. Every frame of the helper
// begins with its kind: the answer, or word that a request under way keeps
// getting answers from the bus.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::accessibility::helper {

struct AccessibilityHelperConstants {
    // A reply larger than this is a broken helper, not a field's text.
    static constexpr std::uint32_t maximumFrameBytes = 64u << 20;
    // The descriptor the helper finds its socket on.
    static constexpr int socketDescriptor = 3;
    static constexpr std::string_view parentArgument = "--parent=";
    // How often at most a request under way says it is getting on.
    static constexpr std::chrono::milliseconds progressInterval{50};
    // What a message that does much work (a toolkit's own search, the
    // children of a long page's box) may take beyond the messaging timeout.
    static constexpr std::chrono::milliseconds largeMessageAllowance{3000};
    // A walk that keeps getting answers ends itself after this long,
    // found or not: a broken program can answer for ever.
    static constexpr std::chrono::milliseconds walkLimit{8000};
};

enum class FrameKind : std::uint8_t {
    answer = 0,
    progress = 1,
};

enum class Operation : std::uint8_t {
    isTrusted = 1,
    focusedElementOfApplication,
    systemWideFocusedElement,
    frontmostApplication,
    processIdentifier,
    role,
    subrole,
    isEditable,
    text,
    selectedTextRange,
    setSelectedText,
};

// The operation's name, for the journal.
std::string_view operationName(Operation operation);

using Handle = std::uint64_t;

class MessageWriter {
public:
    void byte(std::uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
    void boolean(bool value) { byte(value ? 1 : 0); }
    void integer(std::int64_t value) { raw(&value, sizeof value); }
    void text(std::string_view value);
    void optionalInteger(const std::optional<std::int64_t>& value);
    void optionalText(const std::optional<std::string>& value);

    // The fields of `other` after these.
    void append(const MessageWriter& other) { bytes_ += other.bytes_; }
    // The frame: the length, then the fields.
    std::string framed() const;

private:
    void raw(const void* data, std::size_t size);

    std::string bytes_;
};

// Reads the fields of one message in the order they were written; a read
// past the end, or of a malformed field, makes the whole message bad.
class MessageReader {
public:
    explicit MessageReader(std::string bytes) : bytes_(std::move(bytes)) {}

    std::uint8_t byte();
    bool boolean() { return byte() != 0; }
    std::int64_t integer();
    std::string text();
    std::optional<std::int64_t> optionalInteger();
    std::optional<std::string> optionalText();

    // Whether every read so far found its field.
    bool good() const { return good_; }

private:
    bool take(void* data, std::size_t size);

    std::string bytes_;
    std::size_t offset_ = 0;
    bool good_ = true;
};

// The length a frame's first four bytes announce.
std::uint32_t frameLength(const char header[4]);

} // namespace platform::accessibility::helper
