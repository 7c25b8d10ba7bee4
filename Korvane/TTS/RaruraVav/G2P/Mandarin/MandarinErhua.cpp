/*
 * Judges a final 儿 by word lists and the characters around it, and folds syllables marked as
 * suffixes into the one before. isSuffix only answers the question; the caller sets isErhuaSuffix
 * on the syllable, and merge later acts on that mark. Both merge overloads share one backward
 * pass, whose removed indices let the first overload repair its separator flags.
 */
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinErhua.h"

#include <algorithm>

namespace korvane {

namespace {

const std::string er = "儿";
const std::string traditionalEr = "兒";

// Writes 兒 as 儿, so the word lists need just one form of that character; other characters are
// compared as they are.
std::string joinedCharacters(std::vector<std::string>::const_iterator first, std::vector<std::string>::const_iterator last) {
    std::string text;
    for (auto character = first; character != last; ++character) text += *character == traditionalEr ? er : *character;
    return text;
}

} // namespace

const std::set<std::string, std::less<>>& MandarinErhua::mustErhua() {
    static const std::set<std::string, std::less<>> words = {"小院儿", "胡同儿",   "范儿",   "老汉儿",
                                                             "撒欢儿", "寻老礼儿", "妥妥儿", "媳妇儿"};
    return words;
}

const std::set<std::string, std::less<>>& MandarinErhua::notErhua() {
    static const std::set<std::string, std::less<>> words = {
        "虐儿",   "为儿",   "护儿",   "瞒儿", "救儿", "替儿", "有儿",   "一儿",   "我儿",   "俺儿",   "妻儿",
        "拐儿",   "聋儿",   "乞儿",   "患儿", "幼儿", "孤儿", "婴儿",   "婴幼儿", "连体儿", "脑瘫儿", "流浪儿",
        "体弱儿", "混血儿", "蜜雪儿", "舫儿", "祖儿", "美儿", "应采儿", "可儿",   "侄儿",   "孙儿",   "侄孙儿",
        "女儿",   "男儿",   "红孩儿", "花儿", "虫儿", "马儿", "鸟儿",   "猪儿",   "猫儿",   "狗儿",   "少儿",
    };
    return words;
}

// The order decides: mustErhua is asked first, then notErhua, and a word in neither list counts as
// having a suffix.
bool MandarinErhua::isSuffix(const std::vector<std::string>& word, const std::vector<std::string>& preceding) {
    if (word.empty() || (word.back() != er && word.back() != traditionalEr)) return false;
    std::vector<std::string> context;
    if (word.size() == 1) {
        if (preceding.empty()) return false;
        // A lone 儿 is judged with up to two characters before it, giving at most three. With none
        // before it there is nothing to attach to, and it stays a syllable.
        context.assign(preceding.end() - static_cast<long>(std::min<std::size_t>(2, preceding.size())),
                       preceding.end());
        context.push_back(word.front());
    } else {
        context = word;
    }
    std::string text = joinedCharacters(context.begin(), context.end());
    if (mustErhua().contains(text)) return true;
    // Endings are tried as well as the whole, so a listed word is found inside a longer one: 小女儿
    // is not listed, but its last two characters, 女儿, are. Skipping tails longer than the context
    // keeps the iterator from passing its beginning.
    for (std::size_t tail : {context.size(), std::size_t{2}, std::size_t{3}}) {
        if (tail > context.size()) continue;
        if (notErhua().contains(joinedCharacters(context.end() - static_cast<long>(tail), context.end()))) return false;
    }
    return true;
}

std::vector<std::size_t>
MandarinErhua::mergeReportingRemovals(std::vector<MandarinPinyinNormalizer::Syllable>& syllables) {
    std::vector<std::size_t> removed;
    if (syllables.size() < 2) return removed;
    // Going backwards, a removal does not shift the positions still to be visited. The size check
    // above keeps this subtraction from wrapping.
    std::size_t index = syllables.size() - 1;
    while (index >= 1) {
        const auto& suffix = syllables[index];
        auto& before = syllables[index - 1];
        if (suffix.isErhuaSuffix && suffix.base == "er" && !before.base.empty() && before.base != "er") {
            before.erhua = true;
            syllables.erase(syllables.begin() + static_cast<long>(index));
            removed.push_back(index);
            // The syllable that took the suffix is not "er" and needs no visit of its own, so the
            // step is two: from 4 to 2. From 2 or 1 no pair would be left, and from 1 the unsigned
            // index would wrap.
            if (index < 3) break;
            index -= 2;
        } else {
            --index;
        }
    }
    return removed;
}

void MandarinErhua::merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables, std::vector<bool>& slashes) {
    for (std::size_t index : mergeReportingRemovals(syllables)) {
        // The flag moves on before it is erased: {true, true, false} with index 1 removed becomes
        // {true, true}. Indices come highest first, so each one still fits the shortened list. A
        // flag on a final 儿 has no successor and is lost.
        if (slashes[index] && index + 1 < slashes.size()) slashes[index + 1] = true;
        slashes.erase(slashes.begin() + static_cast<long>(index));
    }
}

void MandarinErhua::merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables) {
    mergeReportingRemovals(syllables);
}

} // namespace korvane
