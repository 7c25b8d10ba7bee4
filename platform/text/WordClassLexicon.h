#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace platform::foundation {
class MappedData;
}

namespace platform::text {

// The open classes an English word can take.
struct WordClasses {
    bool noun = false;
    bool verb = false;
    bool adjective = false;
    bool adverb = false;

    bool any() const { return noun || verb || adjective || adverb; }
    bool operator==(const WordClasses&) const = default;
};

// English words and the classes each can take, from the lexicon file made at
// build time from WordNet ("english-word-classes.tsv": a header of "#"
// lines, then one "<word>\t<letters>" line per word, sorted by its bytes,
// with n noun, v verb, a adjective, r adverb). The file is mapped, not read,
// and searched where it lies, so loading costs an open and a mapping. Safe
// to share between threads.
class WordClassLexicon {
public:
    static constexpr std::string_view fileName = "english-word-classes.tsv";
    // The first line of every such file.
    static constexpr std::string_view formatLine = "# velmora english word classes 1";

    // Where the lexicon of the program at `executable` may be, in order: the
    // program's resource folder ("share/velmora" beside the executable's
    // folder), the same beside the folder above (worker programs sit in
    // "bin/Helpers"), and the executable's own folder.
    static std::vector<std::filesystem::path> candidateFiles(const std::filesystem::path& executable);
    // The running program's first candidate that is a file; nothing when
    // there is none.
    static std::optional<std::filesystem::path> programFile();

    // Throws platform::foundation::PosixError when the file cannot be read,
    // std::runtime_error when it is no word-class lexicon.
    static std::shared_ptr<const WordClassLexicon> load(const std::filesystem::path& file);

    // The classes of a lower-case word, as written or as an inflected form
    // of a listed word (plurals, "-s", "-ed" and "-ing" forms, comparatives
    // and superlatives, by WordNet's own detachment rules); none for a word
    // the lexicon does not know.
    WordClasses classes(std::string_view word) const;

    ~WordClassLexicon();

private:
    WordClassLexicon(std::shared_ptr<const platform::foundation::MappedData> data, std::string_view body);
    WordClasses listed(std::string_view word) const;

    std::shared_ptr<const platform::foundation::MappedData> data_;
    // The word lines, after the header.
    std::string_view body_;
};

} // namespace platform::text
