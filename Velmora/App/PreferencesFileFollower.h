#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>

class QSocketNotifier;

namespace platform::foundation {
class FolderChangeWatch;
class UserDefaults;
} // namespace platform::foundation

namespace velmora {

struct PreferencesFileFollowerConstants {
    // An editor's save is a burst of changes (written beside, moved over,
    // or emptied and written): it is read once it has settled.
    static constexpr std::chrono::milliseconds settleTime{150};
};

// Follows the preferences file while the program runs: what another writer
// stores there (a hand edit, a second copy of the program, a dotfiles tool)
// is taken into the store and handed on, on the main thread. The kernel
// tells of changes in the file's folder; nothing wakes while nothing
// changes. Where the kernel gives no watch, the journal says that hand edits
// reach the program at its next start.
class PreferencesFileFollower final : public QObject {
public:
    PreferencesFileFollower(std::shared_ptr<platform::foundation::UserDefaults> defaults,
                            std::function<void(const std::set<std::string>& keys)> onChange, QObject* parent = nullptr);
    ~PreferencesFileFollower() override;

    // Whether changes are followed now.
    bool isFollowing() const;

private:
    void takeEvents();
    void takeChanges();

    std::shared_ptr<platform::foundation::UserDefaults> defaults_;
    std::function<void(const std::set<std::string>&)> onChange_;
    std::unique_ptr<platform::foundation::FolderChangeWatch> watch_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer settle_;
};

} // namespace velmora
