#pragma once

#include "Velmora/Domain/TranscriptionLanguageDecision.h"
#include "Velmora/Domain/TranscriptionResult.h"
#include "Velmora/LanguageWorker/AutomaticLanguageIdentificationService.h"
#include "Velmora/Transcription/ParakeetTranscribing.h"
#include "Velmora/Transcription/TranscriptionServing.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace velmora {

// The application's one entry for turning a recording (or one language
// segment of it) into text. From the locale alone it picks automatic
// language identification, the platform recognizer first with Parakeet as
// fallback, the platform recognizer alone, or Parakeet first with the
// platform recognizer as fallback, and reports which engine answered and
// why a fallback was used. It keeps no state between requests.
class ReliableTranscriptionRouter final : public TranscriptionServing {
public:
    // Without a fallback locale the system's is used. The preferred set is
    // stored as locale keys ("de_AT" -> "de-at").
    ReliableTranscriptionRouter(std::shared_ptr<ParakeetTranscribing> primary,
                                std::shared_ptr<TranscriptionServing> fallback,
                                std::shared_ptr<AutomaticLanguageIdentifying> languageIdentifier,
                                std::optional<std::string> automaticFallbackLocaleIdentifier,
                                const std::set<std::string>& applePreferredLocaleIdentifiers);

    // Errors of the chosen path reach the caller unchanged: CancellationError,
    // TranscriptionError (notably emptyResult), ParakeetTranscriptionError
    // for unusable or changed audio, CombinedTranscriptionError when both
    // engines failed.
    TranscriptionResult transcribeWithProvenance(const std::filesystem::path& audioURL,
                                                 const std::string& localeIdentifier,
                                                 const std::vector<std::string>& vocabulary,
                                                 std::stop_token stop = {}) const;

    // The engine tried first for the languages Parakeet serves.
    const std::shared_ptr<ParakeetTranscribing>& primary() const { return primary_; }

    // The raw transcript of transcribeWithProvenance.
    std::string transcribe(const std::filesystem::path& audioURL, const std::string& localeIdentifier,
                           const std::vector<std::string>& vocabulary, std::stop_token stop = {}) override;

    // The first of the user's preferred languages that is neither empty nor
    // the automatic pseudo-locale; "en-US" when there is none.
    static std::string systemAutomaticFallbackLocaleIdentifier();
    static std::string systemAutomaticFallbackLocaleIdentifier(const std::vector<std::string>& preferredLanguages);

    // The language code of an identifier: its first non-empty piece, lower
    // case, two or three letters a to z; otherwise none.
    static std::optional<std::string> languageCode(const std::string& identifier);
    // "_" becomes "-", then lower case.
    static std::string localeKey(const std::string& identifier);

    const std::string& automaticFallbackLocaleIdentifier() const { return automaticFallbackLocaleIdentifier_; }
    const std::set<std::string>& applePreferredLocaleIdentifiers() const { return applePreferredLocaleIdentifiers_; }

private:
    TranscriptionResult transcribeWithParakeet(const std::filesystem::path& audioURL,
                                               const std::string& localeIdentifier,
                                               const std::vector<std::string>& vocabulary,
                                               const std::optional<TranscriptionLanguageDecision>& decision,
                                               std::stop_token stop) const;
    TranscriptionResult transcribePreferringApple(const std::filesystem::path& audioURL,
                                                  const std::string& localeIdentifier,
                                                  const std::vector<std::string>& vocabulary,
                                                  const std::optional<TranscriptionLanguageDecision>& decision,
                                                  std::stop_token stop) const;
    TranscriptionResult transcribeWithPlatformAlone(const std::filesystem::path& audioURL,
                                                    const std::string& localeIdentifier,
                                                    const std::vector<std::string>& vocabulary,
                                                    const std::optional<TranscriptionLanguageDecision>& decision,
                                                    std::stop_token stop) const;
    TranscriptionResult transcribeAutomatically(const std::filesystem::path& audioURL,
                                                const std::vector<std::string>& vocabulary, std::stop_token stop) const;
    TranscriptionResult transcribeAutomaticFallbackLocale(const std::filesystem::path& audioURL,
                                                          const std::vector<std::string>& vocabulary,
                                                          const TranscriptionLanguageDecision& decision,
                                                          std::stop_token stop) const;
    std::optional<std::string> preferredRegionalAppleLocaleIdentifier(const std::string& resolved) const;
    bool isApplePreferred(const std::string& identifier) const;
    static bool isEmptyRecognitionResult(const std::exception_ptr& error);

    std::shared_ptr<ParakeetTranscribing> primary_;
    std::shared_ptr<TranscriptionServing> fallback_;
    std::shared_ptr<AutomaticLanguageIdentifying> languageIdentifier_;
    std::string automaticFallbackLocaleIdentifier_;
    std::set<std::string> applePreferredLocaleIdentifiers_;
};

} // namespace velmora
