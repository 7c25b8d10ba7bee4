#pragma once

#include "Velmora/Domain/RecoveryItem.h"
#include "Velmora/UI/DashboardInlineStatusPresentation.h"
#include "platform/foundation/JsonValue.h"
#include "platform/foundation/Uuid.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <set>
#include <string>

class QLabel;
class QMessageBox;
class QToolButton;
class QVBoxLayout;

namespace platform::foundation {
class NotificationCenter;
class UserDefaults;
} // namespace platform::foundation

namespace velmora {

class AppModel;
class DashboardDictationSettings;
class DashboardHistorySection;
class DashboardModelOperations;
class DashboardVocabularySettings;
class LaunchAtLoginPrompt;
class LaunchAtLoginSettings;
class LocalSpeechSetupCard;
class PermissionBanner;
class VelmoraUpdateCheckStatus;

// The dashboard: header, dictation settings, permission banners, the local
// speech setup, vocabulary and history, over the shared controller. It keeps
// only what belongs to its window (field drafts, pending confirmations,
// expanded rows); every setting is read from and written to the controller.
class DashboardView : public QWidget {
    Q_OBJECT

public:
    struct Environment {
        LaunchAtLoginSettings* launchAtLogin = nullptr;
        DashboardModelOperations* operations = nullptr;
        // Where the two section-expansion flags live.
        std::shared_ptr<platform::foundation::UserDefaults> defaults;
        // The build's information dictionary, for the version in the header.
        std::optional<platform::foundation::JsonValue::Object> infoDictionary;
        // Receives the check-for-updates request; the default center when
        // absent.
        platform::foundation::NotificationCenter* notificationCenter = nullptr;
        // Whose outcome the header's update line shows; the shared one when
        // absent.
        VelmoraUpdateCheckStatus* updateCheckStatus = nullptr;
    };

    static constexpr int maximumContentWidth = 640;
    static constexpr int sectionSpacing = 18;

    DashboardView(AppModel& model, Environment environment, QWidget* parent = nullptr);
    ~DashboardView() override;

    AppModel& model() const { return model_; }
    LaunchAtLoginSettings& launchAtLogin() const { return *environment_.launchAtLogin; }
    DashboardModelOperations& operations() const { return *environment_.operations; }
    const std::shared_ptr<platform::foundation::UserDefaults>& defaults() const { return environment_.defaults; }

    // True from arming to inserting, while a stored session is transcribed
    // again and while the previous recording still drains.
    bool settingsAreDisabled() const;
    DashboardInlineStatusPresentation inlineStatus() const;
    std::string idleStatusMessage() const;
    std::string localSpeechSetupMessage() const;

    // The two delete confirmations: each is shown while its state is set.
    bool isConfirmingDeleteAll() const { return isConfirmingDeleteAll_; }
    void setIsConfirmingDeleteAll(bool confirming);
    const std::optional<RecoveryItem>& pendingDeleteItem() const { return pendingDeleteItem_; }
    void setPendingDeleteItem(std::optional<RecoveryItem> item);
    QMessageBox* deleteAllConfirmation() const { return deleteAllConfirmation_; }
    QMessageBox* deleteOneConfirmation() const { return deleteOneConfirmation_; }

    std::set<platform::foundation::Uuid>& expandedHistoryItemIDs() { return expandedHistoryItemIDs_; }

    // The parts, for the application's own checks.
    QLabel& titleLabel() const { return *title_; }
    QLabel& iconLabel() const { return *icon_; }
    QLabel& versionLabel() const { return *version_; }
    QToolButton& checkForUpdatesButton() const { return *checkForUpdates_; }
    // What the latest check the user asked for found; hidden before the
    // first.
    QLabel& updateLine() const { return *updateLine_; }
    PermissionBanner& microphoneBanner() const { return *microphoneBanner_; }
    PermissionBanner& accessibilityBanner() const { return *accessibilityBanner_; }
    DashboardDictationSettings& dictationSettings() const { return *dictationSettings_; }
    LaunchAtLoginPrompt& launchAtLoginPrompt() const { return *launchAtLoginPrompt_; }
    LocalSpeechSetupCard& localSpeechSetup() const { return *localSpeechSetup_; }
    DashboardVocabularySettings& vocabularySettings() const { return *vocabularySettings_; }
    DashboardHistorySection& history() const { return *history_; }

    // Reads the controller and the login-item settings again.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void modelChanged();

private:
    QWidget* makeHeader();
    void refreshBanners();
    void fitCheckForUpdatesLabel();
    void refreshUpdateLine();
    void confirmDeleteOne();

    AppModel& model_;
    Environment environment_;
    bool isConfirmingDeleteAll_ = false;
    std::optional<RecoveryItem> pendingDeleteItem_;
    std::set<platform::foundation::Uuid> expandedHistoryItemIDs_;
    std::uint64_t launchAtLoginObserver_ = 0;
    std::uint64_t updateCheckObserver_ = 0;
    // Closed, the view reads nothing; what changed meanwhile is read once
    // it is shown again.
    bool isClosed_ = false;
    bool refreshIsDue_ = false;

    QVBoxLayout* column_ = nullptr;
    QLabel* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* version_ = nullptr;
    QToolButton* checkForUpdates_ = nullptr;
    QLabel* updateLine_ = nullptr;
    PermissionBanner* microphoneBanner_ = nullptr;
    PermissionBanner* accessibilityBanner_ = nullptr;
    DashboardDictationSettings* dictationSettings_ = nullptr;
    LaunchAtLoginPrompt* launchAtLoginPrompt_ = nullptr;
    LocalSpeechSetupCard* localSpeechSetup_ = nullptr;
    DashboardVocabularySettings* vocabularySettings_ = nullptr;
    DashboardHistorySection* history_ = nullptr;
    QMessageBox* deleteAllConfirmation_ = nullptr;
    QMessageBox* deleteOneConfirmation_ = nullptr;
};

} // namespace velmora
