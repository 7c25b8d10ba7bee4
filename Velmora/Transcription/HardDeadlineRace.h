#pragma once

#include "Velmora/Domain/CancellationError.h"
#include "Velmora/Domain/TranscriptionError.h"
#include "platform/dispatch/TaskThreads.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

namespace velmora {

// Decides once which of the operation, the deadline and the caller's own
// cancellation ends a call of `withHardDeadline`. Every later outcome is
// dropped; the caller is woken outside the lock and tasks are stopped
// outside it too.
template <typename Value>
class HardDeadlineRace {
public:
    enum class Winner { operation, deadline, cancellation };
    using Outcome = std::variant<Value, std::exception_ptr>;

    // Blocks the caller until the race is decided and hands it the outcome.
    // A race decided before the caller arrives keeps its outcome pending.
    Outcome installContinuation() {
        std::unique_lock guard(lock_);
        resolvedCondition_.wait(guard, [&] { return pendingResult_.has_value(); });
        Outcome outcome = std::move(*pendingResult_);
        pendingResult_.reset();
        return outcome;
    }

    // Stops both tasks at once when the race was decided before they were
    // handed over (a caller cancelled before it started).
    void installTasks(std::stop_source operationTask, std::stop_source timerTask) {
        {
            std::lock_guard guard(lock_);
            if (!isResolved_) {
                operationTask_ = std::move(operationTask);
                timerTask_ = std::move(timerTask);
                return;
            }
        }
        operationTask.request_stop();
        timerTask.request_stop();
    }

    void resolve(Outcome outcome, Winner winner) {
        std::optional<std::stop_source> operationTask;
        std::optional<std::stop_source> timerTask;
        {
            std::lock_guard guard(lock_);
            if (isResolved_) return;
            isResolved_ = true;
            pendingResult_ = std::move(outcome);
            operationTask = std::exchange(operationTask_, std::nullopt);
            timerTask = std::exchange(timerTask_, std::nullopt);
        }
        if (winner != Winner::operation && operationTask) operationTask->request_stop();
        if (timerTask) timerTask->request_stop();
        resolvedCondition_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable resolvedCondition_;
    std::optional<Outcome> pendingResult_;
    std::optional<std::stop_source> operationTask_;
    std::optional<std::stop_source> timerTask_;
    bool isResolved_ = false;
};

namespace hard_deadline_detail {

template <typename Result>
using ValueOf = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;

} // namespace hard_deadline_detail

// Runs `operation` as a job of `threads` against a timer. The caller gets
// whichever comes first: the operation's outcome (only after
// `onOperationFinished` returned), `timeoutError` at the deadline (after
// `onTimeout`), or a CancellationError when `caller` is stopped. The losing
// operation is asked to stop and left to end on its thread, which the owner
// of `threads` waits for; it still runs `onOperationFinished` with its own
// stop token. The timer has ended when the call returns.
template <typename Operation>
auto withHardDeadline(platform::dispatch::TaskThreads& threads, double seconds, TranscriptionError timeoutError,
                      std::function<void()> onTimeout, std::function<void(std::stop_token)> onOperationFinished,
                      Operation operation, std::stop_token caller = {})
    -> std::invoke_result_t<Operation, std::stop_token> {
    using Result = std::invoke_result_t<Operation, std::stop_token>;
    using Value = hard_deadline_detail::ValueOf<Result>;
    using Race = HardDeadlineRace<Value>;

    auto race = std::make_shared<Race>();
    std::stop_callback onCancel(
        caller, [race] { race->resolve(std::make_exception_ptr(CancellationError()), Race::Winner::cancellation); });

    std::stop_source operationTask;
    std::stop_source timerTask;
    // Handed over before either thread starts, so a caller cancelled before
    // this point has both stopped before they look at their tokens.
    race->installTasks(operationTask, timerTask);
    threads.start(platform::dispatch::TaskPriority::medium,
                  [race, token = operationTask.get_token(), operation = std::move(operation),
                   onOperationFinished = std::move(onOperationFinished)]() mutable {
                      typename Race::Outcome outcome{std::exception_ptr{}};
                      try {
                          if constexpr (std::is_void_v<Result>) {
                              operation(token);
                              outcome = Value{};
                          } else {
                              outcome = Value(operation(token));
                          }
                      } catch (...) {
                          outcome = std::current_exception();
                      }
                      if (onOperationFinished) onOperationFinished(token);
                      race->resolve(std::move(outcome), Race::Winner::operation);
                  });
    // Stopped by the race's end whoever wins, so joining it at the return
    // waits for nothing.
    std::jthread timer([race, token = timerTask.get_token(), seconds, timeoutError = std::move(timeoutError),
                        onTimeout = std::move(onTimeout)] {
        std::mutex sleepLock;
        std::condition_variable_any sleeper;
        std::unique_lock guard(sleepLock);
        const auto delay =
            std::chrono::nanoseconds(static_cast<std::uint64_t>(std::max(seconds, 0.0) * 1'000'000'000.0));
        if (sleeper.wait_for(guard, token, delay, [] { return false; }) || token.stop_requested()) return;
        guard.unlock();
        if (onTimeout) onTimeout();
        race->resolve(std::make_exception_ptr(timeoutError), Race::Winner::deadline);
    });

    auto outcome = race->installContinuation();
    if (auto* error = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*error);
    if constexpr (!std::is_void_v<Result>) return std::move(std::get<Value>(outcome));
}

} // namespace velmora
