// The request loop in this process, with a recognizer the test scripts:
// the checks of a request, the shape of every response, the Scratch
// folder around the recognizer and how the loop says the worker must end.

#include "VelmoraParakeetWorker/WorkerMainError.h"
#include "VelmoraParakeetWorker/WorkerRequestLoop.h"

#include "platform/foundation/DomainError.h"
#include "platform/testing/TemporaryDirectory.h"
#include "worker-protocol/AudioFileIdentity.h"
#include "worker-protocol/ParakeetIPCJSON.h"
#include "worker-protocol/ParakeetTranscriptionRequest.h"
#include "worker-protocol/ParakeetTranscriptionResponse.h"
#include "worker-protocol/ParakeetWorkerSessionLayout.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>

namespace velmora::worker {
namespace {

namespace fs = std::filesystem;
using End = WorkerRequestLoop::End;
using ipc::ParakeetModelVariant;
using ipc::ParakeetTranscriptionRequest;
using ipc::ParakeetTranscriptionResponse;
using ipc::ParakeetWorkerDisposition;
using ipc::ParakeetWorkerFailure;
using ipc::ParakeetWorkerFailureKind;
using platform::foundation::Uuid;

// Parent folders are made first, so a test can write straight to a nested path such as
// Scratch/.left-over/file. An existing file is truncated, which is how tests change a recording in
// place.
void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Sets the text alone; the other fields keep their default values, since these tests look at
// nothing else of the result.
korvane::ASRResult textResult(std::string text) {
    korvane::ASRResult result;
    result.text = std::move(text);
    return result;
}

// A session folder with Inbox, Outbox and Scratch, a recording, and the
// loop's input as a pipe the test fills before it runs the loop.
struct LoopSession {
    // Must stay the first member: the session layout and both recording paths below are built from
    // it, and members are initialised in declaration order. It is also destroyed last, after
    // everything that points into it.
    platform::testing::TemporaryDirectory root;
    WorkerRequestLoop::Session session{WorkerSessionLayout{root / "session"}, Uuid::random(), Uuid::random(),
                                       ParakeetModelVariant::v3Int8, true};
    fs::path audio = root / "recording.caf";
    fs::path otherAudio = root / "other.caf";
    // Input lines in the order the loop will read them, without line feeds. send() adds valid
    // names; a test can also push a raw line with no file behind it.
    std::vector<std::string> lines;
    // Calls of the recognizer: audio and language.
    std::vector<std::pair<fs::path, std::optional<korvane::Language>>> calls;
    // Looked up at each call through the lambda in run(), so a test may replace it at any time
    // before run(). It can throw or change files to play a failing recognition.
    std::function<korvane::ASRResult(const fs::path&)> recognize = [](const fs::path&) {
        return textResult("hello world");
    };

    // The recordings are written here because request() captures their identity and so needs them
    // on disk. Their sizes differ as well as their bytes: 14 against 20.
    LoopSession() {
        for (const fs::path& folder :
             {session.layout.inboxURL(), session.layout.outboxURL(), session.layout.scratchURL()})
            fs::create_directories(folder);
        writeText(audio, "recorded bytes");
        writeText(otherAudio, "other recorded bytes");
    }

    ParakeetTranscriptionRequest request(std::uint64_t sequence) const { return request(sequence, audio); }

    // Captures the recording's identity now, not when the request is sent, so a later change to
    // the file makes the request stale. Each call draws a new requestID; two requests with the
    // same sequence therefore stay distinct.
    ParakeetTranscriptionRequest request(std::uint64_t sequence, const fs::path& recording) const {
        ParakeetTranscriptionRequest request;
        request.sessionID = session.sessionID;
        request.workerInstanceID = session.workerInstanceID;
        request.sequence = sequence;
        request.requestID = Uuid::random();
        request.audioPath = recording.string();
        request.audioIdentity = ipc::AudioFileIdentity::capture(recording);
        request.modelVariant = session.modelVariant;
        return request;
    }

    // Files the request in Inbox under its own name and queues that name.
    void send(const ParakeetTranscriptionRequest& request) {
        // The name comes from the request as it is at this moment, so a test must make its changes
        // before sending. The file is in place before its name is queued.
        ipc::ParakeetIPCJSON::writeAtomically(request, session.layout.inboxURL() / request.fileName());
        lines.push_back(request.fileName());
    }

    // The queued lines, each with its line feed, or `input` as it stands.
    End run(bool closeInput = true, std::optional<std::string> input = std::nullopt) {
        // Everything happens on one thread: the pipe is filled completely, then the loop runs. The
        // input must therefore fit in the pipe's buffer, or the write would block with nobody
        // reading. A few names of at most 160 bytes are far below that.
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        // A given input replaces the queued lines entirely, line feeds included, so a test can
        // leave a line unterminated.
        if (input) text = *input;
        // A short write counts as a failure, because the loop would otherwise see a cut line. With
        // no lines, 0 bytes are written and 0 is expected, so the run goes on.
        if (::write(pipe[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw std::runtime_error("write");
        // Closing the write end lets the loop see end of input after the buffered lines. If it
        // stays open, one of the lines has to end the loop; otherwise its next read would wait
        // forever.
        if (closeInput) ::close(pipe[1]);
        WorkerRequestLoop loop(
            session,
            [this](const fs::path& file, korvane::TdtDecoderState&, std::optional<korvane::Language> language) {
                // Recorded before the scripted recognizer runs, so a call that throws is still
                // counted.
                calls.emplace_back(file, language);
                return recognize(file);
            },
            pipe[0]);
        const End end = loop.run();
        ::close(pipe[0]);
        if (!closeInput) ::close(pipe[1]);
        return end;
    }

    // Looks for the name that belongs to this sequence and requestID, so an answer filed under
    // another name counts as no answer. Call it after run(), when the loop has finished writing.
    std::optional<ParakeetTranscriptionResponse> response(const ParakeetTranscriptionRequest& request) const {
        const fs::path file = session.layout.outboxURL() /
                              ipc::ParakeetWorkerSessionLayout::responseFileName(request.sequence, request.requestID);
        if (!fs::exists(file)) return std::nullopt;
        return ipc::ParakeetIPCJSON::read<ParakeetTranscriptionResponse>(file);
    }

    // Counts all entries of Outbox, whatever their names, so a stray file shows up too. Outbox has
    // to be a folder, or the iterator throws.
    std::size_t responseCount() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(session.layout.outboxURL()), {}));
    }
};

std::string descriptionOf(const std::exception_ptr& error) {
    return platform::foundation::localizedDescription(error);
}

TEST(WorkerRequestLoop, ARecognisedRequestIsAnsweredWithTheTextAsTheRecognizerGaveIt) {
    LoopSession s;
    // Blanks in front and a line feed behind, so that trimming at either end would show in the
    // answer.
    s.recognize = [](const fs::path&) { return textResult("  hi\n"); };
    const auto first = s.request(1);
    s.send(first);
    // Not const, because the language has to be set before send() writes the request to disk.
    auto second = s.request(2);
    second.languageMode = ipc::ParakeetTranscriptionLanguageMode::fixed(ipc::ParakeetLanguageCode::german);
    s.send(second);

    // Both requests are already in the pipe, so one run answers sequence 1 and then 2 before it
    // reaches the end of input.
    EXPECT_EQ(s.run().kind, End::Kind::endOfInput);
    for (const auto& request : {first, second}) {
        const auto response = s.response(request);
        ASSERT_TRUE(response) << request.sequence;
        EXPECT_EQ(response->schemaVersion, 3);
        EXPECT_EQ(response->sessionID, s.session.sessionID);
        EXPECT_EQ(response->workerInstanceID, s.session.workerInstanceID);
        EXPECT_EQ(response->sequence, request.sequence);
        EXPECT_EQ(response->requestID, request.requestID);
        EXPECT_EQ(response->disposition, ParakeetWorkerDisposition::keepAlive);
        EXPECT_EQ(response->rawTranscript(), "  hi\n") << "trimmed only to decide emptiness";
        EXPECT_TRUE(response->diagnostics().modelWasAlreadyInstalled);
        EXPECT_EQ(response->diagnostics().workerSequence, request.sequence);
        // Checks the sign alone: a scripted recognizer returns so fast that the measured time may
        // be close to zero.
        EXPECT_GE(response->diagnostics().processingSeconds, 0.0);
        EXPECT_TRUE(response->isAcceptedByApplication(request));
    }
    ASSERT_EQ(s.calls.size(), 2u);
    // The first request sets no language and reaches the recognizer as an empty optional; the
    // second one's fixed German arrives as the recognizer's own German value.
    EXPECT_EQ(s.calls[0], std::make_pair(s.audio, std::optional<korvane::Language>()));
    EXPECT_EQ(s.calls[1], std::make_pair(s.audio, std::optional<korvane::Language>(korvane::Language::german)));
}

TEST(WorkerRequestLoop, ABlankTranscriptIsAnEmptyResultThatKeepsTheWorker) {
    LoopSession s;
    // The text is not empty as a string, it holds nothing but whitespace. That is enough to turn
    // it into a failure instead of a transcript.
    s.recognize = [](const fs::path&) { return textResult(" \n\t\r\n "); };
    const auto request = s.request(1);
    s.send(request);
    EXPECT_EQ(s.run().kind, End::Kind::endOfInput);
    const auto response = s.response(request);
    ASSERT_TRUE(response);
    // Compares kind and message together, so a change to the wording breaks the test as well.
    EXPECT_EQ(response->failure(), (ParakeetWorkerFailure{ParakeetWorkerFailureKind::emptyResult,
                                                          "Parakeet hat keinen erkennbaren Text geliefert."}));
    EXPECT_EQ(response->disposition, ParakeetWorkerDisposition::keepAlive);
}

// Each case spoils one thing about an otherwise valid request. The table separates failures that
// end the worker from those that concern a single recording and let it go on with the next
// request.
TEST(WorkerRequestLoop, ARequestThatFailsItsChecksIsAnsweredAndSometimesEndsTheWorker) {
    struct Case {
        const char* what;
        // Runs after the recording's identity was captured and before the request is filed, so it
        // can alter the request, the files on disk or both.
        std::function<void(LoopSession&, ParakeetTranscriptionRequest&)> change;
        ParakeetWorkerFailureKind kind;
        // A function, because one text contains the path of a session that does not exist until
        // the case runs. A null function skips the check of the message and leaves the kind to be
        // compared.
        std::function<std::string(const LoopSession&, const ParakeetTranscriptionRequest&)> message;
        bool restart;
    };
    const auto fixed = [](std::string text) {
        return [text](const LoopSession&, const ParakeetTranscriptionRequest&) { return text; };
    };
    const std::vector<Case> cases = {
        {"schema 2", [](LoopSession&, ParakeetTranscriptionRequest& r) { r.schemaVersion = 2; },
         ParakeetWorkerFailureKind::invalidRequest,
         fixed("Die IPC-Schemaversion 2 wird von diesem Worker nicht unterstützt."), true},
        {"another session", [](LoopSession&, ParakeetTranscriptionRequest& r) { r.sessionID = Uuid::random(); },
         ParakeetWorkerFailureKind::invalidRequest, fixed("Die Worker-Session oder ihr Runtime-Vertrag ist ungültig."),
         true},
        {"another worker instance",
         [](LoopSession&, ParakeetTranscriptionRequest& r) { r.workerInstanceID = Uuid::random(); },
         ParakeetWorkerFailureKind::invalidRequest, fixed("Die Worker-Session oder ihr Runtime-Vertrag ist ungültig."),
         true},
        {"sequence 2 first", [](LoopSession&, ParakeetTranscriptionRequest& r) { r.sequence = 2; },
         ParakeetWorkerFailureKind::invalidRequest, fixed("Ungültige Worker-Sequenz 2; erwartet wurde 1."), true},
        {"the other model variant",
         [](LoopSession&, ParakeetTranscriptionRequest& r) { r.modelVariant = ParakeetModelVariant::ultraInt8; },
         ParakeetWorkerFailureKind::invalidRequest,
         fixed("Die Modellvariante parakeet-ultra-int8 wird von diesem Worker nicht unterstützt."), true},
        {"a relative audio path", [](LoopSession&, ParakeetTranscriptionRequest& r) { r.audioPath = "recording.caf"; },
         ParakeetWorkerFailureKind::invalidRequest,
         fixed("Ein Worker-Pfad ist ungültig oder nicht absolut: recording.caf"), true},
        {"a Scratch that is a link",
         [](LoopSession& s, ParakeetTranscriptionRequest&) {
             // Scratch becomes a link to a folder outside the session. Emptying it through the
             // link would delete files that are not the worker's, so the request fails before the
             // recognizer is called.
             fs::remove_all(s.session.layout.scratchURL());
             fs::create_directories(s.root / "elsewhere");
             // The witness for that: the check at the end of the loop finds this file gone if the
             // link was followed.
             writeText(s.root / "elsewhere" / "keep", "x");
             fs::create_directory_symlink(s.root / "elsewhere", s.session.layout.scratchURL());
         },
         ParakeetWorkerFailureKind::internalFailure,
         [](const LoopSession& s, const ParakeetTranscriptionRequest&) {
             return "Temporäre Transkriptionsdaten konnten nicht sicher entfernt werden: " +
                    s.session.layout.scratchURL().string();
         },
         true},
        {"no recording at the path", [](LoopSession& s, ParakeetTranscriptionRequest&) { fs::remove(s.audio); },
         ParakeetWorkerFailureKind::invalidRequest, fixed(std::strerror(ENOENT)), false},
        {"a recording touched after the capture",
         [](LoopSession& s, ParakeetTranscriptionRequest&) { writeText(s.audio, "recorded bytes, and more"); },
         ParakeetWorkerFailureKind::audioChanged,
         fixed("Die Audio-Datei wurde während der Transkription verändert. Sie bleibt unverändert im "
               "Recovery-Bereich."),
         false},
        {"a recording replaced by a link",
         [](LoopSession& s, ParakeetTranscriptionRequest&) {
             // The same bytes stay reachable through the old path, so it is the link itself that
             // is refused and not a missing or altered recording.
             fs::rename(s.audio, s.root / "real.caf");
             fs::create_symlink(s.root / "real.caf", s.audio);
         },
         ParakeetWorkerFailureKind::audioUnavailable, nullptr, false},
    };
    for (const Case& c : cases) {
        LoopSession s;
        auto request = s.request(1);
        c.change(s, request);
        s.send(request);
        // A request that keeps the worker is followed by the next sequence.
        const auto next = s.request(2, s.otherAudio);
        // The follow-up uses the other recording because some cases remove or change the first. In
        // the case "sequence 2 first" both requests carry sequence 2, but their IDs differ, so
        // each still has its own response file.
        s.send(next);

        const End end = s.run();
        const auto response = s.response(request);
        ASSERT_TRUE(response) << c.what;
        EXPECT_EQ(response->sequence, request.sequence) << c.what;
        ASSERT_TRUE(response->failure()) << c.what;
        EXPECT_EQ(response->failure()->kind, c.kind) << c.what;
        if (c.message) {
            EXPECT_EQ(response->failure()->message, c.message(s, request)) << c.what;
        }
        EXPECT_EQ(response->disposition,
                  c.restart ? ParakeetWorkerDisposition::restart : ParakeetWorkerDisposition::keepAlive)
            << c.what;
        // With a restart no call is allowed at all. Without one the follow-up request reaches the
        // recognizer, so the calls are not empty and nothing is demanded of them here.
        EXPECT_TRUE(s.calls.empty() || !c.restart) << c.what << ": the recognizer is never reached";
        if (c.restart) {
            EXPECT_EQ(end.kind, End::Kind::restart) << c.what;
            EXPECT_EQ(s.responseCount(), 1u) << c.what << ": nothing is read after a restart";
        } else {
            EXPECT_EQ(end.kind, End::Kind::endOfInput) << c.what;
            // The follow-up carries sequence 2 and is accepted, which shows that a request
            // answered with a failure has still used up sequence 1.
            const auto nextResponse = s.response(next);
            ASSERT_TRUE(nextResponse) << c.what;
            EXPECT_EQ(nextResponse->rawTranscript(), "hello world") << c.what;
        }
        // True for the linked Scratch case alone, as no other case creates this folder.
        if (fs::exists(s.root / "elsewhere")) {
            EXPECT_TRUE(fs::exists(s.root / "elsewhere" / "keep")) << "a linked Scratch's target is left alone";
        }
    }
}

TEST(WorkerRequestLoop, FailuresOfTheRecognitionAreAnswered) {
    struct Case {
        const char* what;
        // Takes the session so that a case can change the recording in the middle of the
        // recognition, after the checks that come before it have passed.
        std::function<korvane::ASRResult(LoopSession&)> recognize;
        ParakeetWorkerFailureKind kind;
        std::string message;
        bool restart;
    };
    const std::vector<Case> cases = {
        {"the recognizer throws",
         [](LoopSession&) -> korvane::ASRResult { throw std::runtime_error("the encoder gave up"); },
         ParakeetWorkerFailureKind::transcription, "the encoder gave up", true},
        {"the recording changes while it is recognised",
         [](LoopSession& s) {
             // 23 bytes in place of 14. The recognizer still returns a usable text, but the
             // recording is compared again afterwards and the text is dropped.
             writeText(s.audio, "other bytes, other size");
             return textResult("hello");
         },
         ParakeetWorkerFailureKind::audioChanged,
         "Die Audio-Datei wurde während der Transkription verändert. Sie bleibt unverändert im Recovery-Bereich.",
         false},
        {"the recording disappears while it is recognised",
         [](LoopSession& s) {
             // The same missing file has a different outcome by its timing: before the recognition
             // it is an invalidRequest that keeps the worker, here it is a transcription failure
             // that restarts it.
             fs::remove(s.audio);
             return textResult("hello");
         },
         ParakeetWorkerFailureKind::transcription, std::strerror(ENOENT), true},
    };
    for (const Case& c : cases) {
        LoopSession s;
        // The references are fine because both the case and the session outlive run(), the place
        // where the recognizer is called.
        s.recognize = [&](const fs::path&) { return c.recognize(s); };
        const auto request = s.request(1);
        s.send(request);
        const End end = s.run();
        EXPECT_EQ(end.kind, c.restart ? End::Kind::restart : End::Kind::endOfInput) << c.what;
        const auto response = s.response(request);
        ASSERT_TRUE(response) << c.what << ": the response is on disk before the loop ends";
        EXPECT_EQ(response->failure(), (ParakeetWorkerFailure{c.kind, c.message})) << c.what;
        EXPECT_EQ(response->disposition,
                  c.restart ? ParakeetWorkerDisposition::restart : ParakeetWorkerDisposition::keepAlive)
            << c.what;
    }
}

TEST(WorkerRequestLoop, ScratchIsEmptyBeforeAndAfterEveryRecognition) {
    LoopSession s;
    const fs::path scratch = s.session.layout.scratchURL();
    // A hidden folder with a file in it, so the cleaning has to cover dot names and go below the
    // top level.
    writeText(scratch / ".left-over" / "file", "x");
    std::vector<bool> emptyWhenCalled;
    s.recognize = [&](const fs::path&) {
        emptyWhenCalled.push_back(fs::is_empty(scratch));
        // Leaves something behind on purpose; without it the emptiness check after the run would
        // hold even if nothing were cleaned up.
        writeText(scratch / "korvane-streaming-1.raw", "temporary samples");
        return textResult("hello");
    };
    const auto request = s.request(1);
    s.send(request);
    EXPECT_EQ(s.run().kind, End::Kind::endOfInput);
    // Exactly one element also proves that the recognizer was called once.
    EXPECT_EQ(emptyWhenCalled, std::vector<bool>{true});
    EXPECT_TRUE(s.response(request));
    EXPECT_TRUE(fs::is_empty(scratch));
    struct stat status {};
    ::stat(scratch.c_str(), &status);
    // The mask keeps the set-ID and sticky bits in the comparison. The fixture made this folder
    // with default permissions, for example 0755 under a umask of 022, so the loop is what narrows
    // it to the owner.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
}

TEST(WorkerRequestLoop, AScratchThatCannotBeEmptiedAfterwardsTurnsTheAnswerIntoARestart) {
    LoopSession s;
    const fs::path scratch = s.session.layout.scratchURL();
    s.recognize = [&](const fs::path&) {
        // The folder becomes a link during the recognition.
        fs::remove_all(scratch);
        // The link's target is empty, so it is the link and not some leftover that makes the
        // cleaning fail.
        fs::create_directories(s.root / "elsewhere");
        fs::create_directory_symlink(s.root / "elsewhere", scratch);
        return textResult("hello");
    };
    const auto request = s.request(1);
    s.send(request);
    EXPECT_EQ(s.run().kind, End::Kind::restart);
    const auto response = s.response(request);
    ASSERT_TRUE(response);
    // The recognised "hello" is given up for the failure. The cleaning therefore comes before the
    // answer is written, and its result decides what the answer says.
    EXPECT_EQ(response->failure(),
              (ParakeetWorkerFailure{ParakeetWorkerFailureKind::internalFailure,
                                     "Temporäre Transkriptionsdaten konnten nicht sicher entfernt werden: " +
                                         scratch.string()}));
    EXPECT_EQ(response->disposition, ParakeetWorkerDisposition::restart);
}

TEST(WorkerRequestLoop, AnInputLineThatNamesNoUsableRequestIsFatalAndAnswersNothing) {
    struct Case {
        const char* what;
        // Returns the line to queue. It gets the session because some cases need a request built
        // for it, or a file placed in Inbox first.
        std::function<std::string(LoopSession&)> line;
        // Empty: the invalidPath text with the line.
        std::string message;
    };
    // "request-" and ".v3.json" take 8 bytes each, so 160 - 16 = 144 zeros give a name of exactly
    // 160 bytes. The substr(8) in the "/" case cuts off the leading "request-" to put another
    // prefix in its place.
    const std::vector<Case> cases = {
        {"contents filed under another request's name",
         [](LoopSession& s) {
             // Both requests have sequence 1 but different random IDs. The name is well formed and
             // the file exists, so the mismatch shows up only when the contents are compared with
             // the name.
             const auto request = s.request(1);
             const std::string other = s.request(1).fileName();
             ipc::ParakeetIPCJSON::writeAtomically(request, s.session.layout.inboxURL() / other);
             return other;
         }},
        {"a line with \"..\"", [](LoopSession&) { return std::string("request-..-x.v3.json"); }},
        {"a line with \"/\"", [](LoopSession& s) { return "request-1/" + s.request(1).fileName().substr(8); }},
        {"an empty line", [](LoopSession&) { return std::string(); }},
        {"a name of 160 bytes", [](LoopSession&) { return "request-" + std::string(160 - 16, '0') + ".v3.json"; }},
        {"a request file that is not there", [](LoopSession& s) { return s.request(1).fileName(); },
         std::strerror(ENOENT)},
    };
    for (const Case& c : cases) {
        LoopSession s;
        const std::string line = c.line(s);
        // Queued directly and not through send(), which would file a matching request and make the
        // line usable.
        s.lines.push_back(line);
        const End end = s.run();
        EXPECT_EQ(end.kind, End::Kind::fatal) << c.what;
        const std::string expected =
            c.message.empty() ? "Ein Worker-Pfad ist ungültig oder nicht absolut: " + line : c.message;
        EXPECT_EQ(descriptionOf(end.error), expected) << c.what;
        EXPECT_EQ(s.responseCount(), 0u) << c.what;
        EXPECT_TRUE(s.calls.empty()) << c.what;
    }
    // 159 bytes is still a name.
    LoopSession s;
    // 143 zeros and the 16 fixed bytes make 159. No such file exists, so the error for a missing
    // file shows that the name passed the check and opening it was tried.
    s.lines.push_back("request-" + std::string(159 - 16, '0') + ".v3.json");
    const End end = s.run();
    EXPECT_EQ(end.kind, End::Kind::fatal);
    EXPECT_EQ(descriptionOf(end.error), std::strerror(ENOENT)) << "read, not refused by its name";
}

TEST(WorkerRequestLoop, AResponseThatCannotBeWrittenIsFatal) {
    LoopSession s;
    // A regular file takes the place of Outbox, so creating anything below it fails with ENOTDIR.
    // The request itself is valid; what fails is the delivery of its answer.
    fs::remove_all(s.session.layout.outboxURL());
    writeText(s.session.layout.outboxURL(), "a file where the folder should be");
    s.send(s.request(1));
    const End end = s.run();
    EXPECT_EQ(end.kind, End::Kind::fatal);
    EXPECT_EQ(descriptionOf(end.error), std::strerror(ENOTDIR));
}

TEST(WorkerRequestLoop, TheInputDecidesHowAnIdleWorkerEnds) {
    LoopSession shutdown;
    // The second line names no request, so reading it could not end in a shutdown. The pipe also
    // stays open in this run, which leaves the first line as the sole cause of the end.
    shutdown.lines = {"shutdown.v1", "never read"};
    EXPECT_EQ(shutdown.run(false).kind, End::Kind::shutdown);

    LoopSession closed;
    EXPECT_EQ(closed.run().kind, End::Kind::endOfInput);

    // A last line without its line feed still counts.
    LoopSession unterminated;
    const auto request = unterminated.request(1);
    unterminated.send(request);
    // Passes the bare name in place of the queued line, so the input ends right after ".json" with
    // no line feed.
    EXPECT_EQ(unterminated.run(true, request.fileName()).kind, End::Kind::endOfInput);
    EXPECT_TRUE(unterminated.response(request));
}

} // namespace
} // namespace velmora::worker
