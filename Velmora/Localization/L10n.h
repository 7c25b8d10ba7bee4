#pragma once

#include "Velmora/Localization/InterfaceLanguage.h"
#include "platform/foundation/StringFormat.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

using FormatArgument = platform::foundation::FormatArgument;

// The application's user-visible texts, looked up by dotted key in the
// tables "<code>.lproj/Localizable.strings" of the resource folder.
struct L10n {
    // The text of `key` in `language` (else English, else the key itself),
    // with `arguments` filled into its placeholders by the typed formatter,
    // numbers written as the language writes them. Safe from any thread.
    static std::string string(std::string_view key, InterfaceLanguage language,
                              const std::vector<FormatArgument>& arguments = {});

    // The text of `key` for a count: its table holds an ICU plural pattern
    // ("one{%1$lld entry} other{%1$lld entries}") whose message the
    // language's plural rules choose for `count`; `count` is its first
    // argument, `arguments` follow it.
    static std::string plural(std::string_view key, InterfaceLanguage language, std::int64_t count,
                              const std::vector<FormatArgument>& arguments = {});

    // A file or download size as `language` writes it ("2.5 MB", "2,5 Mo").
    static std::string fileByteCount(std::int64_t bytes, InterfaceLanguage language);

    // Starts over with an empty cache that reads its tables from `folder`
    // instead of the installed resources (tests keep their own tables).
    static void useResourceFolder(const std::filesystem::path& folder);
};

} // namespace velmora
