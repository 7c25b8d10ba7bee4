/*
 * Turns one recording into text by running a speech analyzer while a second thread gathers what
 * its transcriber module reports. Both public entries go through run, which prepares module,
 * analyzer and audio file first and hands only the analysis itself to the gate and deadline
 * function. Analysis, stop callback and finish step share one coordinator, through which
 * cancellation reaches the analyzer. The text is the results joined in order of arrival, and a
 * transcript of nothing but blanks ends as an error.
 */
#include "Velmora/Transcription/SpeechAnalyzerRecognition.h"

#include "Velmora/Domain/TranscriptionError.h"
#include "Velmora/Transcription/AnalyzerCancellationCoordinator.h"
#include "Velmora/Transcription/HardDeadlineRace.h"
#include "Velmora/Transcription/SpeechContextualStrings.h"
#include "platform/unicode/UnicodeText.h"

#include <future>

namespace velmora {

SpeechAnalyzerRecognition::SpeechAnalyzerRecognition(std::shared_ptr<SpeechAnalyzerPlatform> platform,
                                                     platform::dispatch::TaskThreads& threads,
                                                     RecognitionDeadline withRecognitionDeadline,
                                                     double assetInstallationSeconds)
    : platform_(std::move(platform)), threads_(threads), withRecognitionDeadline_(std::move(withRecognitionDeadline)),
      assetInstallationSeconds_(assetInstallationSeconds) {}

std::string SpeechAnalyzerRecognition::validated(std::string_view transcript) {
    const auto text = platform::unicode::trimmingWhitespacesAndNewlines(transcript);
    if (text.empty()) throw TranscriptionError::emptyResult();
    return std::string(text);
}

void SpeechAnalyzerRecognition::installAsset(const std::shared_ptr<SpeechAssetInstallationRequest>& request) {
    // The lambdas hold the request by value, so an installation still running after the timeout
    // has been reported keeps it alive.
    withHardDeadline(
        threads_, assetInstallationSeconds_, TranscriptionError::assetInstallationTimedOut(),
        [request] { request->cancelProgress(); }, {},
        [request](std::stop_token stop) { request->downloadAndInstall(stop); });
}

std::shared_ptr<SpeechAnalyzer> SpeechAnalyzerRecognition::makeAnalyzer(std::shared_ptr<SpeechTranscriberModule> module,
                                                                        const std::vector<std::string>& vocabulary) {
    // Assets that are missing or still downloading are installed before the analyzer exists. When
    // there is no request, nothing needs installing and the analyzer is made at once. An
    // unsupported module throws here, before any analyzer is created.
    switch (platform_->assetStatus(*module)) {
    case SpeechAssetStatus::supported:
    case SpeechAssetStatus::downloading:
        if (auto request = platform_->assetInstallationRequest(*module)) installAsset(request);
        break;
    case SpeechAssetStatus::installed:
        break;
    default:
        throw TranscriptionError::unavailable();
    }
    auto analyzer = platform_->makeAnalyzer(std::move(module));
    // Set also when empty, so no hints of an earlier run linger.
    analyzer->setContext(speechContextualStrings(vocabulary));
    return analyzer;
}

std::string SpeechAnalyzerRecognition::runSpeechTranscriber(const std::filesystem::path& audioURL,
                                                            const std::string& locale,
                                                            const std::vector<std::string>& vocabulary,
                                                            double recognitionDeadline) {
    return run(SpeechTranscriberKind::speech, audioURL, locale, vocabulary, recognitionDeadline);
}

std::string SpeechAnalyzerRecognition::runDictationTranscriber(const std::filesystem::path& audioURL,
                                                               const std::string& locale,
                                                               const std::vector<std::string>& vocabulary,
                                                               double recognitionDeadline) {
    return run(SpeechTranscriberKind::dictation, audioURL, locale, vocabulary, recognitionDeadline);
}

std::string SpeechAnalyzerRecognition::run(SpeechTranscriberKind kind, const std::filesystem::path& audioURL,
                                           const std::string& locale, const std::vector<std::string>& vocabulary,
                                           double recognitionDeadline) {
    // Everything before the gate: concurrent calls may each install assets
    // and open their files; only one of them passes the gate.
    auto module = platform_->makeTranscriber(kind, locale);
    // The module is passed as a copy because the collector below reads results from the same
    // object the analyzer feeds. Time spent installing assets here does not count towards
    // recognitionDeadline.
    auto analyzer = makeAnalyzer(module, vocabulary);
    // Held as shared rather than unique, since the lambda that captures it becomes a
    // std::function, which must be copyable.
    std::shared_ptr<SpeechAnalyzerAudioFile> file = platform_->openAudioFile(audioURL);
    auto coordinator = std::make_shared<AnalyzerCancellationCoordinator>(analyzer);

    auto analysis = [kind, module, analyzer, file, coordinator](std::stop_token stop) -> std::string {
        // If stop was requested before this line, the callback runs right here in the constructor.
        // Its destructor waits for a callback running on another thread.
        std::stop_callback onCancel(stop, [coordinator] { coordinator->cancelUnlessFinished(); });
        // The collector has a stop source of its own, so a cancelled recognition does not reach it
        // directly. It ends when the module's sequence ends or when the catch block below asks it
        // to.
        std::stop_source collectionStop;
        // A thread of its own is forced because results have to be read while analyzeSequence
        // works through the file; a deferred task would start only at get().
        auto collection = std::async(std::launch::async, [kind, module, token = collectionStop.get_token()] {
            std::string transcript;
            while (auto result = module->nextResult(token)) {
                // Pieces are appended without a separator. A provisional "Gu" followed by a final
                // "Guten Tag" gives "Guten Tag" for speech, but "GuGuten Tag" for dictation.
                if (kind == SpeechTranscriberKind::dictation || result->isFinal) transcript += result->text;
            }
            return transcript;
        });
        try {
            const auto lastSampleTime = analyzer->analyzeSequence(*file);
            // Either branch finishes the analyzer, which ends the module's results; without that,
            // collection.get() would wait on.
            if (lastSampleTime) {
                analyzer->finalizeAndFinish(*lastSampleTime);
            } else {
                analyzer->cancelAndFinishNow();
            }
            return validated(collection.get());
        } catch (...) {
            collectionStop.request_stop();
            // get() empties the future even when it throws, so a failure after it, such as an
            // empty transcript, must not wait again. Using wait() leaves an error of the collector
            // unread, and the first error is the one rethrown.
            if (collection.valid()) collection.wait();
            coordinator->cancelUnlessFinished();
            throw;
        }
    };
    auto endStep = [coordinator](std::stop_token stop) { coordinator->finishOperation(stop.stop_requested()); };
    return withRecognitionDeadline_(recognitionDeadline, endStep, analysis);
}

} // namespace velmora
