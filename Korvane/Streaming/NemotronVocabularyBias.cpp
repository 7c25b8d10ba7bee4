/*
 * Steers token choice towards custom vocabulary terms by adding a bonus to the logits of tokens
 * that begin or continue one. make prepares the term forms, the piece tables, a trie over the
 * forms and the bonuses that always apply. During decoding, observe appends emitted pieces to a
 * tail, candidates matches the tail's suffixes against the trie, and choose weighs the boosted
 * logits against the plain best. The candidate list is cached, so whatever changes the tail must
 * also drop the cache.
 */
#include "Korvane/Streaming/NemotronVocabularyBias.h"

#include "Korvane/ML/ModelOutputNumbers.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

namespace korvane {

namespace unicode = platform::unicode;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

constexpr char32_t wordStartScalar = U'\u2581';

// Covers kana, Han and Hangul within the basic plane. Ideographs above U+FFFF do not count and
// fall under the rules for other scripts.
bool isCjkLike(char32_t scalar) {
    return (scalar >= 0x3040 && scalar <= 0x30FF) || (scalar >= 0x3400 && scalar <= 0x4DBF) ||
           (scalar >= 0x4E00 && scalar <= 0x9FFF) || (scalar >= 0xAC00 && scalar <= 0xD7AF) ||
           (scalar >= 0xF900 && scalar <= 0xFAFF);
}

bool isWhiteSpaceCharacter(std::string_view cluster) {
    const std::u32string scalars = unicode::unicodeScalars(cluster);
    return !scalars.empty() && unicode::isWhiteSpace(scalars.front());
}

// Must normalise exactly as pieceForm does, lower case first and then NFC, or vocabulary pieces
// would no longer match the term forms.
std::u32string normalisedScalars(std::string_view text) {
    return unicode::unicodeScalars(unicode::normalized(unicode::lowercased(text), unicode::NormalizationForm::nfc));
}

std::string floatText(float value) {
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    std::string written(text, error == std::errc() ? end : text);
    // A whole number such as 3 is written "3" and becomes "3.0"; "1e+10", "inf" and "nan" stay as
    // they are.
    if (std::isfinite(value) && written.find_first_of(".e") == std::string::npos) written += ".0";
    return written;
}

} // namespace

std::size_t NemotronVocabularyBias::U32Hash::operator()(const std::u32string& text) const noexcept {
    return std::hash<std::u32string>{}(text);
}

// A missing weight or one above maxTermWeight takes the default. Zero and negative weights are
// returned as they are, and usableSurfaces then drops the term.
float NemotronVocabularyBias::boost(const CustomVocabularyTerm& term, float defaultBoost) {
    // NaN fails the comparison and takes the default too.
    if (term.weight() && *term.weight() <= maxTermWeight) return *term.weight();
    return defaultBoost;
}

std::vector<std::string> NemotronVocabularyBias::usableSurfaces(const CustomVocabularyTerm& term, float defaultBoost) {
    // Written as a negated comparison so that a NaN default boost also disables the term.
    if (!(boost(term, defaultBoost) > 0)) return {};
    std::vector<std::string> candidates{term.text()};
    if (term.aliases()) candidates.insert(candidates.end(), term.aliases()->begin(), term.aliases()->end());
    std::vector<std::string> usable;
    for (const std::string& candidate : candidates) {
        std::size_t characters = 0;
        // Counts user-visible characters without white space, so "a b" has two and is refused,
        // although the string is three bytes long.
        for (const std::string& cluster : unicode::graphemeClusters(candidate))
            if (!isWhiteSpaceCharacter(cluster)) ++characters;
        const std::u32string scalars = unicode::unicodeScalars(candidate);
        const bool cjk = std::any_of(scalars.begin(), scalars.end(), isCjkLike);
        // Two CJK characters already make a word; two Latin letters are
        // mostly noise that would be boosted everywhere.
        if (characters >= (cjk ? 2u : 3u)) usable.push_back(candidate);
    }
    return usable;
}

// Spells a term the way vocabulary pieces join up: "New York" becomes "▁new▁york". Text that
// starts with a CJK character gets no marks at all, so "東京 Tower" becomes "東京tower".
std::u32string NemotronVocabularyBias::pieceForm(std::string_view text) {
    const std::string normal = unicode::normalized(unicode::lowercased(text), unicode::NormalizationForm::nfc);
    const std::u32string all = unicode::unicodeScalars(normal);
    const bool startsCjk = !all.empty() && isCjkLike(all.front());
    std::u32string form;
    bool first = true, startsWord = false;
    for (const std::string& cluster : unicode::graphemeClusters(normal)) {
        // White space is only remembered here, so a run of it gives one mark and trailing white
        // space gives none.
        if (isWhiteSpaceCharacter(cluster)) {
            startsWord = true;
            continue;
        }
        if (!startsCjk && (first || startsWord)) form += wordStartScalar;
        form += unicode::unicodeScalars(cluster);
        first = false;
        startsWord = false;
    }
    return form;
}

// Returns null when no term has a usable surface; choose accepts a null bias and then picks the
// plain best.
std::unique_ptr<NemotronVocabularyBias> NemotronVocabularyBias::make(const std::vector<CustomVocabularyTerm>& terms,
                                                                     const std::map<std::int64_t, std::string>& pieces,
                                                                     float defaultBoost) {
    std::unique_ptr<NemotronVocabularyBias> bias(new NemotronVocabularyBias());
    for (const CustomVocabularyTerm& term : terms) {
        const float termBoost = boost(term, defaultBoost);
        for (const std::string& surface : usableSurfaces(term, defaultBoost)) {
            bias->entries_.push_back({pieceForm(surface), termBoost});
            // The longest form bounds the tail, since text further back cannot be part of a match.
            bias->tailCap_ = std::max(bias->tailCap_, bias->entries_.back().pieceForm.size());
        }
    }
    if (bias->entries_.empty()) return nullptr;

    for (const auto& [id, piece] : pieces) {
        // Pieces in angle brackets enter neither table, so they are never boosted, and observing
        // one leaves the tail as it was.
        if (piece.size() >= 2 && piece.front() == '<' && piece.back() == '>') continue;
        std::u32string normal = normalisedScalars(piece);
        // Several ids can share one normalised piece, such as "The" and "the", and all of them get
        // the bonus.
        bias->idsByPiece_[normal].push_back(id);
        bias->pieceById_[id] = std::move(normal);
    }

    bias->trie_.emplace_back();
    // Each node lists the entries whose form passes through it: with "▁new" and "▁net", the node
    // for "▁ne" lists both.
    for (std::size_t j = 0; j < bias->entries_.size(); ++j) {
        std::size_t node = 0;
        for (const char32_t scalar : bias->entries_[j].pieceForm) {
            auto found = bias->trie_[node].children.find(scalar);
            if (found == bias->trie_[node].children.end()) {
                // Growing the vector can move its nodes, so children are linked by index and found
                // is set again afterwards. A node reference held across this line could dangle.
                bias->trie_.emplace_back();
                found = bias->trie_[node].children.emplace(scalar, bias->trie_.size() - 1).first;
            }
            node = found->second;
            bias->trie_[node].entryIndices.push_back(j);
        }
    }
    // Runs after the piece tables are filled, because accumulate looks pieces up there. A term can
    // start at any moment, so these bonuses seed every candidate list.
    for (const Entry& entry : bias->entries_) bias->accumulate(entry, 0, bias->freshStartCandidates_);
    return bias;
}

// Boosts each vocabulary piece that equals a run of the form beginning at offset. For "▁new▁york"
// at offset 4 it tries "▁y", "▁yo" and so on up to "▁york". An offset at the end of the form adds
// nothing, as the term is complete.
void NemotronVocabularyBias::accumulate(const Entry& entry, std::size_t offset, Bonuses& into) const {
    const std::u32string& form = entry.pieceForm;
    for (std::size_t end = offset; end < form.size(); ++end) {
        const std::u32string piece = form.substr(offset, end - offset + 1);
        if (piece == std::u32string(1, wordStartScalar)) continue;
        const auto found = idsByPiece_.find(piece);
        if (found == idsByPiece_.end()) continue;
        // Single letters still count once part of a term has matched, and for forms without a
        // leading mark.
        const auto letters = std::count_if(piece.begin(), piece.end(), [](char32_t s) { return s != wordStartScalar; });
        // A word start with a single letter would fire at nearly every
        // word, so it is never boosted as the start of a term.
        if (offset == 0 && form.front() == wordStartScalar && letters < 2) continue;
        for (const std::int64_t id : found->second) {
            // Overlapping terms do not add up; the larger boost wins, so 2.0 and 3.5 give 3.5.
            auto [at, added] = into.emplace(id, entry.boost);
            if (!added && at->second < entry.boost) at->second = entry.boost;
        }
    }
}

void NemotronVocabularyBias::observe(std::int64_t tokenId) {
    const auto found = pieceById_.find(tokenId);
    if (found == pieceById_.end()) return;
    tail_ += found->second;
    if (tail_.size() > tailCap_) tail_.erase(0, tail_.size() - tailCap_);
    cached_.reset();
}

void NemotronVocabularyBias::resetMatchState() {
    tail_.clear();
    cached_.reset();
}

void NemotronVocabularyBias::restoreTail(std::u32string tail) {
    // Cut before comparing, so an overlong tail that ends the same way is recognised as unchanged
    // and the cached list is kept.
    if (tail.size() > tailCap_) tail.erase(0, tail.size() - tailCap_);
    if (tail == tail_) return;
    tail_ = std::move(tail);
    cached_.reset();
}

// The returned reference holds only until observe, resetMatchState or restoreTail drops the cache.
const std::vector<NemotronVocabularyBias::Candidate>& NemotronVocabularyBias::candidates() {
    if (cached_) return *cached_;
    Bonuses bonuses = freshStartCandidates_;
    const std::size_t n = tail_.size();
    // Tries each suffix of the tail as the beginning of a term. With the tail "e▁ne" and the form
    // "▁new", the suffix from index 1 matches three scalars, so accumulate continues at offset 3
    // and looks for "w".
    for (std::size_t start = n - std::min(tailCap_, n); start < n; ++start) {
        std::size_t node = 0;
        bool matched = true;
        for (std::size_t i = start; i < n && matched; ++i) {
            const auto found = trie_[node].children.find(tail_[i]);
            matched = found != trie_[node].children.end();
            if (matched) node = found->second;
        }
        if (!matched) continue;
        for (const std::size_t index : trie_[node].entryIndices) accumulate(entries_[index], n - start, bonuses);
    }
    std::vector<Candidate> list;
    list.reserve(bonuses.size());
    for (const auto& [id, bonus] : bonuses) list.push_back({id, bonus});
    cached_ = std::move(list);
    return *cached_;
}

NemotronVocabularyBias::Choice NemotronVocabularyBias::choose(const MLMultiArray& logits, NemotronVocabularyBias* bias,
                                                              std::int64_t fallback) {
    // The common case reads the buffer straight; any other layout or
    // element type goes through the array's own element access, so a
    // half-precision or padded output chooses the same token.
    const bool direct = logits.dataType() == MLMultiArrayDataType::float32 && logits.isContiguous();
    return chooseRow(
        logits.count(), direct ? static_cast<const float*>(logits.dataPointer()) : nullptr,
        [&](std::int64_t i) { return static_cast<float>(logits.value(i)); }, fallback, bias);
}

// The boost decides the contest but is not reported: pickedLogit stays the raw logit of the chosen
// token.
NemotronVocabularyBias::Choice NemotronVocabularyBias::chooseRow(std::int64_t count, const float* dense,
                                                                 const std::function<float(std::int64_t)>& logit,
                                                                 std::int64_t fallback, NemotronVocabularyBias* bias) {
    auto at = [&](std::int64_t i) { return dense ? dense[i] : logit(i); };
    Choice choice;
    // One rule for both layouts: a NaN read straight from the buffer must
    // not win the row any more than one read element by element.
    const ModelOutputNumbers::Best plain = dense ? ModelOutputNumbers::best(
                                                       count, [&](std::int64_t i) { return dense[i]; }, fallback)
                                                 : ModelOutputNumbers::best(count, logit, fallback);
    choice.plain = plain.index;
    choice.plainLogit = plain.score;
    choice.picked = choice.plain;
    choice.pickedLogit = choice.plainLogit;
    if (bias) {
        float score = choice.plainLogit;
        for (const Candidate& candidate : bias->candidates()) {
            // The vocabulary may hold ids that this row does not cover; reading those would run
            // past the buffer.
            if (candidate.tokenId < 0 || candidate.tokenId >= count) continue;
            const float candidateLogit = at(candidate.tokenId);
            // With a plain best of 5.0, a candidate at 3.5 with boost 2.0 scores 5.5 and wins. A
            // tie keeps the current choice, and a NaN logit fails the comparison.
            if (const float candidateScore = candidateLogit + candidate.boost; candidateScore > score) {
                score = candidateScore;
                choice.picked = candidate.tokenId;
                choice.pickedLogit = candidateLogit;
            }
        }
    }
    return choice;
}

bool nemotronBiasLogEnabled() {
    // The environment is read once, at the first call, so later changes have no effect. Unset,
    // empty, "0" and "false" in any case mean off.
    static const bool enabled = [] {
        const char* value = std::getenv("KORVANE_BIAS_LOG");
        if (!value || *value == '\0') return false;
        const std::string text(value);
        return text != "0" && !unicode::caseInsensitiveEquals(text, "false");
    }();
    return enabled;
}

// Gives lines such as bias-flip: 'the'(5.0) -> 'then'(3.5).
std::string biasFlipLine(std::string_view plain, float plainLogit, std::string_view picked, float pickedLogit) {
    return "bias-flip: '" + std::string(plain) + "'(" + floatText(plainLogit) + ") -> '" + std::string(picked) + "'(" +
           floatText(pickedLogit) + ")";
}

} // namespace korvane
