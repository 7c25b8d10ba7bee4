#pragma once

#include "Velmora/Languages/AppLanguage.h"

#include <QObject>
#include <functional>
#include <vector>

#include <memory>
#include <optional>
#include <string>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace velmora {

class AppModel;
class AppShellBridge;

// The tray item: the five-bar glyph, a tooltip with the dictation status,
// and a menu rebuilt from the controller each time it opens (start or stop,
// dictation language, dashboard, setup, updates, quit). It keeps no state
// of its own beyond the controller it reads.
class VelmoraMenuBarController : public QObject {
public:
    static VelmoraMenuBarController& shared();
    VelmoraMenuBarController(AppShellBridge& bridge);
    ~VelmoraMenuBarController() override;

    void start(AppModel& model);
    void setVisible(bool visible);
    void refreshPresentation();
    void rebuildMenu();

    bool hasModel() const { return model_ != nullptr; }
    QMenu& menu() const { return *menu_; }
    QSystemTrayIcon& statusItem() const { return *statusItem_; }
    QString toolTip() const;

    std::string currentLanguageIdentifier(const AppModel& model) const;
    std::string currentLanguageName(const AppModel& model) const;
    static bool languageSelectionIsDisabled(const AppModel& model);

    // Menu actions.
    void toggleDictation();
    void selectLanguage(QAction& item);
    void openDashboard();
    void openSetup();
    void checkForUpdates();
    void quit();

    // Where the dashboard, the setup guide, the update check and the quit
    // lead; the application entry binds them. Without a binding the update
    // check posts the check-for-updates notification and opens the
    // dashboard, whose update line shows the outcome.
    std::function<void()> onOpenDashboard;
    std::function<void()> onOpenSetup;
    std::function<void()> onCheckForUpdates;
    std::function<void()> onQuit;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMenu* languageMenu(const AppModel& model);

    AppShellBridge& bridge_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> statusItem_;
    AppModel* model_ = nullptr;
    QMetaObject::Connection modelChanges_;
    std::vector<QMetaObject::Connection> modelConnections_;
};

} // namespace velmora
