/*
 * Converts between pinyin syllables and bopomofo text using fixed tables. Encoding brings a
 * syllable to a canonical final, splits off the initial, undoes pinyin's shortened spellings and
 * writes one symbol for each part, followed by an optional R and the tone digit. Decoding takes
 * the tone digit off first, then matches the initial and the remaining final, and restores the
 * usual pinyin spelling. The two directions use different final tables: encoding writes iang as 阳,
 * while decoding expects ㄧㄤ, so they do not undo each other for such finals.
 */
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinBopomofoMap.h"

#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinPolyphoneCatalog.h"

#include "platform/unicode/UnicodeText.h"

namespace korvane {

namespace {

using BopomofoTable = std::map<std::string, std::string, std::less<>>;

// If two keys shared a value, only the first in key order would be kept. The tables inverted here
// have distinct values, so no entry is lost.
BopomofoTable inverted(const BopomofoTable& table) {
    BopomofoTable result;
    for (const auto& [key, value] : table) result.emplace(value, key);
    return result;
}

} // namespace

// The order matters because the first matching prefix is taken. If z came before zh, zhang would
// split into z and hang, and hang is not a known final.
const std::vector<std::string>& MandarinBopomofoMap::initials() {
    static const std::vector<std::string> list = {"zh", "ch", "sh", "b", "p", "m", "f", "d", "t", "n", "l",
                                                  "g",  "k",  "h",  "j", "q", "x", "r", "z", "c", "s"};
    return list;
}

const BopomofoTable& MandarinBopomofoMap::initialMap() {
    static const BopomofoTable table = {{"b", "ㄅ"}, {"p", "ㄆ"}, {"m", "ㄇ"},  {"f", "ㄈ"},  {"d", "ㄉ"},  {"t", "ㄊ"},
                                {"n", "ㄋ"}, {"l", "ㄌ"}, {"g", "ㄍ"},  {"k", "ㄎ"},  {"h", "ㄏ"},  {"j", "ㄐ"},
                                {"q", "ㄑ"}, {"x", "ㄒ"}, {"zh", "ㄓ"}, {"ch", "ㄔ"}, {"sh", "ㄕ"}, {"r", "ㄖ"},
                                {"z", "ㄗ"}, {"c", "ㄘ"}, {"s", "ㄙ"}};
    return table;
}

// Each final becomes a single symbol, with Chinese characters standing for most of the compound
// ones. The keys ii and iii are not pinyin spellings; they mark the two special sounds of i chosen
// by sibilantIFix.
const BopomofoTable& MandarinBopomofoMap::finalMap() {
    static const BopomofoTable table = {
        {"a", "ㄚ"},    {"o", "ㄛ"},   {"e", "ㄜ"},   {"ie", "ㄝ"},   {"ai", "ㄞ"},   {"ei", "ㄟ"},  {"ao", "ㄠ"},
        {"ou", "ㄡ"},   {"an", "ㄢ"},  {"en", "ㄣ"},  {"ang", "ㄤ"},  {"eng", "ㄥ"},  {"er", "ㄦ"},  {"i", "ㄧ"},
        {"u", "ㄨ"},    {"v", "ㄩ"},   {"ii", "ㄭ"},  {"iii", "十"},  {"ve", "月"},   {"ia", "压"},  {"ian", "言"},
        {"iang", "阳"}, {"iao", "要"}, {"in", "阴"},  {"ing", "应"},  {"iong", "用"}, {"iou", "又"}, {"ong", "中"},
        {"ua", "穵"},   {"uai", "外"}, {"uan", "万"}, {"uang", "王"}, {"uei", "为"},  {"uen", "文"}, {"ueng", "瓮"},
        {"uo", "我"},   {"van", "元"}, {"vn", "云"},
    };
    return table;
}

const BopomofoTable& MandarinBopomofoMap::bopomofoInitialMap() {
    static const BopomofoTable table = inverted(initialMap());
    return table;
}

// Keys are complete finals of one or two symbols, so a final is matched as a whole and not symbol
// by symbol.
const BopomofoTable& MandarinBopomofoMap::bopomofoFinalMap() {
    static const BopomofoTable table = {
        {"ㄚ", "a"},     {"ㄛ", "o"},      {"ㄜ", "e"},     {"ㄞ", "ai"},    {"ㄟ", "ei"},     {"ㄠ", "ao"},
        {"ㄡ", "ou"},    {"ㄢ", "an"},     {"ㄣ", "en"},    {"ㄤ", "ang"},   {"ㄥ", "eng"},    {"ㄦ", "er"},
        {"ㄧ", "i"},     {"ㄧㄚ", "ia"},   {"ㄧㄝ", "ie"},  {"ㄧㄠ", "iao"}, {"ㄧㄡ", "iou"},  {"ㄧㄢ", "ian"},
        {"ㄧㄣ", "in"},  {"ㄧㄤ", "iang"}, {"ㄧㄥ", "ing"}, {"ㄨ", "u"},     {"ㄨㄚ", "ua"},   {"ㄨㄛ", "uo"},
        {"ㄨㄞ", "uai"}, {"ㄨㄟ", "uei"},  {"ㄨㄢ", "uan"}, {"ㄨㄣ", "uen"}, {"ㄨㄤ", "uang"}, {"ㄨㄥ", "ueng"},
        {"ㄩ", "v"},     {"ㄩㄝ", "ve"},   {"ㄩㄢ", "van"}, {"ㄩㄣ", "vn"},  {"ㄩㄥ", "iong"},
    };
    return table;
}

// How a final is spelled when no initial precedes it. Finals that keep their spelling, such as a
// or ou, are not listed.
const BopomofoTable& MandarinBopomofoMap::standaloneFinalSpelling() {
    static const BopomofoTable table = {
        {"i", "yi"},      {"ia", "ya"},     {"ie", "ye"},    {"iao", "yao"},   {"iou", "you"}, {"ian", "yan"},
        {"in", "yin"},    {"iang", "yang"}, {"ing", "ying"}, {"iong", "yong"}, {"u", "wu"},    {"ua", "wa"},
        {"uo", "wo"},     {"uai", "wai"},   {"uei", "wei"},  {"uan", "wan"},   {"uen", "wen"}, {"uang", "wang"},
        {"ueng", "weng"}, {"v", "yu"},      {"ve", "yue"},   {"van", "yuan"},  {"vn", "yun"},
    };
    return table;
}

const BopomofoTable& MandarinBopomofoMap::canonicalFinalForStandalone() {
    static const BopomofoTable table = inverted(standaloneFinalSpelling());
    return table;
}

const std::set<std::string, std::less<>>& MandarinBopomofoMap::allowedPunctuation() {
    static const std::set<std::string, std::less<>> set = {";", ":",  ",", ".", "!", "?", "/", "—",
                                                           "…", "\"", "(", ")", "“", "”", " "};
    return set;
}

// The same letter i gets a different symbol depending on the initial: si uses ii, shi uses iii,
// and xi keeps the plain i.
std::string MandarinBopomofoMap::sibilantIFix(const std::string& initial, const std::string& final) {
    if (final != "i") return final;
    if (initial == "z" || initial == "c" || initial == "s") return "ii";
    if (initial == "zh" || initial == "ch" || initial == "sh" || initial == "r") return "iii";
    return final;
}

// For example, xue with tone 2 splits into x and ue, the final becomes ve, and the result is ㄒ月2.
// An empty syllable or an unknown final gives no value.
std::optional<std::string> MandarinBopomofoMap::encode(std::string_view syllable, int tone, bool erhua) {
    if (syllable.empty()) return std::nullopt;
    std::string whole(syllable);
    // Syllables spelled with y or w are turned back into bare finals here, since neither letter is
    // in the list of initials: yuan becomes van and matches no initial below.
    if (auto canonical = canonicalFinalForStandalone().find(whole); canonical != canonicalFinalForStandalone().end())
        whole = canonical->second;

    std::string initial;
    std::string final = whole;
    for (const std::string& candidate : initials()) {
        if (whole.starts_with(candidate)) {
            initial = candidate;
            final = whole.substr(candidate.size());
            break;
        }
    }
    final = sibilantIFix(initial, final);
    // After j, q and x a written u stands for v. This has to come before un is expanded: jun must
    // become vn, whereas expanding first would give ven, which has no symbol.
    if ((initial == "j" || initial == "q" || initial == "x") && final.starts_with("u")) final = "v" + final.substr(1);
    // Pinyin shortens these finals after an initial, and the table holds only the full forms: gui
    // needs uei and liu needs iou.
    if (!initial.empty()) {
        if (final == "ui")
            final = "uei";
        else if (final == "un")
            final = "uen";
        else if (final == "iu")
            final = "iou";
    }
    // After an initial, a final e merges with the suffix into er, so ge becomes ㄍㄦ. Other
    // syllables keep their final and get an R before the tone, as in ㄏ穵R1 for hua with tone 1.
    bool rhoticSuffix = false;
    if (erhua) {
        if (!initial.empty() && final == "e")
            final = "er";
        else
            rhoticSuffix = true;
    }

    std::string text;
    if (!initial.empty()) {
        auto symbol = initialMap().find(initial);
        if (symbol == initialMap().end()) return std::nullopt;
        text += symbol->second;
    }
    // The final may be empty, in which case a bare initial such as m is encoded by its symbol
    // alone.
    if (!final.empty()) {
        auto symbol = finalMap().find(final);
        if (symbol == finalMap().end()) return std::nullopt;
        text += symbol->second;
    }
    if (rhoticSuffix) text += "R";
    // A tone outside 1 to 5 is left out, but the syllable is still encoded.
    if (tone >= 1 && tone <= 5) text += std::to_string(tone);
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<MandarinPinyinNormalizer::Syllable> MandarinBopomofoMap::decode(std::string_view bopomofo) {
    if (bopomofo.empty()) return std::nullopt;
    std::string withDigit = MandarinPolyphoneCatalog::toneDigitForm(bopomofo);
    // The tone must be the last character, as a digit from 1 to 5; anything else is rejected.
    char last = withDigit.back();
    if (last < '1' || last > '5') return std::nullopt;
    int tone = last - '0';
    std::string rest = withDigit.substr(0, withDigit.size() - 1);
    if (rest.empty()) return std::nullopt;

    std::string initial;
    std::string finalPart = rest;
    // A bopomofo symbol takes several bytes, so the first whole character is compared, not the
    // first byte. If it is not an initial, the entire rest is treated as the final.
    std::string first(platform::unicode::firstGraphemeCluster(rest));
    if (auto found = bopomofoInitialMap().find(first); found != bopomofoInitialMap().end()) {
        initial = found->second;
        finalPart = rest.substr(first.size());
    }

    std::string final;
    if (!finalPart.empty()) {
        auto found = bopomofoFinalMap().find(finalPart);
        if (found == bopomofoFinalMap().end()) return std::nullopt;
        final = found->second;
    } else {
        // These initials can stand without a written final, and pinyin then adds i: ㄓ becomes zhi.
        // Any other lone initial, such as ㄅ, is rejected.
        static const std::set<std::string, std::less<>> apical = {"zh", "ch", "sh", "r", "z", "c", "s"};
        if (!apical.contains(initial)) return std::nullopt;
        final = "i";
    }

    // Restores the short spellings used after an initial: ㄉㄨㄥ gives d and ueng and becomes dong,
    // and ㄌㄧㄡ becomes liu.
    if (!initial.empty()) {
        if (final == "ueng")
            final = "ong";
        else if (final == "iou")
            final = "iu";
        else if (final == "uei")
            final = "ui";
        else if (final == "uen")
            final = "un";
        // Only these three initials write v as u, so ㄐㄩㄢ becomes juan, while ㄋㄩ stays nv.
        if ((initial == "j" || initial == "q" || initial == "x") && final.starts_with("v"))
            final = "u" + final.substr(1);
    } else if (auto spelling = standaloneFinalSpelling().find(final); spelling != standaloneFinalSpelling().end()) {
        // Without an initial the y or w spelling is used, so ㄧㄤ becomes yang.
        final = spelling->second;
    }
    return MandarinPinyinNormalizer::Syllable{initial + final, tone, false, false};
}

} // namespace korvane
