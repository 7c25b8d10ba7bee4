/*
 * Shows how far the speech model's setup has come and starts or retries it through the dashboard's
 * operations. The constructor builds the widgets without texts; update() reads phase and progress
 * from the dashboard's model and fills them in, so it has to run after a change of that model to
 * keep the card current. The card stores no phase of its own, and downloadProgress() does the
 * arithmetic without touching a widget.
 */
#include "Velmora/UI/LocalSpeechSetupCard.h"

#include "Velmora/App/AppModel.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/UI/DashboardModelOperations.h"
#include "Velmora/UI/DashboardView.h"
#include "Velmora/UI/PaletteFollower.h"
#include "Velmora/UI/SymbolLabel.h"
#include "Velmora/UI/VelmoraBrand.h"
#include "Velmora/UI/VelmoraSettingsBezelButton.h"
#include "Velmora/UI/VelmoraSymbol.h"
#include "Velmora/UI/VelmoraTextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

#include <cmath>

namespace velmora {
namespace {

// The bar's resolution: fine enough that no visible step is lost.
constexpr int setupProgressScale = 10000;

} // namespace

// Gives a value in the downloading phase alone, and update() uses that to choose between a
// measured bar and a sweeping one. The percent is rounded down: 199 of 200 bytes is a fraction of
// 0.995 and shows as 99.
std::optional<LocalSpeechSetupCard::DownloadProgress>
LocalSpeechSetupCard::downloadProgress(const std::optional<ipc::ParakeetModelSetupProgress>& progress) {
    if (!progress || progress->phase != ipc::ParakeetModelSetupPhase::downloading) return std::nullopt;
    double fraction = 0;
    // With a total of 0 there is nothing to divide by, so the download counts as known and stands
    // at 0. The clamp holds the fraction at 1 if more bytes are reported than the total.
    if (progress->totalBytes >= 1) {
        fraction = static_cast<double>(progress->completedBytes) / static_cast<double>(progress->totalBytes);
        fraction = std::min(std::max(fraction, 0.0), 1.0);
    }
    return DownloadProgress{fraction, static_cast<int>(std::floor(fraction * 100))};
}

LocalSpeechSetupCard::LocalSpeechSetupCard(DashboardView& dashboard)
    : ProductCardStyle(12), dashboard_(dashboard), heading_(new SymbolLabel), message_(new QLabel),
      progressBar_(new QProgressBar), progressLine_(new QWidget), percent_(new QLabel), bytes_(new QLabel),
      button_(new VelmoraSettingsBezelButton({}, velmoraSettingsBezel(VelmoraBrand::accent(), true, true, 6, true))) {
    QBoxLayout& column = content();
    heading_->setTextFont(VelmoraTextStyle::headline());
    column.addWidget(heading_);
    message_->setFont(VelmoraTextStyle::callout());
    VelmoraTextStyle::makeWrapping(*message_);
    column.addWidget(message_);
    progressBar_->setTextVisible(false);
    progressBar_->setMaximumHeight(8);
    column.addWidget(progressBar_);
    auto* line = new QHBoxLayout(progressLine_);
    line->setContentsMargins(0, 0, 0, 0);
    QFont digits = VelmoraTextStyle::caption();
    digits.setStyleHint(QFont::Monospace);
    for (QLabel* label : {percent_, bytes_}) label->setFont(digits);
    line->addWidget(percent_);
    line->addStretch(1);
    line->addWidget(bytes_);
    column.addWidget(progressLine_);
    // A colour set on a label or drawn into an icon does not change with the palette by itself, so
    // both are taken again here.
    PaletteFollower::follow(*this, [this] {
        for (QLabel* label : {message_, percent_, bytes_})
            VelmoraTextStyle::setTextColor(*label, VelmoraTextStyle::secondary(*this));
        button_->setIcon(VelmoraSymbol::icon("arrow.down.circle", button_->palette().color(QPalette::ButtonText)));
    });
    column.addWidget(button_, 0, Qt::AlignLeft);
    QObject::connect(button_, &QAbstractButton::clicked, this,
                     [this] { dashboard_.operations().prepareLocalSpeechRecognition(); });
}

// This hides QWidget::update(): a call on the card refreshes its contents and is more than a
// repaint request.
void LocalSpeechSetupCard::update() {
    const AppModel& model = dashboard_.model();
    const InterfaceLanguage language = model.interfaceLanguage();
    const LocalSpeechSetupPhase phase = model.localSpeechSetupPhase();
    setVisible(phase != LocalSpeechSetupPhase::ready);
    // A hidden card keeps its old texts; the next call with another phase rewrites them.
    if (phase == LocalSpeechSetupPhase::ready) return;

    const bool failed = phase == LocalSpeechSetupPhase::failed;
    heading_->set(L10n::string("local_speech.setup.title", language),
                  failed ? "exclamationmark.triangle.fill" : "arrow.down.circle.fill");
    heading_->setSymbolColor(failed ? VelmoraTextStyle::orange() : VelmoraBrand::accent().resolved(*this));
    message_->setText(QString::fromStdString(dashboard_.localSpeechSetupMessage()));

    const bool preparing = phase == LocalSpeechSetupPhase::preparing;
    const QString preparingLabel = QString::fromStdString(L10n::string("local_speech.setup.preparing", language));
    progressBar_->setAccessibleName(preparingLabel);
    const std::optional<DownloadProgress> download =
        preparing ? downloadProgress(model.localSpeechSetupProgress()) : std::nullopt;
    if (download) {
        progressBar_->setRange(0, setupProgressScale);
        // The fraction becomes a step on the bar's scale: 0.2537 gives 2537 of 10000.
        progressBar_->setValue(static_cast<int>(std::lround(download->fraction * setupProgressScale)));
        const QString percent = QString::number(download->percent) + QLatin1Char('%');
        progressBar_->setAccessibleDescription(percent);
        percent_->setText(percent);
        // The optional is set here, because downloadProgress() returns nothing for an empty one.
        const ipc::ParakeetModelSetupProgress& progress = *model.localSpeechSetupProgress();
        bytes_->setText(QString::fromStdString(L10n::fileByteCount(progress.completedBytes, language) + " / " +
                                               L10n::fileByteCount(progress.totalBytes, language)));
    } else {
        // Indeterminate: Qt sweeps a bar whose range is empty.
        progressBar_->setRange(0, 0);
        progressBar_->setAccessibleDescription({});
    }
    progressBar_->setVisible(preparing);
    progressLine_->setVisible(download.has_value());

    button_->setText(
        QString::fromStdString(L10n::string(failed ? "common.retry" : "local_speech.setup.action", language)));
    // The button is gone during preparation, so the card cannot start a second setup on top of a
    // running one.
    button_->setVisible(!preparing);
}

} // namespace velmora
