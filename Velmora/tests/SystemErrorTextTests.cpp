/*
 * Checks the wording of errno values in each interface language. A small table pins exact English
 * and German texts, then a wider sweep over the languages looks for leaked system texts, raw
 * lookup keys, unfilled placeholders and duplicate wordings. Both parts read the built resources,
 * so the resource folder is set before the first lookup.
 */
#include "Velmora/Localization/L10n.h"
#include "Velmora/Localization/SystemErrorText.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace velmora {
namespace {

// The system's own texts are English whatever the interface says; every
// interface language words the common errors itself, and any other as a
// numbered system error, never as the system's text.
TEST(SystemErrorText, NamesCommonErrorsInTheUsersWordsAndOthersByNumber) {
    L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER);
    struct Case {
        int code;
        const char* english;
        const char* german;
    };
    // EACCES and EPERM share one wording on purpose of the table, while EPIPE has none of its own
    // and shows the numbered form, 32 being its Linux value.
    const Case cases[] = {
        {ENOSPC, "there is no space left on the disk", "auf dem Datenträger ist kein Platz mehr frei"},
        {EACCES, "access was denied", "der Zugriff wurde verweigert"},
        {EPERM, "access was denied", "der Zugriff wurde verweigert"},
        {ELOOP, "a link leads in a circle or too deep", "ein Link führt im Kreis oder zu tief"},
        {EINVAL, "a value was not valid", "ein Wert war ungültig"},
        {EFBIG, "a file is too large", "eine Datei ist zu groß"},
        {EROFS, "the disk is read-only", "der Datenträger ist schreibgeschützt"},
        {EPIPE, "system error 32", "Systemfehler 32"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SystemErrorText::localizedDescription(c.code, InterfaceLanguage::english), c.english) << c.code;
        EXPECT_EQ(SystemErrorText::localizedDescription(c.code, InterfaceLanguage::german), c.german) << c.code;
    }

    // EPERM is left out because it reads like EACCES and would break the count of distinct texts
    // below. EPIPE stays in, as its numbered text is distinct too.
    const int common[] = {ENOSPC,  EDQUOT, EACCES, EROFS,  ENOENT,       ELOOP,  EINVAL, EFBIG, EIO,
                          ENOTDIR, EISDIR, EEXIST, EMFILE, ENAMETOOLONG, ENOMEM, EBUSY,  EPIPE};
    for (InterfaceLanguage language : allInterfaceLanguages) {
        if (language == InterfaceLanguage::system) continue;
        std::set<std::string> texts;
        for (const int code : common) {
            const std::string text = SystemErrorText::localizedDescription(code, language);
            EXPECT_NE(text, std::strerror(code)) << rawValue(language) << " " << code;
            EXPECT_EQ(text.find("system.error."), std::string::npos) << rawValue(language) << " " << code;
            // A percent sign left in the text would mean the error number was never filled into
            // its placeholder.
            EXPECT_EQ(text.find('%'), std::string::npos) << rawValue(language) << " " << code;
            texts.insert(text);
        }
        EXPECT_EQ(texts.size(), std::size(common)) << rawValue(language) << ": two errors read alike";
    }
}

} // namespace
} // namespace velmora
