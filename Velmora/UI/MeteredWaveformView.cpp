/*
 * Wraps the bar graph in a layout without margins, starts it at the meter's present level and
 * passes on later ones.
 */
#include "Velmora/UI/MeteredWaveformView.h"

#include "Velmora/App/AudioLevelMeter.h"
#include "Velmora/UI/LiveWaveformView.h"

#include <QVBoxLayout>

namespace velmora {

MeteredWaveformView::MeteredWaveformView(AudioLevelMeter& meter, QWidget* parent)
    : QWidget(parent), waveform_(new LiveWaveformView(meter.level(), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(waveform_);
    // With the graph as context object, Qt drops the connection when the graph is destroyed.
    QObject::connect(&meter, &AudioLevelMeter::levelChanged, waveform_,
                     [this, &meter] { waveform_->setLevel(meter.level()); });
}

} // namespace velmora
