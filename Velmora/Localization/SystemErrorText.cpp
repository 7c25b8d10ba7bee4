/*
 * Picks a text key for an errno value and lets `L10n` find the wording. Codes that mean the same
 * to a user share a key, as EACCES and EPERM do; a code without a key gets the general text, the
 * only one that receives the number.
 */
#include "Velmora/Localization/SystemErrorText.h"

#include "Velmora/Localization/L10n.h"

#include <cerrno>
#include <cstdint>
#include <string_view>

namespace velmora {

namespace {

// An empty result means no specific text. A key added here also needs an entry in the language
// tables, English at least, or the user sees the bare key.
std::string_view keyOf(int code) {
    switch (code) {
    case ENOSPC:
        return "system.error.no_space";
    case EDQUOT:
        return "system.error.quota";
    case EACCES:
    case EPERM:
        return "system.error.permission";
    case EROFS:
        return "system.error.read_only";
    case ENOENT:
        return "system.error.not_found";
    case ELOOP:
        return "system.error.link_loop";
    case EINVAL:
        return "system.error.invalid";
    case EFBIG:
        return "system.error.too_large";
    case EIO:
        return "system.error.io";
    case ENOTDIR:
        return "system.error.not_folder";
    case EISDIR:
        return "system.error.is_folder";
    case EEXIST:
    case ENOTEMPTY:
        return "system.error.exists";
    case EMFILE:
    case ENFILE:
        return "system.error.too_many_files";
    case ENAMETOOLONG:
        return "system.error.name_too_long";
    case ENOMEM:
        return "system.error.no_memory";
    case EBUSY:
    case ETXTBSY:
        return "system.error.busy";
    default:
        return {};
    }
}

} // namespace

std::string SystemErrorText::localizedDescription(int code, InterfaceLanguage language) {
    const std::string_view key = keyOf(code);
    if (key.empty()) return L10n::string("system.error.other", language, {std::int64_t{code}});
    return L10n::string(key, language);
}

} // namespace velmora
