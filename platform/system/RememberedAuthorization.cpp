/*
 * Puts two faces over one authorization source, differing in whether reading the standing waits
 * for the source. Both hold the source and a copy of the same RememberedAnswer, whose copies share
 * state, so what one face learns the other reads. Requests from either go to the source, and their
 * outcome updates that shared standing before the caller hears of it.
 */
#include "platform/system/RememberedAuthorization.h"

namespace platform::system {

class RememberedAuthorization::WithoutWaiting final : public PrivacyAuthorization {
public:
    WithoutWaiting(std::shared_ptr<PrivacyAuthorization> source, RememberedAnswer<AuthorizationStatus> standing)
        : source_(std::move(source)), standing_(std::move(standing)) {}

    AuthorizationStatus authorizationStatus() override { return standing_.withoutWaiting(); }
    void requestAccess(std::function<void(bool)> completion) override {
        // The callback holds its own copy of the standing, so the answer may arrive after this
        // face is gone.
        source_->requestAccess([standing = standing_, completion = std::move(completion)](bool granted) {
            // This only starts a question, so `completion` may still read the former standing.
            standing.askAgain();
            if (completion) completion(granted);
        });
    }

private:
    std::shared_ptr<PrivacyAuthorization> source_;
    RememberedAnswer<AuthorizationStatus> standing_;
};

class RememberedAuthorization::Asking final : public PrivacyAuthorization {
public:
    Asking(std::shared_ptr<PrivacyAuthorization> source, RememberedAnswer<AuthorizationStatus> standing)
        : source_(std::move(source)), standing_(std::move(standing)) {}

    AuthorizationStatus authorizationStatus() override { return standing_.asked(); }
    void requestAccess(std::function<void(bool)> completion) override {
        // A grant is a standing; a refusal may be one or a server that was
        // not there, which the next question tells.
        source_->requestAccess([standing = standing_, completion = std::move(completion)](bool granted) {
            if (granted) {
                // Learning comes first, so the change handler has run and the grant is readable
                // when `completion` is called.
                standing.learn(AuthorizationStatus::authorized);
            } else {
                standing.askAgain();
            }
            if (completion) completion(granted);
        });
    }

private:
    std::shared_ptr<PrivacyAuthorization> source_;
    RememberedAnswer<AuthorizationStatus> standing_;
};

// `source` is copied, not moved, because the question's lambda needs it as well; that copy keeps
// the source alive for a question under way.
RememberedAuthorization::RememberedAuthorization(std::shared_ptr<PrivacyAuthorization> source,
                                                 AuthorizationStatus before)
    : source_(source), standing_([source] { return source->authorizationStatus(); }, before) {}

std::shared_ptr<PrivacyAuthorization> RememberedAuthorization::withoutWaiting() const {
    return std::make_shared<WithoutWaiting>(source_, standing_);
}

std::shared_ptr<PrivacyAuthorization> RememberedAuthorization::asking() const {
    return std::make_shared<Asking>(source_, standing_);
}

} // namespace platform::system
