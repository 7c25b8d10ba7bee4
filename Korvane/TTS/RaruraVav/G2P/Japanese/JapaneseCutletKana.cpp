// The kana half of JapaneseCutlet: the tables and the conversion of one word.
#include "Korvane/TTS/RaruraVav/G2P/Japanese/JapaneseCutlet.h"

#include "platform/unicode/UnicodeText.h"

#include <optional>

namespace korvane {
namespace {

using Table = std::unordered_map<std::string, std::string>;

// Keys are one or two kana or a single symbol. Two-kana keys serve singleMapping, which looks up
// neighbouring characters joined together.
Table buildKanaTable() {
    Table table;
    const auto add = [&](std::string_view pairs) {
        // Whitespace-separated key value pairs.
        std::vector<std::string> items;
        for (auto piece : platform::unicode::splitAtWhitespacesAndNewlines(pairs)) items.emplace_back(piece);
        // A repeated key takes its last value, and a key left without a partner at the end is
        // ignored.
        for (std::size_t i = 0; i + 1 < items.size(); i += 2) table[items[i]] = items[i + 1];
    };
    add("ぁ a あ a ぃ i い i ぅ ɯ う ɯ ぇ e え e ぉ o お o "
        "か ka が ɡa き kʲi ぎ ɡʲi く kɯ ぐ ɡɯ け ke げ ɡe こ ko ご ɡo "
        "さ sa ざ ʣa し ɕi じ ʥi す sɨ ず zɨ せ se ぜ ʣe そ so ぞ ʣo "
        "た ta だ da ち ʨi ぢ ʥi つ ʦɨ づ zɨ て te で de と to ど do "
        "な na に ɲi ぬ nɯ ね ne の no "
        "は ha ば ba ぱ pa ひ çi び bʲi ぴ pʲi ふ ɸɯ ぶ bɯ ぷ pɯ へ he べ be ぺ pe ほ ho ぼ bo ぽ po "
        "ま ma み mʲi む mɯ め me も mo "
        "ゃ ja や ja ゅ jɯ ゆ jɯ ょ jo よ jo "
        "ら ɾa り ɾʲi る ɾɯ れ ɾe ろ ɾo "
        "ゎ βa わ βa ゐ i ゑ e を o ゔ vɯ ゕ ka ゖ ke ヷ va ヸ vʲi ヹ ve ヺ vo");
    add("いぇ je うぃ βi うぇ βe うぉ βo きぇ kʲe きゃ kʲa きゅ kʲɨ きょ kʲo ぎゃ ɡʲa ぎゅ ɡʲɨ ぎょ ɡʲo "
        "くぁ kᵝa くぃ kᵝi くぇ kᵝe くぉ kᵝo ぐぁ ɡᵝa ぐぃ ɡᵝi ぐぇ ɡᵝe ぐぉ ɡᵝo "
        "しぇ ɕe しゃ ɕa しゅ ɕɨ しょ ɕo じぇ ʥe じゃ ʥa じゅ ʥɨ じょ ʥo "
        "ちぇ ʨe ちゃ ʨa ちゅ ʨɨ ちょ ʨo ぢゃ ʥa ぢゅ ʥɨ ぢょ ʥo "
        "つぁ ʦa つぃ ʦʲi つぇ ʦe つぉ ʦo てぃ tʲi てゅ tʲɨ でぃ dʲi でゅ dʲɨ とぅ tɯ どぅ dɯ "
        "にぇ ɲe にゃ ɲa にゅ ɲɨ にょ ɲo ひぇ çe ひゃ ça ひゅ çɨ ひょ ço "
        "びゃ bʲa びゅ bʲɨ びょ bʲo ぴゃ pʲa ぴゅ pʲɨ ぴょ pʲo "
        "ふぁ ɸa ふぃ ɸʲi ふぇ ɸe ふぉ ɸo ふゅ ɸʲɨ ふょ ɸʲo みゃ mʲa みゅ mʲɨ みょ mʲo "
        "りゃ ɾʲa りゅ ɾʲɨ りょ ɾʲo ゔぁ va ゔぃ vʲi ゔぇ ve ゔぉ vo ゔゅ bʲɨ ゔょ bʲo");
    add("。 . 、 , ？ ? ！ ! 「 “ 」 ” 『 “ 』 ” ： : ； ; （ ( ） ) 《 ( 》 ) 【 [ 】 ] ， , ～ — 〜 — — — « “ » ”");
    // These values are a blank or empty, which a list split at whitespace cannot express.
    table["・"] = " ";
    // An empty value still counts as found, so a charType 3 word drops a lone sound mark instead
    // of copying it to the output.
    table["\u309A"] = "";
    table["\u3099"] = "";
    return table;
}

bool isSutegana(std::string_view c) {
    return c == "ゃ" || c == "ゅ" || c == "ょ" || c == "ぁ" || c == "ぃ" || c == "ぅ" || c == "ぇ" || c == "ぉ";
}

// Null means no entry, which differs from an entry with an empty value. The pointer stays valid
// because the table is static and not changed after it is built.
const std::string* lookup(const std::string& key) {
    const auto& table = JapaneseCutlet::kanaTable();
    const auto found = table.find(key);
    return found == table.end() ? nullptr : &found->second;
}

std::string valueOrEmpty(const std::string& key) {
    const std::string* value = lookup(key);
    return value ? *value : std::string();
}

// The strings are parallel, so か at index 0 gives が. Kana without a voiced partner in the list,
// including ones already voiced, give nullopt.
std::optional<std::string> addDakuten(std::string_view kana) {
    static const std::u32string plain = U"かきくけこさしすせそたちつてとはひふへほ";
    static const std::u32string voiced = U"がぎぐげござじずぜぞだぢづでどばびぶべぼ";
    const auto scalars = platform::unicode::unicodeScalars(kana);
    if (scalars.size() != 1) return std::nullopt;
    const auto at = plain.find(scalars[0]);
    if (at == std::u32string::npos) return std::nullopt;
    return platform::unicode::fromScalars(std::u32string(1, voiced[at]));
}

// Drops the last scalar (the table values are short ASCII/IPA texts; the
// last user-perceived character is the vowel).
std::string withoutLastCharacter(const std::string& text) {
    const auto last = platform::unicode::lastGraphemeCluster(text);
    return text.substr(0, text.size() - last.size());
}

// Gives the phonemes that one kana adds, judged with its neighbours; null means the word ends
// there. The rules are tried in order. A digraph is spoken at its second kana: in きゃ the き returns
// nothing because きゃ has an entry, and ゃ then returns "kʲa".
std::string singleMapping(const std::string* previous, const std::string& current, const std::string* next) {
    if (current == "ゝ" || current == "ヽ") return previous ? *previous : std::string();
    if (current == "ゞ") {
        if (!previous) return {};
        // After か this gives が and so "ɡa"; with no voiced form the mark is silent.
        const auto voiced = addDakuten(*previous);
        return voiced ? valueOrEmpty(*voiced) : std::string();
    }
    if (current == "〃" || current == "々") return {};
    if (previous) {
        if (const std::string* digraph = lookup(*previous + current)) return *digraph;
    }
    if (next) {
        if (lookup(current + *next)) return {};
        if (isSutegana(*next)) {
            if (current == "っ") return {};
            const std::string* own = lookup(current);
            // For a small kana without a digraph entry, the first kana gives up its vowel and
            // speaks for both: ふゃ is "ɸɯ" without "ɯ" plus "ja", so "ɸja".
            return (own ? withoutLastCharacter(*own) : std::string()) + valueOrEmpty(*next);
        }
    }
    // No digraph matched, so the kana before it has already voiced this one in the branch above;
    // at the start of a word it is silent.
    if (isSutegana(current)) return {};
    if (current == "ー") return "ː";
    if (current == "っ") return "ʔ";
    // ん takes the place of articulation of the sound that follows: さんぽ gives "sampo" because ぽ
    // starts with p, while さんさ falls through to "saɴsa".
    if (current == "ん") {
        const std::string* following = next ? lookup(*next) : nullptr;
        // The empty check also protects front() below, which needs at least one scalar.
        if (!following || following->empty()) return "ɴ";
        const auto scalars = platform::unicode::unicodeScalars(*following);
        const char32_t h = scalars.front();
        if (h == U'm' || h == U'p' || h == U'b') return "m";
        if (h == U'k' || h == U'ɡ') return "ŋ";
        if (h == U'ɲ' || h == U'ʨ' || h == U'ʥ') return "ɲ";
        if (h == U'n' || h == U't' || h == U'd' || h == U'ɾ' || h == U'z') return "n";
        return "ɴ";
    }
    return valueOrEmpty(current);
}

// An empty text counts as ASCII, so a word with an empty surface gives an empty result.
bool isAscii(std::string_view text) {
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and pass
    // the test.
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

} // namespace

const std::unordered_map<std::string, std::string>& JapaneseCutlet::kanaTable() {
    static const Table table = buildKanaTable();
    return table;
}

std::string JapaneseCutlet::romajiWord(const Word& word) {
    // This comes before the charType tests, so Latin text and ASCII punctuation pass through
    // whatever their type; romajiTokens relies on that to recognise marks such as "(" and ".".
    if (isAscii(word.surface)) return word.surface;
    if (word.charType == 3) {
        std::string out;
        for (const auto& character : platform::unicode::graphemeClusters(word.surface)) {
            const std::string* value = lookup(character);
            // Symbols missing from the table are kept as they are.
            out += value ? *value : character;
        }
        return out;
    }
    if (word.charType != 6) return {};
    const auto characters = platform::unicode::graphemeClusters(word.hira);
    std::string out;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        // Neighbours stop at the word's edges, so a final ん becomes "ɴ" whatever word comes next.
        const std::string* previous = i > 0 ? &characters[i - 1] : nullptr;
        const std::string* next = i + 1 < characters.size() ? &characters[i + 1] : nullptr;
        out += singleMapping(previous, characters[i], next);
    }
    return out;
}

} // namespace korvane
