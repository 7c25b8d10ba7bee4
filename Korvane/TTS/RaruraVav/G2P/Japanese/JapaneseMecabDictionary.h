#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::foundation {
class MappedData;
}

namespace korvane {

// A compiled MeCab dictionary (binary format 102): the system and
// unknown-word lexicons, the character categories and the connection
// matrix. The files stay mapped and every lookup reads them in place; only
// the headers and the category names are decoded when opening. Immutable,
// so any thread may read it.
class JapaneseMecabDictionary {
public:
    struct Entry {
        int byteLength = 0;
        int leftID = 0;
        int rightID = 0;
        int cost = 0;
        std::int64_t featureOffset = 0;
        bool operator==(const Entry&) const = default;
    };

    struct Feature {
        std::string head;
        std::string pron;
        // Empty when the dictionary writes "*".
        std::string kana;
        bool operator==(const Feature&) const = default;
    };

    struct CharInfo {
        std::uint32_t categories = 0;
        int defaultCategory = 0;
        int length = 0;
        bool group = false;
        bool invoke = false;
    };

    struct TrieHit {
        std::uint32_t value = 0;
        int length = 0;
    };

    struct Unit {
        std::int32_t base = 0;
        std::uint32_t check = 0;
    };

    struct Token {
        int leftID = 0;
        int rightID = 0;
        int cost = 0;
        std::uint32_t featureOffset = 0;
    };

    // sys.dic or unk.dic: a double-array trie over the keys' UTF-8 bytes,
    // the token records and the feature strings.
    class Lexicon {
    public:
        // Throws the platform's file error when unreadable, RaruraVavError
        // when the sizes do not agree with the header.
        explicit Lexicon(const std::filesystem::path& url);

        Unit unit(std::size_t index) const;
        std::vector<TrieHit> commonPrefixSearch(std::span<const std::uint8_t> bytes, std::size_t start) const;
        Token token(std::size_t index) const;
        std::vector<Entry> entries(std::span<const std::uint8_t> bytes, std::size_t start) const;
        std::vector<Entry> entries(std::string_view exactKey) const;
        Feature feature(std::int64_t offset) const;

        std::size_t dartsUnits() const { return dartsUnits_; }
        std::size_t tokenCount() const { return tokenCount_; }
        std::size_t featuresLength() const { return featuresLength_; }
        // As the header states them; only the matrix check bounds them.
        std::int64_t leftSize() const { return leftSize_; }
        std::int64_t rightSize() const { return rightSize_; }

    private:
        std::shared_ptr<const platform::foundation::MappedData> file_;
        std::span<const std::byte> data_;
        static constexpr std::size_t dartsOffset_ = 72;
        std::size_t dartsUnits_ = 0;
        std::size_t tokensOffset_ = 0;
        std::size_t tokenCount_ = 0;
        std::size_t featuresOffset_ = 0;
        std::size_t featuresLength_ = 0;
        std::int64_t leftSize_ = 0;
        std::int64_t rightSize_ = 0;
    };

    // Opens sys.dic, unk.dic, char.bin and matrix.bin inside `directory`, in
    // that order; the first failure is thrown and nothing is kept.
    explicit JapaneseMecabDictionary(const std::filesystem::path& directory);

    const Lexicon& system() const { return system_; }
    const Lexicon& unknown() const { return unknown_; }
    const std::vector<std::string>& categoryNames() const { return categoryNames_; }
    int leftSize() const { return leftSize_; }
    int rightSize() const { return rightSize_; }

    // Code points from U+FFFF on share the word of code point 0.
    CharInfo charInfo(char32_t scalar) const;
    // The cost of a word with right context `right` followed by one with
    // left context `left`; both must be inside the matrix.
    int connectionCost(int right, int left) const;

    // The size checks, each throwing RaruraVavError::modelNotLoaded.
    static void validateLexicon(std::span<const std::byte> data, std::string_view name);
    static void validateCharCategories(std::span<const std::byte> data);
    static void validateConnectionMatrix(std::span<const std::byte> data);
    // Checks one cached asset by its name: the four dictionary files by
    // their layout, anything else (the word list) only for being non-empty.
    static void validateAsset(std::string_view name, const std::filesystem::path& url);

private:
    Lexicon system_;
    Lexicon unknown_;
    std::shared_ptr<const platform::foundation::MappedData> charFile_;
    std::span<const std::byte> charData_;
    std::vector<std::string> categoryNames_;
    std::size_t charMapOffset_ = 0;
    std::shared_ptr<const platform::foundation::MappedData> matrixFile_;
    std::span<const std::byte> matrix_;
    int leftSize_ = 0;
    int rightSize_ = 0;
};

} // namespace korvane
