#pragma once

#include "Velmora/Languages/AppLanguage.h"
#include "Velmora/Languages/AppLanguageSection.h"
#include "Velmora/Languages/AppleLanguageLoadOutcome.h"
#include "Velmora/Languages/AppleLocaleDiscovery.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/TaskThreads.h"
#include "platform/foundation/Locale.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The languages the user can dictate in: every locale the platform's speech
// services transcribe, plus a bare-code entry for each Parakeet language no
// platform locale covers.
struct AppleLanguageCatalog {
    // The controller's deadline for a load, in seconds.
    static constexpr double defaultLoadDeadline = 8.0;

    // The sorted catalog. Never fails.
    static std::vector<AppLanguage> load(const platform::foundation::Locale& displayLocale,
                                         AppleLocaleDiscovery& discovery = AppleLocaleDiscovery::shared());
    // The catalog, or `timedOut` when it is not ready within `deadline`
    // seconds; a late catalog is built (on one of `threads`) and dropped,
    // and the discovery it started still serves the next load.
    static AppleLanguageLoadOutcome
    load(const platform::foundation::Locale& displayLocale, double deadline, platform::dispatch::TaskThreads& threads,
         AppleLocaleDiscovery& discovery = AppleLocaleDiscovery::shared(),
         std::shared_ptr<platform::dispatch::Clock> clock = platform::dispatch::Clock::system());

    // Runs `operation` as a job of `threads` and answers whichever comes
    // first: its languages, or the deadline. The operation is never
    // cancelled: one that is late runs on until its owner of `threads`
    // waits for it. One that ends with an exception counts as timed out.
    static AppleLanguageLoadOutcome
    firstResult(double deadline, std::function<std::vector<AppLanguage>()> operation,
                platform::dispatch::TaskThreads& threads,
                std::shared_ptr<platform::dispatch::Clock> clock = platform::dispatch::Clock::system());

    // One record per locale of either list, plus the uncovered Parakeet
    // languages, sorted by display name and then by identifier.
    static std::vector<AppLanguage> makeLanguages(const std::vector<platform::foundation::Locale>& speechLocales,
                                                  const std::vector<platform::foundation::Locale>& dictationLocales,
                                                  const platform::foundation::Locale& displayLocale);

    // Ascending by display name as people order lists, then by identifier.
    static void sort(std::vector<AppLanguage>& languages);

    // "preferred" (the user's system languages) and "languages" (the rest),
    // each only when it has records; records nothing can transcribe are
    // left out.
    static std::vector<AppLanguageSection> makeSections(const std::vector<AppLanguage>& languages,
                                                        const std::vector<std::string>& preferredIdentifiers);

    // The identifiers of the records that stand for the user's preferred
    // languages: an exact match, else the first record of the language.
    static std::set<std::string> suggestedLanguageIDs(const std::vector<AppLanguage>& languages,
                                                      const std::vector<std::string>& preferredIdentifiers);

    // The record to select for a remembered identifier: that record, else
    // one of its language, else one of the preferred languages, else
    // "en-US", else the first; nothing for an empty catalog.
    static std::optional<std::string> resolvedSelection(const std::optional<std::string>& persistedIdentifier,
                                                        const std::vector<AppLanguage>& languages,
                                                        const std::vector<std::string>& preferredIdentifiers);
};

} // namespace velmora
