/*
 * Lets result, error and cancellation compete for one flag, completed_, which is set once under
 * the lock. The winner moves the promise and the task out of the shared fields and acts on them
 * after unlocking. Either install may come after the end, and then settles its argument at once
 * instead of storing it.
 */
#include "Velmora/Transcription/LegacySpeechResultState.h"

#include "Velmora/Domain/CancellationError.h"

namespace velmora {

namespace {

void resumeWithCancellation(const LegacySpeechResultState::Continuation& continuation) {
    if (continuation) continuation->set_exception(std::make_exception_ptr(CancellationError()));
}

} // namespace

void LegacySpeechResultState::install(Continuation continuation) {
    {
        std::lock_guard guard(lock_);
        if (!completed_) {
            continuation_ = std::move(continuation);
            return;
        }
    }
    resumeWithCancellation(continuation);
}

void LegacySpeechResultState::install(std::unique_ptr<platform::speech::SpeechRecognitionTask> task) {
    {
        std::lock_guard guard(lock_);
        if (!completed_) {
            recognitionTask_ = std::move(task);
            return;
        }
    }
    if (task) task->cancel();
}

void LegacySpeechResultState::finish(Outcome outcome) {
    Continuation continuation;
    // Declared outside the locked block so that the task is destroyed after the lock is released.
    std::unique_ptr<platform::speech::SpeechRecognitionTask> finishedTask;
    {
        std::lock_guard guard(lock_);
        if (completed_) return;
        completed_ = true;
        // The recognition ended by itself; it is dropped, not cancelled.
        finishedTask = std::move(recognitionTask_);
        continuation = std::move(continuation_);
    }
    // Without a promise the outcome is lost, and a promise installed later receives
    // CancellationError.
    if (!continuation) return;
    if (auto* error = std::get_if<std::exception_ptr>(&outcome)) {
        continuation->set_exception(*error);
    } else {
        continuation->set_value(std::move(std::get<std::string>(outcome)));
    }
}

void LegacySpeechResultState::cancel() {
    Continuation continuation;
    std::unique_ptr<platform::speech::SpeechRecognitionTask> task;
    {
        std::lock_guard guard(lock_);
        if (completed_) return;
        completed_ = true;
        task = std::move(recognitionTask_);
        continuation = std::move(continuation_);
    }
    // Should this call report back through finish, the lock is free and completed_ already set, so
    // that report is dropped.
    if (task) task->cancel();
    resumeWithCancellation(continuation);
}

} // namespace velmora
