#include "platform/system/RememberedAuthorization.h"

#include <mutex>
#include <system_error>
#include <thread>

namespace platform::system {

struct RememberedAuthorization::State {
    std::shared_ptr<PrivacyAuthorization> source;
    std::mutex mutex;
    AuthorizationStatus known;
    bool asking = false;
    std::function<void()> changed;

    // Keeps what the source answered; tells a change.
    void learn(AuthorizationStatus status) {
        std::function<void()> tell;
        {
            std::lock_guard lock(mutex);
            if (status == known) return;
            known = status;
            tell = changed;
        }
        if (tell) tell();
    }

    static void askAgain(const std::shared_ptr<State>& state) {
        {
            std::lock_guard lock(state->mutex);
            if (state->asking) return;
            state->asking = true;
        }
        const auto ask = [state] {
            const AuthorizationStatus status = state->source->authorizationStatus();
            {
                std::lock_guard lock(state->mutex);
                state->asking = false;
            }
            state->learn(status);
        };
        try {
            std::thread(ask).detach();
        } catch (const std::system_error&) {
            // No thread now: the next read asks again.
            std::lock_guard lock(state->mutex);
            state->asking = false;
        }
    }
};

class RememberedAuthorization::WithoutWaiting final : public PrivacyAuthorization {
public:
    explicit WithoutWaiting(std::shared_ptr<State> state) : state_(std::move(state)) {}

    AuthorizationStatus authorizationStatus() override {
        State::askAgain(state_);
        std::lock_guard lock(state_->mutex);
        return state_->known;
    }
    void requestAccess(std::function<void(bool)> completion) override {
        state_->source->requestAccess([state = state_, completion = std::move(completion)](bool granted) {
            State::askAgain(state);
            if (completion) completion(granted);
        });
    }

private:
    std::shared_ptr<State> state_;
};

class RememberedAuthorization::Asking final : public PrivacyAuthorization {
public:
    explicit Asking(std::shared_ptr<State> state) : state_(std::move(state)) {}

    AuthorizationStatus authorizationStatus() override {
        const AuthorizationStatus status = state_->source->authorizationStatus();
        state_->learn(status);
        return status;
    }
    void requestAccess(std::function<void(bool)> completion) override {
        // A grant is a standing; a refusal may be one or a server that was
        // not there, which the next question tells.
        state_->source->requestAccess([state = state_, completion = std::move(completion)](bool granted) {
            if (granted) {
                state->learn(AuthorizationStatus::authorized);
            } else {
                State::askAgain(state);
            }
            if (completion) completion(granted);
        });
    }

private:
    std::shared_ptr<State> state_;
};

RememberedAuthorization::RememberedAuthorization(std::shared_ptr<PrivacyAuthorization> source,
                                                 AuthorizationStatus before)
    : state_(std::make_shared<State>()) {
    state_->source = std::move(source);
    state_->known = before;
}

std::shared_ptr<PrivacyAuthorization> RememberedAuthorization::withoutWaiting() const {
    return std::make_shared<WithoutWaiting>(state_);
}

std::shared_ptr<PrivacyAuthorization> RememberedAuthorization::asking() const {
    return std::make_shared<Asking>(state_);
}

void RememberedAuthorization::setChangeHandler(std::function<void()> changed) const {
    std::lock_guard lock(state_->mutex);
    state_->changed = std::move(changed);
}

} // namespace platform::system
