#pragma once

#include "Velmora/App/StorageQueue.h"
#include "Velmora/Domain/SessionMetadata.h"
#include "platform/foundation/Uuid.h"

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velmora {

class SessionStore;

// The controller's way to its session store: every store call runs as a job
// on the storage queue, the store's one thread, and its outcome comes back
// on the main thread (at once, for a queue that runs jobs inline). The jobs
// of one session keep their order. A record save carries the newest record
// of its session: a save that still waits takes a newer record instead of
// queueing another, so slow writes never pile up nor write an older state
// over a newer one.
class SessionStorage {
public:
    using Priority = StorageQueue::Priority;
    // What a job threw (null when it succeeded), on the main thread.
    using Answer = std::function<void(std::exception_ptr)>;
    // Hands a task to the main thread; drops it once the controller is gone.
    using Poster = std::function<void(std::function<void()>)>;

    SessionStorage(std::shared_ptr<SessionStore> store, std::shared_ptr<StorageQueue> queue, Poster toMainThread);
    // Runs what was posted, then lets the queue go.
    ~SessionStorage();
    SessionStorage(const SessionStorage&) = delete;
    SessionStorage& operator=(const SessionStorage&) = delete;

    // Runs `work` on the queue. With `session`, a record save of that
    // session posted later is written after it, not folded into one posted
    // before.
    void run(Priority priority, std::function<void(SessionStore&)> work, Answer answered = {},
             const std::optional<platform::foundation::Uuid>& session = std::nullopt);
    // Writes `record` into the folder of its session; `answered` gets the
    // outcome of the write that carried it.
    void save(SessionMetadata record, Answer answered = {});
    // The newest record of the session that is not on disk yet, if any.
    std::optional<SessionMetadata> pendingRecord(const platform::foundation::Uuid& id) const;
    // The newest record of every session that is not on disk yet.
    std::vector<SessionMetadata> pendingRecords() const;
    // `then` runs on the main thread once every job posted so far has run.
    void whenDrained(std::function<void()> then);

    void stopLongWork();
    void resumeLongWork();
    bool runsInline() const;
    // From now on writes are in place once renamed, without waiting for the
    // drive to make them durable.
    void stopWaitingForFlushes();
    // For the process's end: runs what was posted (writes no longer waiting
    // for the drive, long work stopped at its next pause), then ends the
    // queue's thread. What is posted later is dropped, and no answer comes.
    // With a deadline it waits only until then: false when the queue had
    // not run everything by then (a drive that takes no write), whose thread
    // is then left to the process's end, never waited for here; what the
    // drive did not take, the repair at the next launch finishes.
    bool end(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

private:
    struct PendingSave {
        SessionMetadata record;
        std::vector<Answer> answers;
    };
    struct Saves {
        mutable std::mutex mutex;
        // The save of each session that has not started and may still take a
        // newer record.
        std::map<platform::foundation::Uuid, std::shared_ptr<PendingSave>> open;
        // Every save of each session not written yet, oldest first.
        std::map<platform::foundation::Uuid, std::vector<std::shared_ptr<PendingSave>>> unwritten;
    };

    // How answers reach the main thread, shared with the jobs, which may
    // outlive this object while its queue runs what was posted.
    struct Answering {
        bool inlineAnswers = false;
        Poster toMainThread;

        void answer(std::vector<Answer> answers, std::exception_ptr error) const;
    };

    std::shared_ptr<SessionStore> store_;
    std::shared_ptr<StorageQueue> queue_;
    // A queue whose end ran out of time: kept, not destroyed, since that
    // would wait for its thread.
    std::shared_ptr<StorageQueue> leftToTheProcessEnd_;
    std::shared_ptr<const Answering> answering_;
    std::shared_ptr<Saves> saves_ = std::make_shared<Saves>();
};

} // namespace velmora
