/*
 * Serves one transcription session: it checks the session folder and its start record, loads a
 * whisper.cpp model and then transcribes one recording for each job ID that arrives on standard
 * input. Only the IDs travel through standard input; requests, responses and the ready or failure
 * record are files in the session folder. The parent watchdog has to run before the start record
 * is read, and the model is validated before it is loaded. Jobs run one after another on a single
 * shared context. A job that fails is answered in its response file and the session goes on, while
 * a malformed job line ends it.
 */
#include "language-worker/CustomWordsBoostWorker.h"

#include "language-worker/LanguageDetector.h"
#include "language-worker/LanguageWorkerParentWatchdog.h"
#include "language-worker/VelmoraLanguageWorkerMain.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/HostInfo.h"
#include "platform/foundation/ProcessMemoryUsage.h"
#include "worker-protocol/AudioFileIdentity.h"
#include "worker-protocol/AutomaticLanguageIDArtifactDigest.h"
#include "worker-protocol/CustomWordsBoostContract.h"
#include "worker-protocol/CustomWordsBoostJobRequest.h"
#include "worker-protocol/CustomWordsBoostJobResponse.h"
#include "worker-protocol/CustomWordsBoostReady.h"
#include "worker-protocol/CustomWordsBoostSessionLayout.h"
#include "worker-protocol/CustomWordsBoostStartupFailure.h"
#include "worker-protocol/ParakeetIPCJSON.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

namespace velmora::langworker {

using platform::foundation::itemExists;

namespace {

using ipc::CustomWordsBoostFailureKind;
using ipc::CustomWordsBoostSessionLayout;
using platform::audio::AudioFileReader;
using platform::audio::AudioFormat;
using platform::audio::PcmBuffer;
using platform::audio::PcmConverter;
using Main = VelmoraLanguageWorkerMain;
using WorkerError = CustomWordsBoostWorker::WorkerError;

// Whitespace and line breaks at both ends.
std::string trimmed(const std::string& text) {
    // Tab to carriage return covers the five ASCII control characters that count as space. Taking
    // an unsigned char keeps the bytes of UTF-8 letters above that range instead of negative.
    const auto isSpace = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && isSpace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// Malformed UTF-8 becomes U+FFFD, as a lenient decoder does; a UUID line is
// plain ASCII either way.
std::string decodeLine(const std::string& bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        // The lead byte gives the length of the sequence: 0xC3 shifted right by 5 is 0x6, so two
        // bytes. A continuation byte in this place matches no pattern and gets 0, which marks it
        // as malformed.
        std::size_t length = byte < 0x80           ? 1
                             : (byte >> 5) == 0x6  ? 2
                             : (byte >> 4) == 0xE  ? 3
                             : (byte >> 3) == 0x1E ? 4
                                                   : 0;
        // The length is held against the end of the input first, so that the loop below cannot
        // read past it.
        bool valid = length > 0 && i + length <= bytes.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        }
        if (valid) {
            text.append(bytes, i, length);
            i += length;
        } else {
            text += "\xEF\xBF\xBD";
            // Moves on by one byte only, so that a good character right after a bad byte is kept:
            // A, 0xFF, B becomes A, U+FFFD, B.
            ++i;
        }
    }
    return text;
}

// For failures before the start record has been read, when no failure record is written and the
// standard-error line and the exit code are all that tells of them. std::exit does not destroy the
// caller's local objects, so the caller must stop its watchdog first.
[[noreturn]] void failStartWithoutFiles(const std::string& message) {
    Main::writeStandardError("Custom-Words-Session ist ungültig: " + message);
    std::exit(Main::failureExitCode);
}

} // namespace

CustomWordsBoostWorker::Settings CustomWordsBoostWorker::Settings::standard() {
    return {ipc::CustomWordsBoostContract::model()};
}

// Works on a copy in which a model equal to the one in the settings is replaced by the contract's
// own, so that the record's own check can be used with other settings too. Any other model goes
// into that check as it is. The caller's record keeps its model, which validateModel needs later.
bool CustomWordsBoostWorker::matchesRuntimeBounds(const ipc::CustomWordsBoostStartRequest& record,
                                                  const Settings& settings) {
    ipc::CustomWordsBoostStartRequest checked = record;
    if (record.model == settings.model) checked.model = ipc::CustomWordsBoostContract::model();
    return checked.matchesRuntimeBounds();
}

// Ends the process through std::exit instead of returning to its caller. Starting has two stages:
// an error in the first is told on standard error only, an error in the second is also written to
// the session folder as a failure record.
void CustomWordsBoostWorker::run(const std::string& sessionPath, WhisperEngine& engine, const Settings& settings) {
    std::filesystem::path sessionURL;
    platform::foundation::Uuid sessionID;
    ipc::CustomWordsBoostStartRequest record;
    std::optional<LanguageWorkerParentWatchdog> watchdog;
    try {
        // The test for an empty path has to come first, since front() on an empty string is
        // undefined.
        if (sessionPath.empty() || sessionPath.front() != '/') {
            throw WorkerError(CustomWordsBoostFailureKind::invalidRequest, "Session-Pfad ist nicht absolut.");
        }
        sessionURL = sessionPath;
        sessionID = Main::validateSession(sessionURL);
        // Watched before anything in the folder is read, so that no read
        // there can keep this process alive once its parent has gone; the
        // proof below shows that the record names this very parent. A
        // parent that cannot be seen any more fails that proof unread.
        if (const auto parent = ipc::ParakeetProcessIdentity::capture(::getppid())) {
            watchdog.emplace(*parent, sessionURL);
            watchdog->start();
            record = Main::readSessionRecord<ipc::CustomWordsBoostStartRequest>(
                sessionURL / CustomWordsBoostSessionLayout::startFileName);
        }
    } catch (const std::exception& error) {
        if (watchdog) watchdog->stop();
        failStartWithoutFiles(Main::describe(error));
    }

    // Declared outside the try block so that the handler can free a model that was loaded before a
    // later step failed.
    WhisperContext* context = nullptr;
    try {
        // Without a watchdog the record was not read and holds only defaults, so that test comes
        // first. The parent's process ID is asked for again because it changes when the parent
        // exits and this process is handed to another. A ready record already in the folder means
        // that the session has been started before.
        if (!watchdog || record.sessionID != sessionID || !matchesRuntimeBounds(record, settings) ||
            record.parentIdentity.processID != ::getppid() || !record.parentIdentity.isCurrent() ||
            itemExists(sessionURL / CustomWordsBoostSessionLayout::readyFileName)) {
            throw WorkerError(CustomWordsBoostFailureKind::invalidRequest,
                              "Session, Elternprozess oder Grenzen stimmen nicht.");
        }
        const auto identity = ipc::ParakeetProcessIdentity::capture(::getpid());
        if (!identity) throw WorkerError(CustomWordsBoostFailureKind::invalidRequest, "Worker-Identität fehlt.");
        // Compared before the model is touched, so that a wrong library version fails without the
        // cost of hashing and loading the file.
        if (engine.version() != record.whisperCPPVersion) {
            throw WorkerError(CustomWordsBoostFailureKind::invalidRequest, "whisper.cpp-Version stimmt nicht.");
        }
        // Two spans go into the ready record: t1 - t0 for validating the model file, hashing
        // included, and t3 - t2 for loading it.
        const double t0 = Main::systemUptime();
        validateModel(record);
        const double t1 = Main::systemUptime();
        const double t2 = Main::systemUptime();
        WhisperContextParameters parameters = engine.contextDefaultParameters();
        parameters.useGPU = record.usesGPU;
        parameters.flashAttention = record.usesGPU;
        parameters.dtwTokenTimestamps = false;
        context = engine.initFromFile(record.modelPath, parameters);
        if (context == nullptr) {
            throw WorkerError(CustomWordsBoostFailureKind::modelLoad, "whisper.cpp konnte das Modell nicht laden.");
        }
        const double t3 = Main::systemUptime();
        // Taken after loading, so that the figures include the model.
        const auto [footprintBytes, peakFootprintBytes] = footprint();
        // Written last, so that its presence means the model is loaded and jobs can be sent. If
        // the writing itself fails, the handler below frees the context and reports a failed
        // start.
        ipc::ParakeetIPCJSON::writeMessage(
            ipc::CustomWordsBoostReady{sessionID, *identity, t1 - t0, t3 - t2, footprintBytes, peakFootprintBytes},
            sessionURL / CustomWordsBoostSessionLayout::readyFileName);
    } catch (const std::exception& error) {
        // The kind is a default for exceptions that carry none of their own, such as an error
        // while the model file is being read; a WorkerError replaces it with its kind.
        ipc::CustomWordsBoostStartupFailure failure{sessionID, CustomWordsBoostFailureKind::invalidRequest,
                                                    Main::describe(error)};
        if (const auto* workerError = dynamic_cast<const WorkerError*>(&error)) failure.kind = workerError->kind();
        try {
            ipc::ParakeetIPCJSON::writeMessage(failure, sessionURL / CustomWordsBoostSessionLayout::failureFileName);
        } catch (...) {
            // The standard-error line and the exit code still tell the failure.
        }
        Main::writeStandardError(failure.message);
        // The context is a plain pointer and std::exit would not release it; it is still null when
        // the failure came before loading.
        if (context != nullptr) engine.free(context);
        if (watchdog) watchdog->stop();
        std::exit(Main::failureExitCode);
    }

    // The handler above exits, so from here on the watchdog is set and the context is not null.
    serveJobs(engine, context, sessionURL, sessionID, record.idleSeconds);
    watchdog->stop();
    engine.free(context);
    std::exit(Main::successExitCode);
}

// Limits the value before the cast, because converting a double beyond the range of int is
// undefined. The lower bound is 1 since poll returns at once for 0 and waits without end for a
// negative timeout. So 30 s gives 30000, 0.0002 s is raised from 0.2 to 1, and 3000000 s is cut to
// 2147483647.
int CustomWordsBoostWorker::idleTimeoutMilliseconds(double idleSeconds) {
    const double milliseconds = std::clamp(idleSeconds * 1000.0, 1.0, 2147483647.0);
    return static_cast<int>(milliseconds);
}

// Returns when the session is over: after the idle time, at the end of input, on a poll or read
// error, or on a line that is malformed or too long. The idle time starts anew with each wait, so
// the time spent on a job does not count towards it.
void CustomWordsBoostWorker::serveJobs(WhisperEngine& engine, WhisperContext* context,
                                       const std::filesystem::path& sessionURL,
                                       const platform::foundation::Uuid& sessionID, double idleSeconds) {
    const int timeout = idleTimeoutMilliseconds(idleSeconds);
    // Bytes after the last line break stay here between reads, since a line may arrive in pieces.
    std::string pending;
    char buffer[readChunkBytes];
    for (;;) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&input, 1, timeout);
        if (ready == 0) return;
        if (ready < 0) {
            // A signal only interrupts the wait, which then starts again with the full timeout.
            if (errno == EINTR) continue;
            return;
        }
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // Zero means that the writing end has been closed. poll reports that as an event too, so
        // it is noticed here without waiting for the timeout.
        if (count <= 0) return;
        pending.append(buffer, static_cast<std::size_t>(count));
        // One read may bring several lines: from two whole lines and the start of a third, two
        // jobs are handled in order and the rest stays in pending.
        for (auto feed = pending.find('\n'); feed != std::string::npos; feed = pending.find('\n')) {
            const std::string line = decodeLine(pending.substr(0, feed));
            pending.erase(0, feed + 1);
            const auto jobID = platform::foundation::Uuid::parse(line);
            if (!jobID) {
                Main::writeStandardError("Ungültige Job-Zeile.");
                return;
            }
            handleJob(*jobID, engine, context, sessionURL, sessionID);
        }
        // Whole lines are gone by now, so the limit applies to the unfinished one alone and keeps
        // input without a line break from growing the string without end.
        if (pending.size() > maximumPendingLineBytes) {
            Main::writeStandardError("Job-Zeile zu lang.");
            return;
        }
    }
}

// Reports the outcome through the response file and not to its caller. The steps below throw a
// WorkerError with the kind to report, and the handlers turn it into the response's failure
// fields.
void CustomWordsBoostWorker::handleJob(const platform::foundation::Uuid& jobID, WhisperEngine& engine,
                                       WhisperContext* context, const std::filesystem::path& sessionURL,
                                       const platform::foundation::Uuid& sessionID) {
    const double t0 = Main::systemUptime();
    const auto responseURL = sessionURL / CustomWordsBoostSessionLayout::responseFileName(jobID);
    ipc::CustomWordsBoostJobResponse response;
    // Filled in before anything can fail, so that a failure response names its session and job as
    // well.
    response.sessionID = sessionID;
    response.jobID = jobID;
    try {
        const auto request = ipc::ParakeetIPCJSON::read<ipc::CustomWordsBoostJobRequest>(
            sessionURL / CustomWordsBoostSessionLayout::requestFileName(jobID));
        // The request must carry the same IDs as the folder and the file name it was found under.
        if (request.sessionID != sessionID || request.jobID != jobID || !request.isValid() || itemExists(responseURL)) {
            throw WorkerError(CustomWordsBoostFailureKind::invalidRequest, "Job-Anfrage ist ungültig.");
        }
        // whisper.cpp gives a negative ID for a language it does not know; asking now avoids
        // loading the audio for nothing.
        if (engine.languageID(request.languageCode) < 0) {
            throw WorkerError(CustomWordsBoostFailureKind::invalidRequest, "Sprache wird nicht unterstützt.");
        }
        try {
            // Wrapped in a WorkerError because the last handler would otherwise report a bad path
            // as an inference failure.
            Main::validateSafeRegularFilePath(request.audioPath);
        } catch (const std::exception& error) {
            throw WorkerError(CustomWordsBoostFailureKind::audioUnavailable, error.what());
        }
        // A file whose identity can no longer be read, for example because it was deleted, counts
        // as changed.
        const auto unchanged = [&request] {
            try {
                return ipc::AudioFileIdentity::capture(request.audioPath) == request.audioIdentity;
            } catch (const std::exception&) {
                return false;
            }
        };
        // The first check covers the time since the request was made, the second one the time of
        // reading and transcribing. Text from a file that was altered in between is thrown away.
        if (!unchanged()) throw WorkerError(CustomWordsBoostFailureKind::audioChanged, "Audio wurde verändert.");
        const auto samples = loadMono16k(request.audioPath);
        const auto prompt = ipc::CustomWordsBoostContract::glossaryPrompt(request.terms);
        std::string text = transcribe(samples, engine, context, request.languageCode, prompt);
        if (!unchanged()) throw WorkerError(CustomWordsBoostFailureKind::audioChanged, "Audio wurde verändert.");
        // Set only after the second check, so that a response reporting changed audio carries no
        // text.
        response.text = std::move(text);
    } catch (const WorkerError& error) {
        response.failureKind = error.kind();
        response.failureMessage = error.message();
    } catch (const std::exception& error) {
        // Exceptions that are not a WorkerError end up here. The more specific handler has to
        // stand first, or this one would catch those as well and lose their kind.
        response.failureKind = CustomWordsBoostFailureKind::inference;
        response.failureMessage = Main::describe(error);
    }
    // Measured for failed jobs too; writing the response is not included.
    response.processingSeconds = Main::systemUptime() - t0;
    std::tie(response.footprintBytes, response.peakFootprintBytes) = footprint();
    try {
        ipc::ParakeetIPCJSON::writeMessage(response, responseURL);
    } catch (...) {
        // The application times the job out; the session goes on.
    }
}

// Holds the file against the model named in the record, cheapest test first: path, name, size, and
// only then the digest, which has to read the whole file.
void CustomWordsBoostWorker::validateModel(const ipc::CustomWordsBoostStartRequest& record) {
    try {
        Main::validateSafeRegularFilePath(record.modelPath);
    } catch (const std::exception&) {
        throw WorkerError(CustomWordsBoostFailureKind::modelInvalid, "Modellpfad ist nicht sicher.");
    }
    if (std::filesystem::path(record.modelPath).filename() != record.model.fileName) {
        throw WorkerError(CustomWordsBoostFailureKind::modelInvalid, "Dateiname stimmt nicht.");
    }
    if (ipc::AudioFileIdentity::capture(record.modelPath).byteCount != record.model.byteCount) {
        throw WorkerError(CustomWordsBoostFailureKind::modelInvalid, "Dateigröße stimmt nicht.");
    }
    if (ipc::AutomaticLanguageIDArtifactDigest::sha256Hex(record.modelPath) != record.model.sha256) {
        throw WorkerError(CustomWordsBoostFailureKind::modelInvalid, "SHA-256 stimmt nicht.");
    }
}

// Reads the whole recording into memory and returns it as mono samples at the detector's output
// rate, converting only when the file has another format. A recording over the time limit is
// reported as audioTooLong, the other failures found here as audioUnavailable.
std::vector<float> CustomWordsBoostWorker::loadMono16k(const std::filesystem::path& url) {
    using K = CustomWordsBoostFailureKind;
    // Optional so that the reader can be opened inside the try block and still be used after it.
    std::optional<AudioFileReader> file;
    try {
        file.emplace(url);
    } catch (const std::exception& error) {
        throw WorkerError(K::audioUnavailable, error.what());
    }
    const AudioFormat format = file->processingFormat();
    if (!LanguageDetector::isSupportedFormat(format) || file->length() <= 0) {
        throw WorkerError(K::audioUnavailable, "Nicht unterstütztes Audioformat.");
    }
    // Frames divided by the file's own rate: 441000 frames at 44100 Hz are 10 s. The limit is
    // applied before a buffer is allocated for the recording.
    const double duration = static_cast<double>(file->length()) / format.sampleRate;
    if (duration > ipc::CustomWordsBoostContract::maximumAudioSeconds) {
        throw WorkerError(K::audioTooLong, "Aufnahme ist zu lang.");
    }
    // Buffers count their frames in 32 bits; past this test the cast below loses nothing.
    if (file->length() > std::numeric_limits<std::uint32_t>::max()) {
        throw WorkerError(K::audioUnavailable, "Audio-Puffer fehlt.");
    }
    const auto length = static_cast<std::uint32_t>(file->length());
    auto whole = PcmBuffer::make(format, length);
    if (!whole) throw WorkerError(K::audioUnavailable, "Audio-Puffer fehlt.");
    try {
        file->read(*whole, length);
    } catch (const std::exception& error) {
        throw WorkerError(K::audioUnavailable, error.what());
    }

    const AudioFormat outputFormat = AudioFormat::standard(LanguageDetector::outputSampleRate, 1);
    // Samples already in the wanted format are copied out as they are. The count comes from the
    // buffer and not from the file's stated length, so only frames the buffer reports as filled
    // are returned.
    if (format == outputFormat && whole->floatChannelData(0) != nullptr) {
        const float* samples = whole->floatChannelData(0);
        return std::vector<float>(samples, samples + whole->frameLength());
    }
    auto converter = PcmConverter::make(format, outputFormat);
    if (!converter) throw WorkerError(K::audioUnavailable, "Audio-Umwandlung nicht möglich.");
    // Room for the converted length plus a reserve for frames beyond the rounded-down figure: 10 s
    // at 16000 Hz need 160000 frames and the headroom.
    const double capacity = std::floor(duration * LanguageDetector::outputSampleRate) +
                            static_cast<double>(LanguageDetector::converterHeadroomFrames);
    // The range is tested before the cast; a capacity that does not fit becomes a null buffer and
    // fails in the check below.
    auto output = capacity <= std::numeric_limits<std::uint32_t>::max()
                      ? PcmBuffer::make(outputFormat, static_cast<std::uint32_t>(capacity))
                      : nullptr;
    if (!output) throw WorkerError(K::audioUnavailable, "Audio-Umwandlung nicht möglich.");
    // Has to outlive the convert call, since the callback holds a reference to it. The callback
    // ignores how many frames are asked for and leaves the supply to this object.
    OneShotConverterInput input(*whole);
    const auto conversion = converter->convert(
        *output, [&input](std::uint32_t, PcmConverter::InputStatus& status) { return input.provide(status); });
    if (conversion.error) throw WorkerError(K::audioUnavailable, conversion.error->what());
    const float* samples = output->floatChannelData(0);
    // An empty result counts as a failure too, so that a conversion yielding nothing does not pass
    // for a recording without speech.
    if (conversion.status == PcmConverter::OutputStatus::error || output->frameLength() == 0 || samples == nullptr) {
        throw WorkerError(K::audioUnavailable, "Audio-Umwandlung fehlgeschlagen.");
    }
    return std::vector<float>(samples, samples + output->frameLength());
}

// Uses the active processors up to the contract's maximum, and one thread even when the count
// given is 0.
int CustomWordsBoostWorker::decoderThreadCount(int activeProcessors) {
    return std::clamp(activeProcessors, 1, ipc::CustomWordsBoostContract::maximumThreadCount);
}

std::string CustomWordsBoostWorker::transcribe(const std::vector<float>& samples, WhisperEngine& engine,
                                               WhisperContext* context, const std::string& languageCode,
                                               const std::string& prompt) {
    WhisperFullParameters parameters = engine.fullDefaultParametersBeamSearch();
    parameters.threadCount = decoderThreadCount(platform::foundation::activeProcessorCount());
    // The context is reused from job to job; without this, text decoded earlier could serve as a
    // prompt for the next recording.
    parameters.noContext = true;
    parameters.printSpecial = false;
    parameters.printProgress = false;
    parameters.printRealtime = false;
    parameters.printTimestamps = false;
    parameters.suppressNonSpeechTokens = true;
    parameters.beamSize = ipc::CustomWordsBoostContract::beamSize;
    parameters.language = languageCode;
    // The job's terms are given to the decoder as preceding text, which favours their spelling
    // without forcing it.
    parameters.initialPrompt = prompt;
    // whisper.cpp takes the number of samples as an int, so a larger count would not survive the
    // cast below. At 16000 Hz the limit is reached after about 37 hours.
    if (samples.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw WorkerError(CustomWordsBoostFailureKind::inference, "whisper_full: zu viele Samples.");
    }
    const int result = engine.full(context, parameters, samples.data(), static_cast<int>(samples.size()));
    if (result != 0) {
        throw WorkerError(CustomWordsBoostFailureKind::inference, "whisper_full: " + std::to_string(result));
    }
    std::string text;
    const int segments = engine.fullSegmentCount(context);
    for (int i = 0; i < segments; ++i) {
        // Segments are joined without a separator because whisper.cpp's text brings its own
        // leading spaces; trimmed then removes the one at the very start. A segment without text
        // is skipped.
        if (auto segment = engine.fullSegmentText(context, i)) text += *segment;
    }
    return trimmed(text);
}

// Gives the resident size first and its peak second, the order in which both callers unpack the
// pair. When the system gives no figures both are -1, so that a job or a start does not fail for
// want of them.
std::pair<std::int64_t, std::int64_t> CustomWordsBoostWorker::footprint() {
    const auto usage = platform::foundation::queryProcessMemoryUsage();
    if (!usage) return {-1, -1};
    return {static_cast<std::int64_t>(usage->residentBytes), static_cast<std::int64_t>(usage->peakResidentBytes)};
}

} // namespace velmora::langworker
