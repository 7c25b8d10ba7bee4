#pragma once

#include "Velmora/Languages/AppLanguageSection.h"
#include "Velmora/Localization/InterfaceLanguage.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QWidget;

namespace velmora {

class FirstMouseRecordingLanguageButton;

// What the recording panel's language button shows: the language groups,
// the recording's language and its short badge. The panel makes a new value
// at every change of the controller and hands it to `update`.
struct RecordingLanguageButton {
    std::vector<AppLanguageSection> sections;
    std::string selectedIdentifier;
    std::string selectedDisplayName;
    std::string badge;
    std::function<void(const std::string&)> onSelect;
    InterfaceLanguage interfaceLanguage = InterfaceLanguage::system;

    // Owns the menu of one button and keeps it while its inputs stay the
    // same, so an open menu is not replaced under the pointer.
    class Coordinator : public QObject {
    public:
        explicit Coordinator(std::function<void(const std::string&)> onSelect);
        ~Coordinator() override;

        void showMenu(FirstMouseRecordingLanguageButton& button);
        void selectLanguage(QAction& item);
        // The panel's content goes while this coordinator's menu is open:
        // the press that opened the menu still runs below the menu's loop,
        // inside that content. The menu closes; the content (taken from its
        // parent) and this coordinator are deleted once the loop returned.
        void retireAfterMenu(QWidget* content);

        std::function<void(const std::string&)> onSelect;
        std::unique_ptr<QMenu> menu;
        std::vector<std::string> menuSignature;
        QPointer<FirstMouseRecordingLanguageButton> button;
        bool isPresentingMenu = false;

    private:
        bool isRetired_ = false;
        QPointer<QWidget> retiredContent_;
    };

    std::unique_ptr<Coordinator> makeCoordinator() const;
    FirstMouseRecordingLanguageButton* makeView(Coordinator& coordinator) const;
    void updateView(FirstMouseRecordingLanguageButton& button, Coordinator& coordinator) const;
    std::unique_ptr<QMenu> makeMenu(Coordinator& coordinator) const;

    // The languages a recording can switch to: those a recognizer serves.
    static bool isListed(const AppLanguage& language);
};

} // namespace velmora
