#pragma once

#include "Velmora/UI/ProductCardStyle.h"
#include "Velmora/UI/VelmoraMotion.h"

#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace velmora {

class CountBadge;
class CustomWordsBoostSettings;
class DashboardView;
class SettingsSwitchHeader;
class SymbolLabel;
class VelmoraChevron;
class VelmoraSettingsBezelButton;
struct TextSnippet;

// The vocabulary card: the custom vocabulary with each entry's spoken form,
// the custom-words second pass, the text snippets and the voice-command and
// filler-word switches. The header stays; the rest collapses, and whether
// it is open is remembered across launches. Drafts and the feedback line
// belong to this dashboard and survive collapsing.
class DashboardVocabularySettings : public ProductCardStyle {
public:
    static constexpr const char* expandedKey = "vocabularyIsExpanded";

    explicit DashboardVocabularySettings(DashboardView& dashboard);

    void update();

    bool isVocabularyExpanded() const;
    void setVocabularyExpanded(bool expanded);

    // What Return in the vocabulary field and the add button do.
    void addVocabularyEntry();
    // What the snippet fields' Return and their add button do.
    void addTextSnippetEntry();

    const std::optional<std::string>& vocabularyFeedback() const { return vocabularyFeedback_; }
    bool vocabularyFeedbackIsError() const { return vocabularyFeedbackIsError_; }

    QToolButton& header() const { return *header_; }
    VelmoraChevron& chevron() const { return *chevron_; }
    QWidget& body() const { return *body_; }
    CountBadge& vocabularyCount() const { return *vocabularyCount_; }
    CountBadge& snippetCount() const { return *snippetCount_; }
    QLineEdit& vocabularyField() const { return *vocabularyField_; }
    VelmoraSettingsBezelButton& vocabularyAddButton() const { return *vocabularyAdd_; }
    QLabel& feedbackLabel() const { return *feedback_; }
    QWidget& vocabularyList() const { return *vocabularyList_; }
    QWidget& snippetList() const { return *snippetList_; }
    QLineEdit& snippetShortcutField() const { return *snippetShortcut_; }
    QLineEdit& snippetReplacementField() const { return *snippetReplacement_; }
    VelmoraSettingsBezelButton& snippetAddButton() const { return *snippetAdd_; }
    SettingsSwitchHeader& voiceCommandsSwitch() const { return *voiceCommands_; }
    SettingsSwitchHeader& fillerWordsSwitch() const { return *fillerWords_; }
    CustomWordsBoostSettings& customWordsBoostSettings() const { return *customWordsBoost_; }

private:
    void rebuildVocabularyRows(const std::vector<std::string>& entries);
    void rebuildSnippetRows(const std::vector<TextSnippet>& snippets);
    void closeRemovedRow(QVBoxLayout& rows);
    void updateFeedback();
    void updateAddButtons();

    DashboardView& dashboard_;
    QToolButton* header_;
    SymbolLabel* headerTitle_;
    CountBadge* vocabularyCount_;
    VelmoraChevron* chevron_;
    QWidget* body_;
    QLabel* vocabularyExplanation_;
    QWidget* vocabularyList_;
    QVBoxLayout* vocabularyRows_;
    std::optional<std::vector<std::string>> shownEntries_;
    QLineEdit* vocabularyField_;
    VelmoraSettingsBezelButton* vocabularyAdd_;
    QLabel* feedback_;
    QWidget* customWordsBoostDivider_;
    CustomWordsBoostSettings* customWordsBoost_;
    SymbolLabel* snippetTitle_;
    CountBadge* snippetCount_;
    QLabel* snippetExplanation_;
    QWidget* snippetList_;
    QVBoxLayout* snippetRows_;
    std::optional<std::vector<TextSnippet>> shownSnippets_;
    std::optional<int> shownLanguage_;
    QLineEdit* snippetShortcut_;
    QLineEdit* snippetReplacement_;
    VelmoraSettingsBezelButton* snippetAdd_;
    SettingsSwitchHeader* voiceCommands_;
    QLabel* voiceCommandsExplanation_;
    SettingsSwitchHeader* fillerWords_;
    QLabel* fillerWordsExplanation_;
    std::optional<std::string> vocabularyFeedback_;
    bool vocabularyFeedbackIsError_ = false;
    // The row whose remove button is being handled, closed over an
    // animation once its list has been rebuilt without it.
    std::optional<VelmoraMotion::RemovedRow> removedRow_;
};

} // namespace velmora
