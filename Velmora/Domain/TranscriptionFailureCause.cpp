/*
 * Reduces a caught exception to plain strings: the name of its dynamic type and a one-line,
 * length-limited message. Nothing kept refers back to the exception.
 */
#include "Velmora/Domain/TranscriptionFailureCause.h"

#include "platform/unicode/UnicodeText.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace velmora {

namespace {

constexpr std::size_t maximumMessageCharacters = 1024;

// The demangled name of the error's dynamic type, with "::" written as "."
// so it reads the same way in every log line.
std::string qualifiedTypeName(const std::exception& error) {
    // std::exception is polymorphic, so typeid gives the type of the object actually thrown, not
    // of the reference.
    const char* mangled = typeid(error).name();
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free as the deleter.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    // If demangling fails, the mangled name is used instead.
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    std::string dotted;
    dotted.reserve(name.size());
    for (std::size_t index = 0; index < name.size(); ++index) {
        // "velmora::TranscriptionError" becomes "velmora.TranscriptionError"; the extra increment
        // skips the second colon.
        if (name.compare(index, 2, "::") == 0) {
            dotted += '.';
            ++index;
        } else {
            dotted += name[index];
        }
    }
    return dotted;
}

} // namespace

std::string TranscriptionFailureCause::normalizedMessage(std::string_view description) {
    std::u32string collapsed;
    bool pendingSpace = false;
    for (char32_t scalar : platform::unicode::unicodeScalars(description)) {
        if (platform::unicode::isWhiteSpace(scalar)) {
            // A space is only noted here and written before the next visible character, so leading
            // and trailing white space disappears: "  a \n b " becomes "a b".
            pendingSpace = !collapsed.empty();
            continue;
        }
        if (pendingSpace) collapsed += U' ';
        pendingSpace = false;
        collapsed += scalar;
    }
    if (collapsed.empty()) return "Unbekannter Fehler";

    std::string message = platform::unicode::fromScalars(collapsed);
    // Counting grapheme clusters rather than bytes keeps the cut from splitting a character. 1024
    // clusters pass unchanged; 1025 become the first 1023 plus "…", again 1024.
    std::vector<std::string> characters = platform::unicode::graphemeClusters(message);
    if (characters.size() <= maximumMessageCharacters) return message;
    std::string shortened;
    for (std::size_t index = 0; index + 1 < maximumMessageCharacters; ++index) shortened += characters[index];
    return shortened + "…";
}

TranscriptionFailureCause::TranscriptionFailureCause(TranscriptionEngine engine, const std::exception& error)
    : engine(engine), errorType(qualifiedTypeName(error)), message(normalizedMessage(error.what())) {}

} // namespace velmora
