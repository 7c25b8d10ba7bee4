/*
 * Turns text into symbol ids by position in one ordered list. symbols joins the pad and three
 * literals and splits them into characters, dictionary indexes those by NFC form, and encode looks
 * each character up. Both tables are built on first use and then shared.
 */
#include "Korvane/TTS/StyleTTS2/StyleTTS2TextCleaner.h"

#include "platform/unicode/UnicodeText.h"

namespace korvane {

namespace unicode = platform::unicode;

const std::string& StyleTTS2TextCleaner::punctuation() {
    static const std::string text = ";:,.!?¡¿—…\"«»“” ";
    return text;
}

const std::string& StyleTTS2TextCleaner::letters() {
    static const std::string text = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    return text;
}

const std::string& StyleTTS2TextCleaner::ipaLetters() {
    // The syllabic mark U+0329 joins the apostrophe before it into one symbol.
    static const std::string text = "ɑɐɒæɓʙβɔɕçɗɖðʤəɘɚɛɜɝɞɟʄɡɠɢʛɦɧħɥʜɨɪʝɭɬɫɮʟɱɯɰŋɳɲɴøɵɸθœɶʘɹɺɾɻʀʁɽʂʃʈʧʉʊʋⱱʌɣɤʍχʎʏʑʐʒʔʡʕ"
                                    "ʢǀǁǂǃˈˌːˑʼʴʰʱʲʷˠˤ˞↓↑→↗↘'\u0329'ᵻ";
    return text;
}

const std::vector<std::string>& StyleTTS2TextCleaner::symbols() {
    // Position is the id: the pad is 0, punctuation 1 to 16, A 17, a 43 and the first IPA symbol
    // 69. Inserting a symbol moves every id after it.
    static const std::vector<std::string> list =
        unicode::graphemeClusters(std::string(padSymbol) + punctuation() + letters() + ipaLetters());
    return list;
}

const std::map<std::string, std::int32_t, std::less<>>& StyleTTS2TextCleaner::dictionary() {
    static const std::map<std::string, std::int32_t, std::less<>> table = [] {
        std::map<std::string, std::int32_t, std::less<>> built;
        const auto& list = symbols();
        for (std::size_t index = 0; index < list.size(); ++index)
            built.insert_or_assign(unicode::normalized(list[index], unicode::NormalizationForm::nfc),
                                   static_cast<std::int32_t>(index));
        return built;
    }();
    return table;
}

int StyleTTS2TextCleaner::vocabularySize() {
    return static_cast<int>(symbols().size());
}

std::vector<std::int32_t> StyleTTS2TextCleaner::encode(std::string_view text, bool prependPad) {
    const auto& table = dictionary();
    std::vector<std::int32_t> ids;
    // Equals the pad's index in symbols; empty text then yields just this 0.
    if (prependPad) ids.push_back(0);
    for (const auto& character : unicode::graphemeClusters(text)) {
        // The lookup must normalize as the table did, or a decomposed letter would miss its key.
        const auto found = table.find(unicode::normalized(character, unicode::NormalizationForm::nfc));
        if (found != table.end()) ids.push_back(found->second);
    }
    return ids;
}

} // namespace korvane
