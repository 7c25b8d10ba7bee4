/*
 * Sends work for the session store through a storage queue and brings the outcomes back by way of
 * the main thread. Jobs capture the store, the answering and the save tables by shared pointer,
 * not this object, so they can still run once it is gone. Saves of one session merge while they
 * wait; a mutex guards the tables that callers and the queue's thread share. Once end has let go
 * of queue_, run and save drop what they are given.
 */
#include "Velmora/App/SessionStorage.h"

#include "Velmora/Sessions/SessionStore.h"

#include <algorithm>
#include <future>

namespace velmora {

using platform::foundation::Uuid;

SessionStorage::SessionStorage(std::shared_ptr<SessionStore> store, std::shared_ptr<StorageQueue> queue,
                               Poster toMainThread)
    : store_(std::move(store)), queue_(std::move(queue)),
      answering_(std::make_shared<const Answering>(Answering{queue_->runsInline(), std::move(toMainThread)})) {
    // Long work of the store gives its pauses to the dictation's urgent jobs.
    store_->setPacing([queue = std::weak_ptr<StorageQueue>(queue_)] {
        // Held weakly because the queue's jobs hold the store, which holds this callback: a strong
        // pointer would close a cycle. The lock taken here can become the last reference, so the
        // queue may be destroyed on its own thread.
        const auto running = queue.lock();
        return !running || running->pause();
    });
}

SessionStorage::~SessionStorage() {
    // Told before the release, since destroying a threaded queue joins its thread and long work
    // would first run to its end.
    if (queue_) queue_->stopLongWork();
    queue_.reset();
}

bool SessionStorage::end(std::optional<std::chrono::steady_clock::time_point> deadline) {
    // Nothing is left to wait for, also on a second call after one that ran out of time.
    if (!queue_) return true;
    store_->stopWaitingForFlushes();
    queue_->stopLongWork();
    // Waited for here, not left to the queue's end: a job of long work may
    // hold the queue for a moment, and its thread would then end unjoined.
    auto ran = std::make_shared<std::promise<void>>();
    std::future<void> drained = ran->get_future();
    // Normal priority puts this marker behind every job posted so far; an urgent one would
    // overtake the saves. The promise is shared because the job may run after a timeout has ended
    // this call.
    queue_->post(Priority::normal, [ran] { ran->set_value(); });
    if (!deadline) {
        drained.wait();
    } else if (drained.wait_until(*deadline) != std::future_status::ready) {
        // The move leaves queue_ null, so later posts are dropped while the thread works on.
        leftToTheProcessEnd_ = std::move(queue_);
        return false;
    }
    queue_.reset();
    return true;
}

void SessionStorage::Answering::answer(std::vector<Answer> answers, std::exception_ptr error) const {
    // Callbacks are optional, and calling an empty std::function would throw.
    std::erase_if(answers, [](const Answer& answered) { return !answered; });
    if (answers.empty()) return;
    auto deliver = [answers = std::move(answers), error] {
        for (const Answer& answered : answers) answered(error);
    };
    if (inlineAnswers) return deliver();
    toMainThread(std::move(deliver));
}

void SessionStorage::run(Priority priority, std::function<void(SessionStore&)> work, Answer answered,
                         const std::optional<Uuid>& session) {
    if (!queue_) return;
    if (session) {
        std::lock_guard guard(saves_->mutex);
        // Closes the waiting save to newer records, though it keeps its place in the queue. Save
        // A, normal work, save B thus run in that order, instead of B's record being written ahead
        // of the work.
        saves_->open.erase(*session);
    }
    queue_->post(priority,
                 [answering = answering_, store = store_, work = std::move(work), answered = std::move(answered)] {
                     std::exception_ptr error;
                     try {
                         work(*store);
                     } catch (...) {
                         error = std::current_exception();
                     }
                     answering->answer({answered}, error);
                 });
}

void SessionStorage::save(SessionMetadata record, Answer answered) {
    if (!queue_) return;
    const Uuid id = record.id;
    std::shared_ptr<PendingSave> pending;
    {
        std::lock_guard guard(saves_->mutex);
        // Records 1, 2 and 3 saved before the job starts make one write, of record 3, whose
        // outcome goes to all three answers.
        if (auto open = saves_->open.find(id); open != saves_->open.end()) {
            open->second->record = std::move(record);
            open->second->answers.push_back(std::move(answered));
            return;
        }
        pending = std::make_shared<PendingSave>(PendingSave{std::move(record), {std::move(answered)}});
        saves_->open[id] = pending;
        saves_->unwritten[id].push_back(pending);
    }
    queue_->post(Priority::normal, [answering = answering_, store = store_, saves = saves_, pending, id] {
        SessionMetadata record;
        std::vector<Answer> answers;
        {
            std::lock_guard guard(saves->mutex);
            // run may have closed this save already and a later save opened another under the same
            // id, which must stay open.
            if (auto open = saves->open.find(id); open != saves->open.end() && open->second == pending) {
                saves->open.erase(open);
            }
            // Copied, not moved: pendingRecord reads it from unwritten until the write is over.
            record = pending->record;
            answers = std::move(pending->answers);
        }
        // Written without the lock, so a slow drive does not hold up callers of save or
        // pendingRecord.
        std::exception_ptr error;
        try {
            store->save(record, store->directoryURL(id));
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard guard(saves->mutex);
            auto& unwritten = saves->unwritten[id];
            // Removed after a failed write too, and before the answer, so that a callback no
            // longer finds its own save pending.
            std::erase(unwritten, pending);
            if (unwritten.empty()) saves->unwritten.erase(id);
        }
        answering->answer(std::move(answers), error);
    });
}

std::optional<SessionMetadata> SessionStorage::pendingRecord(const Uuid& id) const {
    std::lock_guard guard(saves_->mutex);
    const auto found = saves_->unwritten.find(id);
    if (found == saves_->unwritten.end() || found->second.empty()) return std::nullopt;
    // Several saves can wait when run closed one in between; the last is the newest.
    return found->second.back()->record;
}

std::vector<SessionMetadata> SessionStorage::pendingRecords() const {
    std::vector<SessionMetadata> records;
    std::lock_guard guard(saves_->mutex);
    for (const auto& [id, unwritten] : saves_->unwritten) {
        if (!unwritten.empty()) records.push_back(unwritten.back()->record);
    }
    return records;
}

// An empty job behind the normal ones posted so far, whose answer is the signal. After end it is
// dropped and `then` is not called.
void SessionStorage::whenDrained(std::function<void()> then) {
    run(
        Priority::normal, [](SessionStore&) {}, [then = std::move(then)](std::exception_ptr) { then(); });
}

void SessionStorage::stopLongWork() {
    if (queue_) queue_->stopLongWork();
}

void SessionStorage::resumeLongWork() {
    if (queue_) queue_->resumeLongWork();
}

bool SessionStorage::runsInline() const {
    return answering_->inlineAnswers;
}

void SessionStorage::stopWaitingForFlushes() {
    store_->stopWaitingForFlushes();
}

} // namespace velmora
