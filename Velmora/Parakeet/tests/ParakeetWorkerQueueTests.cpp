// The supervisor's queue against scripted workers: jobs run one at a time in
// arrival order through one long-lived worker, cancellation of queued,
// early and running work, the time budgets, the release of an idle worker
// and the final shutdown. The test plays the worker's request loop itself
// (FakeWorkerResponder), so each case decides what the worker answers.
#include "Velmora/Parakeet/ParakeetWorkerSupervisor.h"
#include "Velmora/Parakeet/tests/FakeParakeetWorker.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/TestFiles.h"
#include "platform/testing/Waiting.h"
#include "platform/unicode/UnicodeText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::foundation::Uuid;
using Request = ipc::ParakeetTranscriptionRequest;
using Response = ipc::ParakeetTranscriptionResponse;

// Does the handshake and then reads its input until told to shut down.
constexpr const char* servingWorker = "hello\nready\nserve";

// Adds a log of the commands the worker script reads, so a test can check what was sent to the
// worker and in which order. The script learns the path through FAKE_LOG, which has to be set
// before a supervisor is built from the configuration.
struct QueueSetup : FakeWorkerSetup {
    // The base class is constructed first, so its folder already exists as a value when this path
    // is built from it.
    fs::path log = folder / "commands";
    QueueSetup() : FakeWorkerSetup(servingWorker) { configuration.environmentOverrides["FAKE_LOG"] = log.string(); }

    // Reads the whole log afresh at each call, so it can be polled while a worker is still
    // writing. Before the first command the file may be absent, and the result is then empty.
    std::vector<std::string> commands() const {
        std::vector<std::string> lines;
        std::ifstream input(log);
        for (std::string line; std::getline(input, line);) lines.push_back(line);
        return lines;
    }
};

// Builds a job with its own promise. Callers take the future, and the id if they need it, before
// moving the job into the queue, because the moved-from job no longer holds the promise.
PendingParakeetJob jobFor(const fs::path& program, Uuid jobID = Uuid::random()) {
    PendingParakeetJob job;
    job.jobID = jobID;
    job.executableURL = program;
    // The extra "." is deliberate: the request has to arrive with the plain path
    // /recordings/take.wav.
    job.audioURL = "/recordings/./take.wav";
    job.audioDuration = 3;
    job.continuation = std::make_shared<std::promise<Response>>();
    return job;
}

// Waits for the result and uses the future up, so it can be called once per future. Empty means
// that a response came, even one that reports a failure; exceptions of another type pass through
// and fail the test.
std::optional<ParakeetTranscriptionError::Case> errorCaseOf(std::future<Response>& result) {
    try {
        result.get();
        return std::nullopt;
    } catch (const ParakeetTranscriptionError& error) {
        return error.errorCase();
    }
}

// Blocks until the job has an answer or throws. The default stop token belongs to no source, so
// such a call cannot be cancelled by its caller.
Response submitTo(ParakeetWorkerSupervisor& supervisor, const fs::path& program, std::stop_token stop = {}) {
    return supervisor.submit(program, "/recordings/take.wav", {}, 3, {}, false, stop);
}

// Checks every 2 ms and gives up with false at the limit, so a test waits no longer than it has to
// and a condition that stays false does not hang it.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    return platform::testing::eventually(condition, limit, 2ms);
}

TEST(ParakeetWorkerQueue, JobsRunInArrivalOrderThroughOneWorkerAndLeaveNoFiles) {
    QueueSetup setup;
    // Atomic because the responder answers while the test's own thread is blocked waiting for the
    // results.
    std::atomic<int> answered{0};
    FakeWorkerResponder responder(setup.configuration.ipcRootURL, [&](const Request& request) {
        // The second request may only appear once the first has been answered.
        EXPECT_EQ(request.sequence, static_cast<std::uint64_t>(answered.load() + 1));
        // Keeps the first job open for a while with the second one already on its way into the
        // queue.
        std::this_thread::sleep_for(30ms);
        ++answered;
        // The spaces around the first text must survive: the raw transcript is compared with them
        // and is not trimmed on the way.
        return FakeWorkerResponder::success(request, request.sequence == 1 ? " hallo " : "zwei");
    });
    ParakeetWorkerSupervisor supervisor(setup.configuration);

    auto first = jobFor(setup.program);
    auto second = jobFor(setup.program);
    auto firstResult = first.continuation->get_future();
    auto secondResult = second.continuation->get_future();
    supervisor.enqueue(std::move(first));
    supervisor.enqueue(std::move(second));
    EXPECT_EQ(firstResult.get().rawTranscript(), " hallo ");
    EXPECT_EQ(secondResult.get().rawTranscript(), "zwei");

    const auto seen = responder.seen();
    // Stops here if the count is wrong, as the lines below index both entries.
    ASSERT_EQ(seen.size(), 2u);
    // The sequence number is padded to twenty digits, the length of the largest 64-bit number, so
    // sorting the names as text also sorts them by number.
    EXPECT_TRUE(seen[0].first.starts_with("request-00000000000000000001-")) << seen[0].first;
    EXPECT_TRUE(seen[1].first.starts_with("request-00000000000000000002-")) << seen[1].first;
    EXPECT_TRUE(seen[0].first.ends_with(".v3.json"));
    EXPECT_EQ(seen[0].second.workerInstanceID, seen[1].second.workerInstanceID) << "one worker for both jobs";
    // The jobs were given "/recordings/./take.wav", so the path is normalized before it is written
    // into the request.
    EXPECT_EQ(seen[0].second.audioPath, "/recordings/take.wav");
    EXPECT_EQ(seen[0].second.schemaVersion, 3);
    // Only the file's name travels on the worker's input.
    EXPECT_EQ(setup.commands(), (std::vector<std::string>{seen[0].first, seen[1].first}));
    ASSERT_TRUE(supervisor.session);
    // Looked at right after the last result, so request and response files have to be gone by the
    // time a job's answer is handed out.
    EXPECT_TRUE(namesIn(supervisor.session->inboxURL).empty());
    EXPECT_TRUE(namesIn(supervisor.session->outboxURL).empty());
    // Numbers start at 1 and two were used, so the next one is 3.
    EXPECT_EQ(supervisor.session->nextSequence, 3u);
}

TEST(ParakeetWorkerQueue, TheWorkersDispositionDecidesWhetherItStays) {
    QueueSetup setup;
    // Counts calls across both workers. The request's own number cannot do that, as it starts at 1
    // again with the new worker.
    std::atomic<int> calls{0};
    FakeWorkerResponder responder(
        setup.configuration.ipcRootURL, [&](const Request& request) -> std::optional<Response> {
            const std::uint64_t seen = request.sequence;
            // Has to come before the checks on the number: the third call is number 1 of the
            // second worker and would otherwise get the first failure again.
            if (++calls == 3) return FakeWorkerResponder::success(request, "weiter");
            if (seen == 1)
                return Response::failure(request.sessionID, request.workerInstanceID, seen, request.requestID,
                                         ipc::ParakeetWorkerFailureKind::audioChanged, "Aufnahme verändert.", {},
                                         ipc::ParakeetWorkerDisposition::keepAlive);
            if (seen == 2)
                return Response::failure(request.sessionID, request.workerInstanceID, seen, request.requestID,
                                         ipc::ParakeetWorkerFailureKind::internalFailure, "Neu starten.", {},
                                         ipc::ParakeetWorkerDisposition::restart);
            return FakeWorkerResponder::success(request, "weiter");
        });
    ParakeetWorkerSupervisor supervisor(setup.configuration);

    // A failure that the worker reports is returned as a response, not thrown. Exceptions are for
    // jobs that got no valid answer.
    EXPECT_EQ(submitTo(supervisor, setup.program).failure()->kind, ipc::ParakeetWorkerFailureKind::audioChanged);
    // Noted while the first worker lives, because after the restart workerID() would give the new
    // process.
    const pid_t firstWorker = setup.workerID();
    EXPECT_TRUE(supervisor.session) << "a failure with keep-alive keeps the worker";
    EXPECT_EQ(submitTo(supervisor, setup.program).failure()->message, "Neu starten.");
    EXPECT_FALSE(supervisor.session) << "a restart stops the worker";
    // submit() returns only after the stop, so the process is already gone here and no waiting is
    // needed.
    EXPECT_FALSE(isRunning(firstWorker));
    EXPECT_EQ(submitTo(supervisor, setup.program).rawTranscript(), "weiter");

    const auto seen = responder.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].second.workerInstanceID, seen[1].second.workerInstanceID);
    // Together with the line above this shows where the change falls: the keep-alive failure left
    // the worker in place and the restart replaced it.
    EXPECT_NE(seen[2].second.workerInstanceID, seen[1].second.workerInstanceID);
    EXPECT_TRUE(seen[2].first.starts_with("request-00000000000000000001-")) << "numbering starts again";
}

TEST(ParakeetWorkerQueue, ResponsesThatDoNotFitOrNeverComeStopTheWorker) {
    QueueSetup setup;
    // With the lower and the upper bound equal, the budget is 1.7 s whatever the length of the
    // audio. The text of the timeout below shows it cut to 1 second.
    setup.configuration.deadlinePolicy.minimumRecognitionSeconds = 1.7;
    setup.configuration.deadlinePolicy.maximumRecognitionSeconds = 1.7;
    std::atomic<int> calls{0};
    FakeWorkerResponder responder(setup.configuration.ipcRootURL,
                                  [&](const Request& request) -> std::optional<Response> {
                                      // The first request gets a wrong answer and later ones none,
                                      // so one responder serves both halves of the test.
                                      if (++calls != 1) return std::nullopt;
                                      // In this request's file, but from another worker.
                                      auto foreign = FakeWorkerResponder::success(request, "fremd");
                                      // Everything else in the response still matches the request,
                                      // so the worker's id alone must be enough to refuse it.
                                      foreign.workerInstanceID = Uuid::random();
                                      return foreign;
                                  });
    ParakeetWorkerSupervisor supervisor(setup.configuration);

    try {
        submitTo(supervisor, setup.program);
        FAIL() << "a response of another sequence was accepted";
    } catch (const ParakeetTranscriptionError& error) {
        EXPECT_EQ(error.errorCase(), ParakeetTranscriptionError::Case::invalidResponse) << error.what();
    }
    // A worker whose answer did not fit is not used again, so the next job cannot pick up anything
    // left over from it.
    EXPECT_FALSE(supervisor.session);

    // A new worker gets the next job; it never answers.
    try {
        submitTo(supervisor, setup.program);
        FAIL() << "an unanswered job succeeded";
    } catch (const ParakeetTranscriptionError& error) {
        EXPECT_EQ(error.errorCase(), ParakeetTranscriptionError::Case::timedOut);
        EXPECT_STREQ(error.what(), "Parakeet wurde nach 1 Sekunden hart beendet. Audio bleibt erhalten und die "
                                   "Offline-Spracherkennung wird versucht.");
    }
    EXPECT_FALSE(supervisor.session);
    // workerID() now names the second worker, the one that let its time run out.
    EXPECT_FALSE(isRunning(setup.workerID()));
}

// What stands under the response's name is no answer the worker wrote: the
// job fails at once, not at its deadline, without waiting on a FIFO or
// reading a device or a huge file, and the next job gets a new worker. Each
// case runs in a child with a time limit, as a reader that blocks would
// never return.
TEST(ParakeetWorkerQueue, SomethingElseUnderTheResponsesNameFailsTheJobAtOnce) {
    using platform::testing::ForeignFile;
    for (const ForeignFile kind : platform::testing::allForeignFiles) {
        SCOPED_TRACE(platform::testing::nameOf(kind));
        // Made anew for each kind, so nothing that one case puts into the folders can reach the
        // next.
        QueueSetup setup;
        // Long enough that a job ending at its deadline tells from one refused at once.
        setup.configuration.deadlinePolicy.minimumRecognitionSeconds = 300;
        // The child has 60 s and the job at least 300 s, so a job that waits for its deadline
        // overruns the child's limit and leaves no outcome. The numbers returned inside are the
        // child's verdict, explained at the check below.
        const auto outcome = platform::testing::runInChildWithin(60s, [&] {
            // Room for the gigabyte a whole read would hold, never the machine's memory.
            if (!platform::testing::capAddressSpaceGrowth(std::size_t{2} << 30)) return 6;
            std::atomic<int> calls{0};
            FakeWorkerResponder responder(
                setup.configuration.ipcRootURL, [&](const Request& request) -> std::optional<Response> {
                    if (++calls != 1) return FakeWorkerResponder::success(request, "danach");
                    // The very answer the job waits for, but outside the session.
                    const fs::path outside = setup.folder / "elsewhere.json";
                    // Written in full before the foreign file is put in place, so whatever leads
                    // to it finds a complete and fitting answer. Were that answer taken, the job
                    // would succeed and the child would return 1.
                    ipc::ParakeetIPCJSON::writeAtomically(FakeWorkerResponder::success(request, "von draußen"),
                                                          outside);
                    putForeignFile(kind, FakeWorkerResponder::responseFile(setup.configuration.ipcRootURL, request),
                                   outside);
                    // No answer from the responder itself, which leaves the foreign file as the
                    // only thing under the response's name.
                    return std::nullopt;
                });
            ParakeetWorkerSupervisor supervisor(setup.configuration);
            // The peak can rise but not fall, so the difference taken after the job covers memory
            // that was held for a moment and released again.
            const std::size_t before = platform::testing::peakResidentBytes();
            try {
                submitTo(supervisor, setup.program);
                return 1;
            } catch (const ParakeetTranscriptionError& error) {
                if (error.errorCase() != ParakeetTranscriptionError::Case::invalidResponse) return 2;
            }
            // 256 MiB leaves room for ordinary work but not for reading a huge file whole. The
            // address space limit above is higher, so such a read shows up here as 3 instead of
            // just failing to allocate.
            if (platform::testing::peakResidentBytes() - before > (std::size_t{256} << 20)) return 3;
            if (supervisor.session) return 4;
            // The responder answers from its second call on, so this shows that the supervisor
            // recovers with a new worker.
            return submitTo(supervisor, setup.program).rawTranscript() == "danach" ? 0 : 5;
        });
        EXPECT_EQ(outcome, 0) << "nothing: the job did not end in time; 1: the answer was taken; 2: it did not fail "
                                 "as an invalid answer; 3: it held too much memory; 4: the worker stayed; 5: the next "
                                 "job was not answered";
    }
}

// A worker that floods its standard error with bytes of every kind and ends
// without answering: the message shows a short printable tail of it, and a
// last readable line of the worker's still comes through.
TEST(ParakeetWorkerQueue, AWorkerThatFloodsItsErrorOutputGivesAShortPrintableMessage) {
    // 50 MB of ASCII, controls and escapes included: valid UTF-8, no text.
    const std::string garbage = "head -c 50000000 /dev/urandom | tr '\\200-\\377' '\\000-\\177' >&2";
    // Each case adds one shell line after the garbage and names the text with which the error
    // message has to end.
    struct Case {
        const char* what;
        std::string afterGarbage;
        std::string messageEnd;
    };
    // The printed line starts with a line break to part it from the garbage before it. Its tab has
    // to come out as a space, and the letters outside ASCII have to survive the cleaning.
    const std::vector<Case> cases = {
        {"garbage alone", "", ""},
        {"a last line", "printf '\\nModell defekt:\\tGröße falsch\\n' >&2", "Modell defekt: Größe falsch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The script reads one line before it floods, so it ends while a job is waiting and not
        // during the start. No responder is needed, since the worker exits without an answer.
        FakeWorkerSetup setup("hello\nready\nread -r line\n" + garbage + "\n" + c.afterGarbage + "\nexit 0");
        ParakeetWorkerSupervisor supervisor(setup.configuration);
        try {
            submitTo(supervisor, setup.program);
            FAIL() << "an unanswered job succeeded";
        } catch (const ParakeetTranscriptionError& error) {
            ASSERT_EQ(error.errorCase(), ParakeetTranscriptionError::Case::workerExited);
            const std::string message = error.what();
            // size() counts bytes, so letters outside ASCII weigh more than one. The limit covers
            // the fixed German text as well as the tail.
            EXPECT_LE(message.size(), 1000u);
            const auto scalars = platform::unicode::scalars(message);
            // The result is empty if the bytes are not valid UTF-8, and the next line dereferences
            // it, hence the hard stop.
            ASSERT_TRUE(scalars) << "not text";
            // Line breaks, tabs and escapes count as controls too, so the message has to be a
            // single line that is fit to show.
            EXPECT_EQ(std::count_if(scalars->begin(), scalars->end(), platform::unicode::isControlOrFormat), 0);
            EXPECT_TRUE(message.starts_with("Der Parakeet-Worker endete unerwartet")) << message;
            EXPECT_TRUE(message.ends_with(c.messageEnd)) << message;
        }
    }
}

TEST(ParakeetWorkerQueue, TimeBudgets) {
    const ParakeetWorkerDeadlinePolicy live;
    // 120 s of overhead plus a tenth of the audio: 120 + 60 × 0.1 = 126.
    EXPECT_DOUBLE_EQ(ParakeetWorkerSupervisor::jobTimeout(live, 60, false), 126);
    // Ten hours are 36000 s and would give 120 + 3600 = 3720, which is cut to the maximum of 3600.
    EXPECT_DOUBLE_EQ(ParakeetWorkerSupervisor::jobTimeout(live, 10 * 3600, false), 3600);
    // Even one second of audio adds its tenth: 120 + 0.1 lies just above the minimum of 120.
    EXPECT_DOUBLE_EQ(ParakeetWorkerSupervisor::jobTimeout(live, 1, false), 120.1);
    // The time for a first download is added after the recognition budget is worked out, so the
    // sum of 21726 may exceed the maximum of 3600.
    EXPECT_DOUBLE_EQ(ParakeetWorkerSupervisor::jobTimeout(live, 60, true), 126 + 21600);
    const ParakeetWorkerConfiguration configuration;
    // Preparation has no audio to count, which leaves 120 s, or 120 + 21600 = 21720 with a first
    // download.
    EXPECT_DOUBLE_EQ(ParakeetWorkerSupervisor::preparationTimeout(configuration, false), 120);
    EXPECT_DOUBLE_EQ(ParakeetWorkerSupervisor::preparationTimeout(configuration, true), 21720);
    ParakeetWorkerConfiguration quick;
    // The recognition values of 1 s would give less than the worker is allowed for its greeting,
    // so the 5 s take over.
    quick.helloTimeoutSeconds = 5;
    quick.deadlinePolicy.minimumRecognitionSeconds = 1;
    quick.deadlinePolicy.recognitionOverheadSeconds = 1;
    EXPECT_DOUBLE_EQ(ParakeetWorkerSupervisor::preparationTimeout(quick, false), 5) << "never below the hello time";
    EXPECT_STREQ(ParakeetTranscriptionError::timedOut(126 + 21600, true).what(),
                 "Parakeet wurde nach 21726 Sekunden beendet. Der erstmalige Modell-Download war nicht rechtzeitig "
                 "fertig. Internetverbindung und mindestens 1,5 GB freien Speicher prüfen; Audio bleibt erhalten.");
}

TEST(ParakeetWorkerQueue, CancelledWorkThatHasNotRunNeverReachesTheWorker) {
    QueueSetup setup;
    // Holds back the first answer until the test allows it, so that the first job is sure to be
    // running while the second is cancelled.
    std::promise<void> letFirstFinish;
    auto firstMayFinish = letFirstFinish.get_future().share();
    FakeWorkerResponder responder(setup.configuration.ipcRootURL, [&](const Request& request) {
        firstMayFinish.wait();
        return FakeWorkerResponder::success(request, "eins");
    });
    ParakeetWorkerSupervisor supervisor(setup.configuration);

    auto running = jobFor(setup.program);
    auto queued = jobFor(setup.program);
    auto runningResult = running.continuation->get_future();
    auto queuedResult = queued.continuation->get_future();
    // Copied now, as the job is moved into the queue below.
    const Uuid queuedID = queued.jobID;
    supervisor.enqueue(std::move(running));
    supervisor.enqueue(std::move(queued));
    // Waits until the first request has reached the responder. Before that, the refused idle
    // release below would not prove that a running job was the reason.
    ASSERT_TRUE(eventually([&] { return responder.seen().size() == 1; }));

    supervisor.cancel(queuedID);
    // A wait of zero just looks at the state. The answer has to come from cancel() itself, as the
    // first job still occupies the worker.
    ASSERT_EQ(queuedResult.wait_for(0s), std::future_status::ready) << "a queued job is cancelled at once";
    EXPECT_EQ(errorCaseOf(queuedResult), ParakeetTranscriptionError::Case::cancelled);
    // False means the release was refused. The running job must still get its answer, which is
    // checked two lines below.
    EXPECT_FALSE(supervisor.releaseIdleSession()) << "a job runs";
    letFirstFinish.set_value();
    EXPECT_EQ(runningResult.get().rawTranscript(), "eins");

    // A cancellation that comes before its job: the job is cancelled on
    // arrival and the id is forgotten.
    const Uuid earlyID = Uuid::random();
    // No job has this id yet, so the cancellation is remembered and counted until the job arrives.
    supervisor.cancel(earlyID);
    EXPECT_EQ(supervisor.pendingCancellationCount(), 1u);
    auto early = jobFor(setup.program, earlyID);
    auto earlyResult = early.continuation->get_future();
    supervisor.enqueue(std::move(early));
    ASSERT_EQ(earlyResult.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(errorCaseOf(earlyResult), ParakeetTranscriptionError::Case::cancelled);
    EXPECT_EQ(supervisor.pendingCancellationCount(), 0u);

    // A caller whose stop was requested before it called.
    std::stop_source stopped;
    // Requested before the call, so submit() finds the token already stopped and must not let the
    // job through to the worker.
    stopped.request_stop();
    try {
        submitTo(supervisor, setup.program, stopped.get_token());
        ADD_FAILURE() << "a stopped caller's job ran";
    } catch (const ParakeetTranscriptionError& error) {
        EXPECT_EQ(error.errorCase(), ParakeetTranscriptionError::Case::cancelled);
    }
    EXPECT_EQ(responder.seen().size(), 1u) << "no cancelled job reached the worker";
    // The stopped call leaves no remembered id behind either.
    EXPECT_EQ(supervisor.pendingCancellationCount(), 0u);
}

TEST(ParakeetWorkerQueue, LateCancellationsAreNotKeptForever) {
    QueueSetup setup;
    FakeWorkerResponder responder(setup.configuration.ipcRootURL,
                                  [](const Request& request) { return FakeWorkerResponder::success(request, "x"); });
    ParakeetWorkerSupervisor supervisor(setup.configuration);
    auto done = jobFor(setup.program);
    auto doneResult = done.continuation->get_future();
    const Uuid doneID = done.jobID;
    supervisor.enqueue(std::move(done));
    // Waits for the job to end, so that the cancellation below is certain to be late.
    doneResult.get();
    supervisor.cancel(doneID);
    EXPECT_EQ(supervisor.pendingCancellationCount(), 0u) << "the job has already completed";

    // Ten more unknown ids than the memory holds. The count has to stop at the limit, so
    // cancellations whose jobs never come cannot make it grow without end.
    for (std::size_t i = 0; i < ParakeetWorkerSupervisor::cancellationMemoryLimit + 10; ++i)
        supervisor.cancel(Uuid::random());
    EXPECT_EQ(supervisor.pendingCancellationCount(), ParakeetWorkerSupervisor::cancellationMemoryLimit);
}

TEST(ParakeetWorkerQueue, CancellingTheRunningJobEndsItsWorkerWithinAPoll) {
    QueueSetup setup;
    // The running job notices a cancellation at its next poll, so this interval is part of the
    // time measured below.
    setup.configuration.pollIntervalSeconds = 0.02;
    FakeWorkerResponder responder(setup.configuration.ipcRootURL,
                                  [](const Request& request) -> std::optional<Response> {
                                      // The number alone would not do, because the new worker's
                                      // first request is number 1 as well. The path tells them
                                      // apart: take.wav stays unanswered and other.wav gets its
                                      // text.
                                      if (request.sequence == 1 && request.audioPath == "/recordings/take.wav")
                                          return std::nullopt;
                                      return FakeWorkerResponder::success(request, "neu");
                                  });
    ParakeetWorkerSupervisor supervisor(setup.configuration);

    std::stop_source caller;
    // submit() blocks its caller, so it runs on a thread of its own while this one requests the
    // stop.
    auto result =
        std::async(std::launch::async, [&] { return submitTo(supervisor, setup.program, caller.get_token()); });
    // Without this wait the stop could come before the job has started, and the test would cover a
    // queued job instead of a running one.
    ASSERT_TRUE(eventually([&] { return responder.seen().size() == 1; }));
    const pid_t worker = setup.workerID();
    // Taken before the request, so the measured time covers noticing the stop as well as ending
    // the process.
    const auto cancelledAt = std::chrono::steady_clock::now();
    caller.request_stop();
    try {
        result.get();
        FAIL() << "the cancelled job succeeded";
    } catch (const ParakeetTranscriptionError& error) {
        EXPECT_EQ(error.errorCase(), ParakeetTranscriptionError::Case::cancelled) << error.what();
    }
    // SIGTERM ends the script at once; without it the stop would take the
    // grace period of 0.3 s first.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 250ms);
    EXPECT_FALSE(isRunning(worker));
    EXPECT_FALSE(supervisor.session);

    // Uses another recording, which the responder does answer, and passes no stop token, so the
    // earlier request cannot touch this job.
    const auto next = supervisor.submit(setup.program, "/recordings/other.wav", {}, 3, {}, false);
    EXPECT_EQ(next.rawTranscript(), "neu");
    EXPECT_NE(setup.workerID(), worker) << "the next job starts a new worker";
}

TEST(ParakeetWorkerQueue, PreparationStartsTheWorkerOnceAndJobsUseIt) {
    QueueSetup setup;
    FakeWorkerResponder responder(setup.configuration.ipcRootURL,
                                  [](const Request& request) { return FakeWorkerResponder::success(request, "x"); });
    ParakeetWorkerSupervisor supervisor(setup.configuration);
    // Returns once the worker is ready, so the session can be looked at right away.
    supervisor.prepare(setup.program, false, {});
    ASSERT_TRUE(supervisor.session);
    const Uuid worker = supervisor.session->workerInstanceID;
    // A live session: nothing is started and no file is read.
    fs::remove(supervisor.session->rootURL / "ready.v1.json");
    // The session is live, so the call has to return without reporting progress. The callback
    // would fail the test if it were called.
    supervisor.prepare(setup.program, false, [](const auto&) { ADD_FAILURE() << "no setup runs"; });
    submitTo(supervisor, setup.program);
    // The job went to the worker that the preparation had started, not to one of its own.
    EXPECT_EQ(responder.seen().at(0).second.workerInstanceID, worker);

    // An idle worker is asked to shut down before any signal.
    const pid_t process = setup.workerID();
    supervisor.shutdown();
    // The log outlives the worker, so its last line can still be read after the process has gone.
    EXPECT_EQ(setup.commands().back(), "shutdown.v1");
    EXPECT_FALSE(isRunning(process));
}

TEST(ParakeetWorkerQueue, AnIdleReleaseStopsTheWorkerAndWorkArrivingMeanwhileWaits) {
    QueueSetup setup;
    // Makes the script linger for 0.2 s once told to shut down. That opens the window in which the
    // next job arrives while the release is still under way.
    setup.configuration.environmentOverrides["FAKE_SHUTDOWN_DELAY"] = "0.2";
    FakeWorkerResponder responder(setup.configuration.ipcRootURL,
                                  [](const Request& request) { return FakeWorkerResponder::success(request, "x"); });
    ParakeetWorkerSupervisor supervisor(setup.configuration);
    // With no worker there is nothing in the way of a release, so the answer is true. False is
    // kept for a release that is refused.
    EXPECT_TRUE(supervisor.releaseIdleSession()) << "nothing to stop";

    submitTo(supervisor, setup.program);
    const pid_t first = setup.workerID();
    const Uuid firstInstance = supervisor.session->workerInstanceID;
    // The release waits for the worker to end, so it needs its own thread for a job to arrive
    // meanwhile.
    auto release = std::async(std::launch::async, [&] { return supervisor.releaseIdleSession(); });
    // The command in the log proves that the release has begun. Submitting earlier could let the
    // job win, and the release would then be refused.
    ASSERT_TRUE(eventually([&] {
        const auto commands = setup.commands();
        return !commands.empty() && commands.back() == "shutdown.v1";
    }));
    const auto response = submitTo(supervisor, setup.program);
    EXPECT_TRUE(release.get());
    EXPECT_FALSE(isRunning(first));
    EXPECT_NE(response.workerInstanceID, firstInstance) << "the job waited for the release and got a new worker";
    // A new worker starts its numbering again. From the old one this would have been number 2.
    EXPECT_EQ(response.sequence, 1u);
}

TEST(ParakeetWorkerQueue, ShutdownCancelsEverythingAndStopsTheWorker) {
    QueueSetup setup;
    // Gives no answers at all, so the shutdown is the one thing that can end the two jobs.
    FakeWorkerResponder responder(setup.configuration.ipcRootURL,
                                  [](const Request&) -> std::optional<Response> { return std::nullopt; });
    ParakeetWorkerSupervisor supervisor(setup.configuration);
    // Starts the worker ahead of the jobs, so its process id can be noted before anything is
    // stopped.
    supervisor.prepare(setup.program, false, {});
    const pid_t worker = setup.workerID();

    auto running = jobFor(setup.program);
    auto queued = jobFor(setup.program);
    auto runningResult = running.continuation->get_future();
    auto queuedResult = queued.continuation->get_future();
    supervisor.enqueue(std::move(running));
    supervisor.enqueue(std::move(queued));
    // From here one job is running and the other is waiting, so the shutdown has to deal with both
    // states.
    ASSERT_TRUE(eventually([&] { return responder.seen().size() == 1; }));

    // Two shutdowns overlap on purpose. Both have to return, and neither may disturb the other's
    // work on the session.
    auto second = std::async(std::launch::async, [&] { supervisor.shutdown(); });
    supervisor.shutdown();
    second.get();
    EXPECT_EQ(errorCaseOf(runningResult), ParakeetTranscriptionError::Case::cancelled);
    EXPECT_EQ(errorCaseOf(queuedResult), ParakeetTranscriptionError::Case::cancelled);
    EXPECT_FALSE(isRunning(worker));
    EXPECT_FALSE(supervisor.session);
    // Refused although there is no session left. Before a shutdown the same state gives true, so
    // the supervisor remembers that it is closed.
    EXPECT_FALSE(supervisor.releaseIdleSession());

    const auto before = std::chrono::steady_clock::now();
    try {
        submitTo(supervisor, setup.program);
        FAIL() << "work ran after the shutdown";
    } catch (const ParakeetTranscriptionError& error) {
        EXPECT_EQ(error.errorCase(), ParakeetTranscriptionError::Case::cancelled);
    }
    // Far less than a job's time budget: the call has to be turned away at once instead of waiting
    // in a queue that nobody serves any more.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms);
    // The one request is that of the running job. Neither the queued job nor the late call got as
    // far as a worker.
    EXPECT_EQ(responder.seen().size(), 1u);
}

} // namespace
} // namespace velmora
