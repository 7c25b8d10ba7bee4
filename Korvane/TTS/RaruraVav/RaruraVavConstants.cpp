/*
 * Supplies the voice names offered for each model or language. Each list is a function-local
 * static, built on the first call, safely even when threads race, and returned by reference, so
 * callers share one copy that lasts until program exit. The Japanese, Spanish and French lists
 * repeat names from the first list, while the Mandarin one has no name in common with it.
 */
#include "Korvane/TTS/RaruraVav/RaruraVavConstants.h"

namespace korvane {

const std::vector<std::string>& RaruraVavConstants::englishVoices() {
    static const std::vector<std::string> voices = {
        "af_alloy",  "af_aoede",    "af_bella",   "af_heart",  "af_jessica",    "af_kore",   "af_nicole",
        "af_nova",   "af_river",    "af_sarah",   "af_sky",    "am_adam",       "am_echo",   "am_eric",
        "am_fenrir", "am_liam",     "am_michael", "am_onyx",   "am_puck",       "am_santa",  "bf_alice",
        "bf_emma",   "bf_isabella", "bf_lily",    "bm_daniel", "bm_fable",      "bm_george", "bm_lewis",
        "ef_dora",   "em_alex",     "em_santa",   "ff_siwis",  "hf_alpha",      "hf_beta",   "hm_omega",
        "hm_psi",    "if_sara",     "im_nicola",  "jf_alpha",  "jf_gongitsune", "jf_nezumi", "jf_tebukuro",
        "jm_kumo",   "pf_dora",     "pm_alex",    "pm_santa",  "zf_xiaobei",    "zf_xiaoni", "zf_xiaoxiao",
        "zf_xiaoyi", "zm_yunjian",  "zm_yunxi",   "zm_yunxia", "zm_yunyang"};
    return voices;
}

const std::vector<std::string>& RaruraVavConstants::mandarinVoices() {
    static const std::vector<std::string> voices = [] {
        // These three do not follow the numbered pattern and come first.
        std::vector<std::string> names = {"af_maple", "af_sol", "bf_vale"};
        // The numbers 001 to 100 each stand in exactly one of the two arrays, 55 here and 45
        // below, which makes 103 names with the three above. They are strings so that the leading
        // zeros survive.
        const char* female[] = {"001", "002", "003", "004", "005", "006", "007", "008", "017", "018", "019",
                                "021", "022", "023", "024", "026", "027", "028", "032", "036", "038", "039",
                                "040", "042", "043", "044", "046", "047", "048", "049", "051", "059", "060",
                                "067", "070", "071", "072", "073", "074", "075", "076", "077", "078", "079",
                                "083", "084", "085", "086", "087", "088", "090", "092", "093", "094", "099"};
        const char* male[] = {"009", "010", "011", "012", "013", "014", "015", "016", "020", "025", "029", "030",
                              "031", "033", "034", "035", "037", "041", "045", "050", "052", "053", "054", "055",
                              "056", "057", "058", "061", "062", "063", "064", "065", "066", "068", "069", "080",
                              "081", "082", "089", "091", "095", "096", "097", "098", "100"};
        // The explicit std::string is needed because two C strings cannot be added. "001" becomes
        // "zf_001", the default Mandarin voice. The result is grouped by prefix, not sorted by
        // number: zf_017 comes before zm_009.
        for (const char* number : female) names.push_back(std::string("zf_") + number);
        for (const char* number : male) names.push_back(std::string("zm_") + number);
        return names;
    }();
    return voices;
}

const std::vector<std::string>& RaruraVavConstants::japaneseVoices() {
    // Spelled out again instead of filtered from the first list, so a renamed or added voice must
    // be changed in both places.
    static const std::vector<std::string> voices = {"jf_alpha", "jf_gongitsune", "jf_nezumi", "jf_tebukuro", "jm_kumo"};
    return voices;
}

const std::vector<std::string>& RaruraVavConstants::spanishVoices() {
    static const std::vector<std::string> voices = {"ef_dora", "em_alex", "em_santa"};
    return voices;
}

const std::vector<std::string>& RaruraVavConstants::frenchVoices() {
    static const std::vector<std::string> voices = {"ff_siwis"};
    return voices;
}

} // namespace korvane
