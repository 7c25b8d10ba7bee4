#pragma once

#include "Velmora/UI/ProductCardStyle.h"
#include "worker-protocol/ParakeetModelSetupProgress.h"

#include <optional>
#include <string>

class QLabel;
class QProgressBar;

namespace velmora {

class DashboardView;
class SymbolLabel;
class VelmoraSettingsBezelButton;

// Where the one-time setup of the on-device speech model stands, with the
// download's progress and the button that starts or retries it. Hidden once
// the model is ready.
class LocalSpeechSetupCard : public ProductCardStyle {
public:
    // The determinate progress of a download; nothing while the worker
    // verifies or prepares, or before it reported anything.
    struct DownloadProgress {
        double fraction = 0;
        int percent = 0;
        bool operator==(const DownloadProgress&) const = default;
    };
    static std::optional<DownloadProgress>
    downloadProgress(const std::optional<ipc::ParakeetModelSetupProgress>& progress);

    explicit LocalSpeechSetupCard(DashboardView& dashboard);

    void update();

    SymbolLabel& heading() const { return *heading_; }
    QLabel& message() const { return *message_; }
    QProgressBar& progressBar() const { return *progressBar_; }
    QWidget& progressLine() const { return *progressLine_; }
    QLabel& percentLabel() const { return *percent_; }
    QLabel& byteLine() const { return *bytes_; }
    VelmoraSettingsBezelButton& setupButton() const { return *button_; }

private:
    DashboardView& dashboard_;
    SymbolLabel* heading_;
    QLabel* message_;
    QProgressBar* progressBar_;
    QWidget* progressLine_;
    QLabel* percent_;
    QLabel* bytes_;
    VelmoraSettingsBezelButton* button_;
};

} // namespace velmora
