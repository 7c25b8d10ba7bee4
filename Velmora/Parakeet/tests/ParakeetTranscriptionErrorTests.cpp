#include "Velmora/Parakeet/ParakeetTranscriptionError.h"

#include "platform/unicode/UnicodeText.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// A worker may write anything to its standard error: the message shows its
// last few characters on one line, controls and direction overrides as
// symbols, however many code points its characters are made of.
TEST(ParakeetTranscriptionError, AWorkersLastWordsAreOnePrintableLine) {
    const std::string prefix = "Der Parakeet-Worker endete unerwartet (9): ";
    std::string marks;
    for (int i = 0; i < 10'000; ++i) marks += "\u0301";
    struct Case {
        const char* name;
        std::string tail;
        std::string shown;
    };
    const Case cases[] = {
        {"lines and escapes", "Fehler:\n  Modell\x1b[31m fehlt\r\n", "Fehler: Modell\u241B[31m fehlt"},
        {"a direction override", "abc\u202Edef", "abc\uFFFDdef"},
        {"a long tail keeps its end", std::string(1000, 'x') + " Ende", "\u2026" + std::string(234, 'x') + " Ende"},
        {"one character of ten thousand marks", "e" + marks, "\u2026" + marks.substr(0, 239 * 2)},
    };
    for (const Case& c : cases) {
        const std::string message = ParakeetTranscriptionError::workerExited(9, c.tail).localizedDescription();
        EXPECT_EQ(message, prefix + c.shown) << c.name;
        EXPECT_LE(platform::unicode::unicodeScalars(message).size() - platform::unicode::unicodeScalars(prefix).size(),
                  240u)
            << c.name;
    }
    EXPECT_EQ(ParakeetTranscriptionError::workerExited(9, " \n\t").localizedDescription(),
              "Der Parakeet-Worker endete unerwartet mit Status 9.");
}

} // namespace
} // namespace velmora
