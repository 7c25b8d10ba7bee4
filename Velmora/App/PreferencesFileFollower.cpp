/*
 * Turns kernel events in the preferences folder into one callback with the changed keys. Activity
 * on the watch's descriptor wakes takeEvents, which filters by file name and restarts a
 * single-shot timer; when that runs out, takeChanges has the store take in the file and passes the
 * keys on. Both steps run in the event loop of the thread this object lives on.
 */
#include "Velmora/App/PreferencesFileFollower.h"

#include "Velmora/Diagnostics/RuntimeDiagnostics.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/FolderChangeWatch.h"
#include "platform/foundation/UserDefaults.h"

#include <QSocketNotifier>

#include <exception>

namespace velmora {

namespace {

using platform::log::LogType;

} // namespace

PreferencesFileFollower::PreferencesFileFollower(std::shared_ptr<platform::foundation::UserDefaults> defaults,
                                                 std::function<void(const std::set<std::string>& keys)> onChange,
                                                 QObject* parent)
    : QObject(parent), defaults_(std::move(defaults)), onChange_(std::move(onChange)) {
    const std::filesystem::path file = defaults_->fileURL(defaults_->domainName());
    std::string reason;
    try {
        // The folder the store makes at its first write: made now, so that a
        // first file written by hand is seen too.
        platform::foundation::createPrivateDirectories(file.parent_path());
        watch_ = platform::foundation::FolderChangeWatch::make(file.parent_path(), &reason);
    } catch (const std::exception& error) {
        reason = error.what();
    }
    // With no watch, notifier_ stays null and the timer is never started, so isFollowing answers
    // false for good.
    if (!watch_) {
        RuntimeDiagnostics::lifecycle().log(LogType::defaultType,
                                            "Settings: changes made to " + file.string() +
                                                " while the program runs reach it at its next start (" + reason + ")");
        return;
    }
    settle_.setSingleShot(true);
    settle_.setInterval(PreferencesFileFollowerConstants::settleTime);
    QObject::connect(&settle_, &QTimer::timeout, this, [this] { takeChanges(); });
    notifier_ = new QSocketNotifier(watch_->descriptor(), QSocketNotifier::Read, this);
    QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] { takeEvents(); });
}

// As a child, the notifier would otherwise be deleted by ~QObject, after the member watch_ has
// already been destroyed.
PreferencesFileFollower::~PreferencesFileFollower() {
    // The notifier goes before the descriptor it waits on.
    delete notifier_;
}

bool PreferencesFileFollower::isFollowing() const {
    return notifier_ && notifier_->isEnabled();
}

void PreferencesFileFollower::takeEvents() {
    const std::filesystem::path file = defaults_->fileURL(defaults_->domainName());
    // Starting a running timer begins its interval anew: events at 0, 60 and 120 ms lead to one
    // read at about 270 ms.
    if (watch_->takeChangesOf(file.filename().string())) settle_.start();
    if (watch_->folderIsGone()) {
        // From here isFollowing answers false. A change reported in the same round has already
        // started the timer and is still read.
        notifier_->setEnabled(false);
        RuntimeDiagnostics::lifecycle().log(LogType::defaultType, "Settings: the folder of " + file.string() +
                                                                      " went; changes made to it reach the "
                                                                      "program at its next start");
    }
}

void PreferencesFileFollower::takeChanges() {
    const std::set<std::string> keys = defaults_->takeChangesFromFile();
    // Events that leave no key changed end here, without a journal line or a callback.
    if (keys.empty()) return;
    std::string named;
    for (const std::string& key : keys) named += (named.empty() ? "\"" : ", \"") + key + "\"";
    RuntimeDiagnostics::lifecycle().log(LogType::defaultType,
                                        "Settings: " + named + " changed in the preferences file; the program follows");
    if (onChange_) onChange_(keys);
}

} // namespace velmora
