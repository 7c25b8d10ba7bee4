/*
 * Turns keys, counts and byte sizes into text for a language. Each call first resolves the
 * language to a code, so `system` follows the preferred languages as they are at that moment;
 * templates come from one process-wide cache, and the formatter then fills them in with the locale
 * of that same code.
 */
#include "Velmora/Localization/L10n.h"

#include "Velmora/Localization/ApplicationResources.h"
#include "Velmora/Localization/TemplateCache.h"
#include "platform/foundation/ByteCountFormatter.h"
#include "platform/foundation/Locale.h"

#include <memory>
#include <mutex>

namespace velmora {

namespace {

std::mutex sharedCacheLock;
std::shared_ptr<TemplateCache> sharedCacheInstance;

// Hands out shared ownership, so a caller still reading from a cache keeps it alive when
// `useResourceFolder` replaces it. The resource folder is looked up only when the cache is
// created.
std::shared_ptr<TemplateCache> sharedCache() {
    std::lock_guard guard(sharedCacheLock);
    if (!sharedCacheInstance) sharedCacheInstance = std::make_shared<TemplateCache>(ApplicationResources::folder());
    return sharedCacheInstance;
}

} // namespace

std::string L10n::string(std::string_view key, InterfaceLanguage language,
                         const std::vector<FormatArgument>& arguments) {
    const std::string code = resolvedLanguageCode(language);
    std::string text = sharedCache()->templateFor(key, code);
    // Without arguments the text skips the formatter, so a percent sign in it stays as written.
    if (arguments.empty()) return text;
    return platform::foundation::formatString(text, arguments, platform::foundation::Locale(code));
}

std::string L10n::plural(std::string_view key, InterfaceLanguage language, std::int64_t count,
                         const std::vector<FormatArgument>& arguments) {
    const std::string code = resolvedLanguageCode(language);
    const platform::foundation::Locale locale(code);
    const std::string message = locale.pluralMessage(sharedCache()->templateFor(key, code), count);
    // The count takes position 1, so the caller's first argument is "%2$…" in the table.
    std::vector<FormatArgument> all{count};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return platform::foundation::formatString(message, all, locale);
}

std::string L10n::fileByteCount(std::int64_t bytes, InterfaceLanguage language) {
    return platform::foundation::formatFileByteCount(bytes,
                                                     platform::foundation::Locale(resolvedLanguageCode(language)));
}

void L10n::useResourceFolder(const std::filesystem::path& folder) {
    auto cache = std::make_shared<TemplateCache>(folder);
    std::lock_guard guard(sharedCacheLock);
    sharedCacheInstance = std::move(cache);
}

} // namespace velmora
