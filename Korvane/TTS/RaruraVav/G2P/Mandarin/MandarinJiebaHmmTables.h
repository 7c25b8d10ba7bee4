#pragma once

#include "Korvane/Error.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvane {

// The log-probability scores of the unknown-word model: where a word
// starts, how positions follow each other, and how likely each character is
// in each position. Immutable once built.
struct MandarinJiebaHmmTables {
    class LoadError : public Error {
    public:
        enum class Kind { truncated, wrongSize };

        static LoadError truncated(std::string text);
        static LoadError wrongSize(std::string name, long long expected, long long actual);

        Kind kind() const { return kind_; }
        // The truncated field's text, or the wrongly sized table's name.
        const std::string& name() const { return name_; }
        long long expected() const { return expected_; }
        long long actual() const { return actual_; }
        std::string_view typeName() const noexcept override { return "MandarinJiebaHmmTables.LoadError"; }

    private:
        LoadError(Kind kind, std::string name, long long expected, long long actual, const std::string& description);
        Kind kind_;
        std::string name_;
        long long expected_ = 0;
        long long actual_ = 0;
    };

    using Scores = std::array<double, 4>;

    // The three files' bytes, as written by `encoded()`.
    struct Encoded {
        std::vector<std::byte> start;
        std::vector<std::byte> trans;
        std::vector<std::byte> emit;
    };

    // The emission score, in every state, of a character the table lacks:
    // far below every real score but finite, so sums stay comparable.
    static constexpr double unknownCharLogProb = -3.14e38;

    Scores start{};
    std::array<Scores, 4> trans{};
    std::unordered_map<std::string, Scores> emit;

    MandarinJiebaHmmTables(Scores start, std::array<Scores, 4> trans, std::unordered_map<std::string, Scores> emit);
    // Parses the three files' bytes; throws LoadError.
    MandarinJiebaHmmTables(std::span<const std::byte> startData, std::span<const std::byte> transData,
                           std::span<const std::byte> emitData);

    // Reads "jieba_hmm_start.bin", "jieba_hmm_trans.bin" and
    // "jieba_hmm_emit.bin" in that order; a read error is thrown unchanged.
    static MandarinJiebaHmmTables load(const std::filesystem::path& directory);

    // Single-precision little-endian tables, emission records in ascending
    // code-point order.
    Encoded encoded() const;
};

} // namespace korvane
