#pragma once

#include "Korvane/Error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvane {

// The polyphone model's label set and character set, read from
// "POLYPHONIC_CHARS.txt": label i is the model's output i, so both lists are
// kept in code-point order. Immutable once built.
struct MandarinPolyphoneCatalog {
    class LoadError : public Error {
    public:
        enum class Kind { malformed };

        static LoadError malformed(std::string detail) { return LoadError(std::move(detail)); }

        Kind kind() const { return Kind::malformed; }
        const std::string& detail() const { return detail_; }
        std::string_view typeName() const noexcept override { return "MandarinPolyphoneCatalog.LoadError"; }

    private:
        explicit LoadError(std::string detail);
        std::string detail_;
    };

    std::vector<std::string> chars;
    std::vector<std::string> labels;
    // A character's label indices in the order of the file's lines.
    std::unordered_map<std::string, std::vector<int>> candidatesByChar;
    std::unordered_map<std::string, int> charIndex;

    // Throws LoadError at the first bad line.
    explicit MandarinPolyphoneCatalog(std::string_view text);
    // A read error of the file is thrown unchanged.
    static MandarinPolyphoneCatalog load(const std::filesystem::path& fileURL);

    const std::vector<int>* candidates(std::string_view character) const;
    std::optional<std::string> bopomofo(int label) const;
    std::optional<std::string> bopomofoDigitForm(int label) const;

    // The tone as a trailing digit: ˊ ˇ ˋ ˙ become 2 3 4 5, an unmarked
    // (first-tone) syllable gains "1", a trailing digit stays.
    static std::string toneDigitForm(std::string_view bopomofo);
};

} // namespace korvane
