/*
 * Turns Japanese text into phonemes by joining a MeCab tokenizer and a word list to the
 * JapaneseCutlet conversion. Construction loads both from one folder, and they stay constant
 * afterwards. Each phonemize call holds a mutex from start to end, trims the text, runs the
 * conversion and treats blank input or an empty result as an error.
 */
#include "Korvane/TTS/RaruraVav/G2P/Japanese/JapaneseG2P.h"

#include "Korvane/Shared/ModelFileContents.h"
#include "Korvane/TTS/RaruraVav/G2P/Japanese/JapaneseCutlet.h"
#include "Korvane/TTS/RaruraVav/G2P/Japanese/JapaneseMecabDictionary.h"
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"
#include "platform/foundation/PosixError.h"
#include "platform/unicode/UnicodeText.h"

#include <cerrno>

namespace korvane {
namespace {

std::unordered_set<std::string> readWordList(const std::filesystem::path& url) {
    const std::string text = readModelFile(url, ModelFileLimits::vocabularyBytes);
    // The encoding is checked on the whole file first, so a bad list stops construction instead of
    // yielding altered words.
    if (!platform::unicode::scalars(text)) throw platform::foundation::PosixError(EILSEQ);
    return JapaneseG2P::parseWordList(text);
}

bool isLineBreak(char32_t c) {
    return c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

} // namespace

// Members initialise in the order the class declares them, so swapping tokenizer_ and
// dictionaryWords_ there would change which missing file is reported first.
JapaneseG2P::JapaneseG2P(const std::filesystem::path& directory)
    : tokenizer_(std::make_shared<const JapaneseMecabDictionary>(directory)),
      dictionaryWords_(readWordList(directory / "ja_words.txt")) {}

std::unordered_set<std::string> JapaneseG2P::parseWordList(std::string_view text) {
    std::unordered_set<std::string> words;
    const std::u32string scalars = platform::unicode::unicodeScalars(text);
    std::size_t start = 0;
    // The index runs one past the end so that a last line without a line break is still stored.
    // For "a\r\nb" the breaks at 1 and 2 are taken together, the next line starts at 3, and "b" is
    // added when i reaches 4.
    for (std::size_t i = 0; i <= scalars.size(); ++i) {
        if (i < scalars.size() && !isLineBreak(scalars[i])) continue;
        if (i > start) {
            const std::string line =
                platform::unicode::fromScalars(std::u32string_view(scalars).substr(start, i - start));
            words.insert(std::string(platform::unicode::trimmingWhitespaces(line)));
        }
        // A CR LF pair is one line end.
        if (i < scalars.size() && scalars[i] == U'\r' && i + 1 < scalars.size() && scalars[i + 1] == U'\n') ++i;
        start = i + 1;
    }
    return words;
}

std::string JapaneseG2P::phonemize(std::string_view text) {
    // The lock is released on return and also when one of the throws below leaves the function.
    const std::lock_guard lock(callMutex_);
    const auto trimmed = platform::unicode::trimmingWhitespacesAndNewlines(text);
    if (trimmed.empty()) throw RaruraVavError::inputProcessingFailed("Japanese G2P received empty text.");
    std::string phonemes = JapaneseCutlet::phonemize(trimmed, tokenizer_, dictionaryWords_);
    if (phonemes.empty())
        throw RaruraVavError::inputProcessingFailed("Japanese G2P produced no phonemes for '" + std::string(text) +
                                                    "'.");
    return phonemes;
}

} // namespace korvane
