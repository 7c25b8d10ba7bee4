#pragma once

#include "Korvane/TTS/RaruraVav/G2P/Japanese/JapaneseTokenizer.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace korvane {

// The Japanese front end of the Kokoro voices: the MeCab dictionary with its
// lattice tokenizer and the word list "ja_words.txt", all loaded once from
// the Japanese asset folder. Calls run one at a time.
class JapaneseG2P {
public:
    // Throws RaruraVavError when a dictionary file fails its checks, the
    // platform's file error when a file is missing or unreadable, and
    // PosixError EILSEQ for a word list that is not UTF-8. The dictionary
    // is opened before the word list is read.
    explicit JapaneseG2P(const std::filesystem::path& directory);

    // Normalised Japanese text to the Kokoro phoneme string. Throws
    // RaruraVavError::inputProcessingFailed for blank text and for text
    // that gives no phonemes.
    std::string phonemize(std::string_view text);

    const std::unordered_set<std::string>& dictionaryWords() const { return dictionaryWords_; }

    // One word per line, lines ending at any Unicode line break; empty lines
    // dropped, spaces and tabs trimmed.
    static std::unordered_set<std::string> parseWordList(std::string_view text);

private:
    const JapaneseTokenizer tokenizer_;
    const std::unordered_set<std::string> dictionaryWords_;
    std::mutex callMutex_;
};

} // namespace korvane
