#pragma once

#include "Velmora/CustomWords/CustomWordsBoostModelState.h"
#include "Velmora/Localization/InterfaceLanguage.h"

#include <QWidget>

#include <optional>
#include <string>

class QLabel;
class QProgressBar;

namespace velmora {

class DashboardView;
class SettingsSwitchHeader;
class SymbolLabel;
class VelmoraSettingsBezelButton;

// The switch of the custom-words second pass and the state of its model:
// the download with its progress and a cancel button, a paused or failed
// download to resume, the verification, the ready model, and while the
// pass is off the deletion of what is left on disk.
class CustomWordsBoostSettings : public QWidget {
public:
    struct DownloadProgress {
        double fraction = 0;
        int percent = 0;
        bool operator==(const DownloadProgress&) const = default;
    };
    static DownloadProgress downloadProgress(std::int64_t received, std::int64_t total);
    static std::string failureMessageKey(CustomWordsBoostDownloadFailure::Case failure);
    // What a failed download says: a network failure names its cause as
    // the speech model's setup does (a server status, an answer that is not
    // the model, a trickle), else the case's own text.
    static std::string failureMessage(CustomWordsBoostDownloadFailure::Case failure,
                                      const std::optional<ipc::ParakeetWorkerFailureCause>& cause,
                                      InterfaceLanguage language);

    explicit CustomWordsBoostSettings(DashboardView& dashboard);

    void update();

    SettingsSwitchHeader& header() const { return *header_; }
    VelmoraSettingsBezelButton& deleteButton() const { return *delete_; }
    QWidget& downloadPanel() const { return *downloadPanel_; }
    QProgressBar& downloadBar() const { return *downloadBar_; }
    QLabel& percentLabel() const { return *percent_; }
    QLabel& byteLine() const { return *bytes_; }
    VelmoraSettingsBezelButton& cancelButton() const { return *cancel_; }
    QWidget& actionRow() const { return *actionRow_; }
    QLabel& actionMessage() const { return *actionMessage_; }
    VelmoraSettingsBezelButton& actionButton() const { return *action_; }
    QWidget& verifyingPanel() const { return *verifyingPanel_; }
    SymbolLabel& readyLabel() const { return *ready_; }

private:
    DashboardView& dashboard_;
    SettingsSwitchHeader* header_;
    QLabel* explanation_;
    VelmoraSettingsBezelButton* delete_;
    QWidget* downloadPanel_;
    QProgressBar* downloadBar_;
    QLabel* percent_;
    QLabel* bytes_;
    QLabel* downloadingText_;
    VelmoraSettingsBezelButton* cancel_;
    QWidget* actionRow_;
    QLabel* actionMessage_;
    bool actionFailed_ = false;
    VelmoraSettingsBezelButton* action_;
    QWidget* verifyingPanel_;
    QProgressBar* verifyingBar_;
    QLabel* verifyingText_;
    SymbolLabel* ready_;
};

} // namespace velmora
