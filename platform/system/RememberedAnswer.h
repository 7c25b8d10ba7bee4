#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace platform::system {

// What a service of the desktop answers (the sound server about the
// microphone, the accessibility bus about its switch), readable where
// nothing may wait for the service, which may take its whole time-out to
// answer or never be there.
//
// withoutWaiting() answers at once with what was learnt last, `before`
// until the service first answered, and asks the service again on a thread
// of its own, one question at a time. asked() is for those that must decide
// on a fresh answer and may wait: it asks the service itself. What either
// learns is kept, and a new answer is told to the change handler, on the
// thread that learnt it. Copies share what they learnt; a question under way
// ends by itself (the service's call is bounded), and nobody waits for it.
template <typename Answer>
class RememberedAnswer {
public:
    RememberedAnswer(std::function<Answer()> ask, Answer before) : state_(std::make_shared<State>()) {
        state_->ask = std::move(ask);
        state_->known = std::move(before);
    }

    Answer withoutWaiting() const {
        askAgain();
        std::lock_guard lock(state_->mutex);
        return state_->known;
    }

    Answer asked() const {
        Answer answer = state_->ask();
        learn(answer);
        return answer;
    }

    // Keeps an answer learnt elsewhere (a request the service granted).
    void learn(const Answer& answer) const { State::learn(*state_, answer); }

    // Asks the service on a thread of its own, unless a question is under way.
    void askAgain() const {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->asking) return;
            state_->asking = true;
        }
        const auto ask = [state = state_] {
            const Answer answer = state->ask();
            {
                std::lock_guard lock(state->mutex);
                state->asking = false;
            }
            State::learn(*state, answer);
        };
        try {
            std::thread(ask).detach();
        } catch (const std::system_error&) {
            // No thread now: the next read asks again.
            std::lock_guard lock(state_->mutex);
            state_->asking = false;
        }
    }

    // Any thread; replaces the handler before.
    void setChangeHandler(std::function<void()> changed) const {
        std::lock_guard lock(state_->mutex);
        state_->changed = std::move(changed);
    }

private:
    struct State {
        std::function<Answer()> ask;
        std::mutex mutex;
        Answer known;
        bool asking = false;
        std::function<void()> changed;

        static void learn(State& state, const Answer& answer) {
            std::function<void()> tell;
            {
                std::lock_guard lock(state.mutex);
                if (answer == state.known) return;
                state.known = answer;
                tell = state.changed;
            }
            if (tell) tell();
        }
    };
    std::shared_ptr<State> state_;
};

} // namespace platform::system
