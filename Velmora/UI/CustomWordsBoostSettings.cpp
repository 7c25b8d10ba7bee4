/*
 * Shows the custom-words switch together with whichever part fits the state of its model. The
 * constructor builds the parts for all states once and connects the buttons; update() then reads
 * the model, fills in the texts and chooses what is visible. Clicks change nothing in the widget
 * itself: they go to the dashboard's operations or model, and the result appears with the next
 * update(). The static helpers turn byte counts and failures into what is displayed, without
 * needing a widget.
 */
#include "Velmora/UI/CustomWordsBoostSettings.h"

#include "Velmora/App/AppModel.h"
#include "Velmora/App/DownloadFailureCauseText.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/UI/DashboardModelOperations.h"
#include "Velmora/UI/DashboardView.h"
#include "Velmora/UI/PaletteFollower.h"
#include "Velmora/UI/SettingsSwitchHeader.h"
#include "Velmora/UI/SymbolLabel.h"
#include "Velmora/UI/VelmoraBrand.h"
#include "Velmora/UI/VelmoraSettingsBezelButton.h"
#include "Velmora/UI/VelmoraTextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmora {
namespace {

// QProgressBar counts in integers, so a fraction is stretched over 10000 steps: 0.25 becomes 2500,
// which moves more finely than whole percents would.
constexpr int progressScale = 10000;

// The label starts without a parent and gets one when a layout takes it in. Its colour is read
// from the owner's palette, because the label's own palette is where the weaker colour is written.
QLabel* captionLabel(QWidget& owner) {
    auto* label = new QLabel;
    label->setFont(VelmoraTextStyle::caption());
    label->setTextFormat(Qt::PlainText);
    PaletteFollower::follow(
        owner, [&owner, label] { VelmoraTextStyle::setTextColor(*label, VelmoraTextStyle::secondary(owner)); });
    return label;
}

VelmoraSettingsBezelButton* bezelButton(bool prominent) {
    return new VelmoraSettingsBezelButton({}, velmoraSettingsBezel(VelmoraBrand::accent(), prominent, true, 6, true));
}

} // namespace

// Without a usable total the result is zero for both values, which also avoids a division by zero.
// A count above the total is held at 1.0 and 100. The percentage is rounded down, so an unfinished
// download does not read 100: 2,999 of 3,000 bytes give 99.
CustomWordsBoostSettings::DownloadProgress CustomWordsBoostSettings::downloadProgress(std::int64_t received,
                                                                                      std::int64_t total) {
    if (total < 1) return {};
    const double fraction = std::clamp(static_cast<double>(received) / static_cast<double>(total), 0.0, 1.0);
    return {fraction, static_cast<int>(std::floor(fraction * 100))};
}

std::string CustomWordsBoostSettings::failureMessageKey(CustomWordsBoostDownloadFailure::Case failure) {
    // There is no default branch, so compilers that check enum switches can point out a new case.
    // `storage` leaves the switch and shares the last return with any value not listed.
    switch (failure) {
    case CustomWordsBoostDownloadFailure::Case::network:
        return "custom_words_boost.failed.network";
    case CustomWordsBoostDownloadFailure::Case::insufficientSpace:
        return "custom_words_boost.failed.space";
    case CustomWordsBoostDownloadFailure::Case::damaged:
        return "custom_words_boost.failed.damaged";
    case CustomWordsBoostDownloadFailure::Case::storage:
        break;
    }
    return "custom_words_boost.failed.storage";
}

std::string CustomWordsBoostSettings::failureMessage(CustomWordsBoostDownloadFailure::Case failure,
                                                     const std::optional<ipc::ParakeetWorkerFailureCause>& cause,
                                                     InterfaceLanguage language) {
    // Of a network failure's causes, those that are not the connection's:
    // the server's status is worded as for the speech model.
    static constexpr DownloadFailureCauseTexts texts{
        .serverStatus = "local_speech.setup.failed.server_status",
        .unusableAnswer = "custom_words_boost.failed.unusable_answer",
        .slowTransfer = "custom_words_boost.failed.too_slow",
    };
    // The cause counts only for a network failure. When there is none, or
    // describeDownloadFailureCause() has no words for it, the general text for the case is used.
    if (failure == CustomWordsBoostDownloadFailure::Case::network && cause) {
        // The string is moved out of the optional, as returning `*named` alone would copy it.
        if (auto named = describeDownloadFailureCause(*cause, texts, language)) return std::move(*named);
    }
    return L10n::string(failureMessageKey(failure), language);
}

// Builds the parts without any wording and hides none of them, so update() has to run before the
// widget is fit to be seen. The children are created without a parent and are adopted as the
// layouts take them in.
CustomWordsBoostSettings::CustomWordsBoostSettings(DashboardView& dashboard)
    : dashboard_(dashboard), header_(new SettingsSwitchHeader({}, {}, std::string("dashboard.custom_words_boost"))),
      explanation_(captionLabel(*this)), delete_(bezelButton(false)), downloadPanel_(new QWidget),
      downloadBar_(new QProgressBar), percent_(captionLabel(*this)), bytes_(captionLabel(*this)),
      downloadingText_(captionLabel(*this)), cancel_(bezelButton(false)), actionRow_(new QWidget),
      actionMessage_(new QLabel), action_(bezelButton(true)), verifyingPanel_(new QWidget),
      verifyingBar_(new QProgressBar), verifyingText_(captionLabel(*this)), ready_(new SymbolLabel) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(header_);
    VelmoraTextStyle::makeWrapping(*explanation_);
    column->addWidget(explanation_);
    column->addSpacing(4);

    setAccessibilityIdentifier(*delete_, "dashboard.custom_words_boost.delete");
    column->addWidget(delete_, 0, Qt::AlignLeft);

    auto* download = new QVBoxLayout(downloadPanel_);
    download->setContentsMargins(0, 0, 0, 0);
    download->setSpacing(6);
    downloadBar_->setTextVisible(false);
    downloadBar_->setRange(0, progressScale);
    downloadBar_->setMaximumHeight(8);
    download->addWidget(downloadBar_);
    auto* numbers = new QHBoxLayout;
    for (QLabel* label : {percent_, bytes_}) {
        QFont digits = label->font();
        digits.setStyleHint(QFont::Monospace);
        label->setFont(digits);
    }
    numbers->addWidget(percent_);
    numbers->addStretch(1);
    numbers->addWidget(bytes_);
    download->addLayout(numbers);
    auto* cancelRow = new QHBoxLayout;
    cancelRow->setSpacing(8);
    VelmoraTextStyle::makeWrapping(*downloadingText_);
    cancelRow->addWidget(downloadingText_, 1);
    cancelRow->addSpacing(8);
    setAccessibilityIdentifier(*cancel_, "dashboard.custom_words_boost.cancel");
    cancelRow->addWidget(cancel_);
    download->addLayout(cancelRow);
    column->addWidget(downloadPanel_);

    auto* actionLayout = new QHBoxLayout(actionRow_);
    actionLayout->setContentsMargins(0, 0, 0, 0);
    actionLayout->setSpacing(8);
    actionMessage_->setFont(VelmoraTextStyle::caption());
    actionMessage_->setTextFormat(Qt::PlainText);
    VelmoraTextStyle::makeWrapping(*actionMessage_);
    // The callback reads `actionFailed_` when it runs, not when it is registered, so a change of
    // palette keeps a failure orange and a pause in the secondary colour.
    PaletteFollower::follow(*this, [this] {
        VelmoraTextStyle::setTextColor(*actionMessage_,
                                       actionFailed_ ? VelmoraTextStyle::orange() : VelmoraTextStyle::secondary(*this));
    });
    actionLayout->addWidget(actionMessage_, 1);
    actionLayout->addSpacing(8);
    setAccessibilityIdentifier(*action_, "dashboard.custom_words_boost.resume");
    actionLayout->addWidget(action_);
    column->addWidget(actionRow_);

    auto* verifying = new QVBoxLayout(verifyingPanel_);
    verifying->setContentsMargins(0, 0, 0, 0);
    verifying->setSpacing(6);
    // A range from 0 to 0 makes QProgressBar show a busy indicator, as verification reports no
    // amount here.
    verifyingBar_->setRange(0, 0);
    verifyingBar_->setTextVisible(false);
    verifyingBar_->setMaximumHeight(8);
    verifying->addWidget(verifyingBar_);
    verifying->addWidget(verifyingText_);
    column->addWidget(verifyingPanel_);

    ready_->setTextFont(VelmoraTextStyle::caption());
    ready_->setColor(VelmoraTextStyle::green());
    ready_->setWrapping(true);
    column->addWidget(ready_);

    header_->setOnChange([this](bool enabled) { dashboard_.operations().setCustomWordsBoostEnabled(enabled); });
    QObject::connect(delete_, &QAbstractButton::clicked, this,
                     [this] { dashboard_.operations().deleteCustomWordsBoostData(); });
    // The download is stopped first and the flag cleared second. With the flag off, the next
    // update() hides the download panel, and the delete button can appear once the download no
    // longer runs and bytes are stored.
    QObject::connect(cancel_, &QAbstractButton::clicked, this, [this] {
        dashboard_.operations().stopCustomWordsBoostDownload();
        // Cancelling also turns the pass off; the controller stores it.
        dashboard_.model().setCustomWordsBoostEnabled(false);
    });
    QObject::connect(action_, &QAbstractButton::clicked, this, [this] {
        // The button's visibility dates from the last update(), so the flag is read again at the
        // click; a pass switched off in between starts no download.
        if (dashboard_.model().customWordsBoostEnabled()) dashboard_.operations().startCustomWordsBoostDownload();
    });
}

// Brings the whole widget in line with the model and can be called as often as needed. Texts are
// set again each time, which is how a new interface language takes effect. The download, action,
// verifying and ready parts all need the pass to be on and depend on one `kind`, so at most one of
// them is shown.
void CustomWordsBoostSettings::update() {
    AppModel& model = dashboard_.model();
    DashboardModelOperations& operations = dashboard_.operations();
    const InterfaceLanguage language = model.interfaceLanguage();
    const auto text = [language](std::string_view key) { return QString::fromStdString(L10n::string(key, language)); };
    const bool busy = dashboard_.settingsAreDisabled();
    const bool enabled = model.customWordsBoostEnabled();
    const CustomWordsBoostModelState& state = model.customWordsBoostState();
    using Kind = CustomWordsBoostModelState::Kind;

    const std::string title = L10n::string("custom_words_boost.title", language);
    header_->setTitle(title, title);
    header_->setIsOn(enabled);
    header_->setIsEnabled(!busy);
    explanation_->setText(text("custom_words_boost.explanation"));

    delete_->setText(text("custom_words_boost.delete"));
    delete_->setEnabled(!busy);
    // The tests run from left to right, so the stored size is asked for only when the pass is off
    // and no download is running.
    delete_->setVisible(!enabled && !operations.customWordsBoostDownloadIsRunning() &&
                        operations.customWordsBoostStoredByteCount() >= 1);

    downloadPanel_->setVisible(enabled && state.kind == Kind::downloading);
    // The numbers depend on the state alone, so they stay current even while the panel is hidden
    // because the pass is off.
    if (state.kind == Kind::downloading) {
        const DownloadProgress progress = downloadProgress(state.bytes, state.totalBytes);
        // The bar rounds to the nearest step while the text rounds down: 2,999 of 3,000 bytes set
        // the bar to 9997 of 10000 beside a text of 99%.
        downloadBar_->setValue(static_cast<int>(std::lround(progress.fraction * progressScale)));
        const QString percent = QString::number(progress.percent) + QLatin1Char('%');
        downloadBar_->setAccessibleName(text("custom_words_boost.downloading"));
        // The bar draws no text of its own, so assistive technology gets the percentage from here.
        downloadBar_->setAccessibleDescription(percent);
        percent_->setText(percent);
        bytes_->setText(QString::fromStdString(L10n::fileByteCount(state.bytes, language) + " / " +
                                               L10n::fileByteCount(state.totalBytes, language)));
    }
    downloadingText_->setText(text("custom_words_boost.downloading"));
    // Unlike the switch and the delete and action buttons, cancel is not disabled here while the
    // settings are busy, so that a running download can still be stopped.
    cancel_->setText(text("common.cancel"));

    // Two states share this row. `failed` gives the reason and offers a retry; `notInstalled` with
    // the pass on is shown as paused and offers to resume.
    const bool showsAction = enabled && (state.kind == Kind::failed || state.kind == Kind::notInstalled);
    actionRow_->setVisible(showsAction);
    if (showsAction) {
        // Set before the text and colour that depend on it, and kept as a member for the palette
        // callback.
        actionFailed_ = state.kind == Kind::failed;
        // A failed state that names no case is worded as a storage failure, and its cause is then
        // not looked at.
        actionMessage_->setText(actionFailed_
                                    ? QString::fromStdString(failureMessage(
                                          state.failure.value_or(CustomWordsBoostDownloadFailure::Case::storage),
                                          state.failureCause, language))
                                    : text("custom_words_boost.paused"));
        VelmoraTextStyle::setTextColor(*actionMessage_,
                                       actionFailed_ ? VelmoraTextStyle::orange() : VelmoraTextStyle::secondary(*this));
        action_->setText(actionFailed_ ? text("common.retry") : text("custom_words_boost.resume"));
    }
    action_->setEnabled(!busy);

    verifyingPanel_->setVisible(enabled && state.kind == Kind::verifying);
    verifyingBar_->setAccessibleName(text("custom_words_boost.verifying"));
    verifyingText_->setText(text("custom_words_boost.verifying"));
    ready_->setVisible(enabled && state.kind == Kind::installed);
    ready_->set(L10n::string("custom_words_boost.ready", language), "checkmark.circle.fill");
}

} // namespace velmora
