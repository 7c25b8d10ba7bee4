#pragma once

#include "Korvane/Error.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvane {

// A Mandarin sentence to the token ids of the polyphone model: one token per
// character that is not white space, framed by [CLS] and [SEP] and padded
// to a fixed length, with the token index of every character. Immutable.
struct MandarinBertTokenizer {
    class LoadError : public Error {
    public:
        enum class Kind { missingSpecialToken, emptyVocab };

        static LoadError missingSpecialToken(std::string token);
        static LoadError emptyVocab(std::filesystem::path location);

        Kind kind() const { return kind_; }
        // The missing token, or the vocabulary's path.
        const std::string& subject() const { return subject_; }
        std::string_view typeName() const noexcept override { return "MandarinBertTokenizer.LoadError"; }

    private:
        LoadError(Kind kind, std::string subject, const std::string& description);
        Kind kind_;
        std::string subject_;
    };

    struct Encoded {
        std::vector<std::int32_t> inputIds;
        std::vector<std::int32_t> attentionMask;
        std::vector<std::int32_t> tokenTypeIds;
        // The token index of each processed character; white space points at
        // the token that comes next.
        std::vector<int> tokenPositionForChar;
        bool operator==(const Encoded&) const = default;
    };

    static constexpr int defaultMaxLength = 512;

    std::unordered_map<std::string, std::int32_t> vocab;
    std::int32_t clsId = 0;
    std::int32_t sepId = 0;
    std::int32_t padId = 0;
    std::int32_t unkId = 0;

    // Throws LoadError for the first of [CLS], [SEP], [PAD], [UNK] missing.
    explicit MandarinBertTokenizer(std::unordered_map<std::string, std::int32_t> vocab);
    // One token per line, its id the line's number from 0; read and decoding
    // errors are thrown unchanged.
    static MandarinBertTokenizer load(const std::filesystem::path& vocabURL);

    // `maxLength` is at least 2; characters past the room are left out.
    Encoded encode(const std::vector<std::string>& chars, int maxLength) const;
};

} // namespace korvane
