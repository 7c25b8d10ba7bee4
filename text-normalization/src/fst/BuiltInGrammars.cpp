/*
 * Turns gzip-packed grammars into ready Grammar objects on first use and runs a language's set of
 * them over a text. normalizeWithGrammars walks the built-in table and asks loadedBuiltInGrammar
 * for each entry of the language; a first request fetches the bytes from the byte source, and
 * loadGz unpacks them, checks the header and parses them. The outcome stays in a process-wide slot
 * per grammar, shared by all threads and filled once. A replacement byte source therefore has to
 * be set before the first request for a grammar it should supply.
 */
#include "fst/BuiltInGrammars.h"

#include "fst/Driver.h"
#include "platform/log/SystemLog.h"

#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace textnorm {

namespace {

constexpr std::size_t inflateBufferSize = 32 * 1024;

// Returns false so that a check can report its reason and leave in one statement; a null error
// drops the reason.
bool fail(std::string* error, std::string reason) {
    if (error) *error = std::move(reason);
    return false;
}

std::optional<std::string> inflated(std::string_view bytes, std::string* error) {
    z_stream stream{};
    // 15 asks for the largest window, and adding 16 makes zlib accept a gzip wrapper and refuse a
    // bare zlib stream.
    if (inflateInit2(&stream, 15 + 16) != Z_OK) {
        fail(error, "the decompressor could not start");
        return std::nullopt;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    std::string content;
    char buffer[inflateBufferSize];
    int status = Z_OK;
    // Each pass hands over at most one buffer: 100 KB of content arrives as three full 32 KB
    // pieces and one of 4 KB. Empty input ends in the truncated case below.
    while (status != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            // Z_BUF_ERROR: the input ended before the member did.
            fail(error, status == Z_BUF_ERROR
                            ? "the gzip member is truncated"
                            : std::string("not valid gzip: ") + (stream.msg ? stream.msg : zError(status)));
            inflateEnd(&stream);
            return std::nullopt;
        }
        content.append(buffer, sizeof buffer - stream.avail_out);
    }
    inflateEnd(&stream);
    return content;
}

// Reads header fields in sequence. offset never passes the end of bytes, so the subtractions that
// give the remaining length cannot wrap. A failed read yields nothing.
struct HeaderReader {
    std::string_view bytes;
    std::size_t offset = 0;

    std::optional<std::int32_t> int32() {
        if (bytes.size() - offset < 4) return std::nullopt;
        std::int32_t value = 0;
        // Copied rather than cast because a field can start at an unaligned offset; the value is
        // taken in the machine's own byte order.
        std::memcpy(&value, bytes.data() + offset, 4);
        offset += 4;
        return value;
    }
    // A length followed by that many characters: "vector" takes 4 + 6 bytes. The result is a view
    // into bytes and lives no longer than they do.
    std::optional<std::string_view> text() {
        const auto size = int32();
        if (!size || *size < 0 || bytes.size() - offset < static_cast<std::size_t>(*size)) return std::nullopt;
        const std::string_view value = bytes.substr(offset, static_cast<std::size_t>(*size));
        offset += static_cast<std::size_t>(*size);
        return value;
    }
};

// The fields OpenFST's reader does not insist on: its version and the
// absence of symbol tables.
bool hasExpectedHeader(std::string_view content, std::string* error) {
    HeaderReader reader{content};
    // The reads must stay in file order, since each starts where the last stopped. With "vector"
    // and "standard" the version sits at 4 + 10 + 12 = 26 and the flags at 30.
    const auto magic = reader.int32();
    const auto fstType = reader.text();
    const auto arcType = reader.text();
    const auto version = reader.int32();
    const auto flags = reader.int32();
    if (!magic || static_cast<std::uint32_t>(*magic) != 0x7EB2FDD6u) return fail(error, "no OpenFST magic number");
    if (fstType != "vector" || arcType != "standard") return fail(error, "not a vector grammar with standard arcs");
    // An empty optional compares unequal to any number, so a header that ends early is refused
    // here or by a neighbouring check.
    if (version != 2) return fail(error, "not of OpenFST file version 2");
    if (flags != 0) return fail(error, "it carries header flags (symbol tables)");
    return true;
}

struct Slot {
    std::once_flag once;
    std::optional<Grammar> grammar;
    // Atomic so that grammarLoadState can read it without waiting for a load in progress.
    std::atomic<GrammarLoadState> state{GrammarLoadState::notLoaded};
};

// Indexed by the numeric value of GrammarId, as builtInGrammars is, so the two orders must agree.
std::array<Slot, builtInGrammars.size()>& slots() {
    static std::array<Slot, builtInGrammars.size()> all;
    return all;
}

GrammarByteSource& byteSource() {
    static GrammarByteSource source = [](const BuiltInGrammar& grammar) {
        return embeddedGrammarBytes(grammar.fileName);
    };
    return source;
}

const platform::log::SystemLog& grammarLog() {
    // Never destroyed: a thread still running as the process exits may log.
    static const platform::log::SystemLog* const log =
        new platform::log::SystemLog("com.korvane.text-normalization", "grammars");
    return *log;
}

} // namespace

const BuiltInGrammar& builtInGrammar(GrammarId id) {
    return builtInGrammars[static_cast<std::size_t>(id)];
}

std::optional<FstLanguage> fstLanguageFromCode(std::string_view code) {
    static constexpr std::pair<std::string_view, FstLanguage> codes[] = {
        {"en", FstLanguage::en}, {"zh", FstLanguage::zh}, {"ja", FstLanguage::ja}, {"fr", FstLanguage::fr},
        {"es", FstLanguage::es}, {"de", FstLanguage::de}, {"hi", FstLanguage::hi},
    };
    for (const auto& [name, language] : codes) {
        if (name == code) return language;
    }
    return std::nullopt;
}

std::optional<Grammar> loadGz(std::string_view bytes, std::string* error) {
    const std::optional<std::string> content = inflated(bytes, error);
    if (!content || !hasExpectedHeader(*content, error)) return std::nullopt;
    std::optional<Grammar> grammar = Grammar::fromBinary(*content);
    if (!grammar)
        fail(error, "not a sound OpenFST grammar (unreadable, an arc to a missing state or a label above 255)");
    return grammar;
}

GrammarLoadState grammarLoadState(GrammarId id) {
    return slots()[static_cast<std::size_t>(id)].state.load();
}

const Grammar* loadedBuiltInGrammar(GrammarId id) {
    Slot& slot = slots()[static_cast<std::size_t>(id)];
    // Concurrent first callers wait here until one has finished the load. A failed load also
    // counts as done and is not tried again; later calls return null at once.
    std::call_once(slot.once, [&] {
        const BuiltInGrammar& stored = builtInGrammar(id);
        std::string error;
        slot.grammar = loadGz(byteSource()(stored), &error);
        if (slot.grammar) {
            slot.state.store(GrammarLoadState::loaded);
        } else {
            // The arrays are part of the program, so this is a broken build;
            // the language gives no result instead of ending the process.
            grammarLog().log(platform::log::LogType::error,
                             "Built-in grammar " + std::string(stored.fileName) + " failed to load: " + error);
            slot.state.store(GrammarLoadState::failed);
        }
    });
    return slot.grammar ? &*slot.grammar : nullptr;
}

// Slots already loaded or failed keep their result.
void replaceGrammarByteSource(GrammarByteSource source) {
    byteSource() = std::move(source);
}

std::optional<std::string> normalizeWithGrammars(FstLanguage language, std::string_view text) {
    const Grammar* classify = nullptr;
    const Grammar* verbalize = nullptr;
    const Grammar* post = nullptr;
    bool complete = true;
    for (const BuiltInGrammar& stored : builtInGrammars) {
        if (stored.language != language) continue;
        const Grammar* grammar = loadedBuiltInGrammar(stored.id);
        // A listed grammar that fails to load rules out the whole language, the post grammar
        // included; a language that lists no post grammar goes on with a null one.
        complete = complete && grammar != nullptr;
        switch (stored.kind) {
        case GrammarKind::classify:
            classify = grammar;
            break;
        case GrammarKind::verbalize:
            verbalize = grammar;
            break;
        case GrammarKind::post:
            post = grammar;
            break;
        }
    }
    if (!complete || !classify || !verbalize) return std::nullopt;
    const std::string_view separator = language == FstLanguage::zh || language == FstLanguage::ja ? "" : " ";
    return driver::normalize(*classify, *verbalize, post, text, separator);
}

} // namespace textnorm
