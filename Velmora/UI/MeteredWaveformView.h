#pragma once

#include <QWidget>

namespace velmora {

class AudioLevelMeter;
class LiveWaveformView;

// The waveform fed by the controller's level meter: every new level goes to
// the graph, which samples it on its own clock.
class MeteredWaveformView : public QWidget {
public:
    explicit MeteredWaveformView(AudioLevelMeter& meter, QWidget* parent = nullptr);

    LiveWaveformView& waveform() const { return *waveform_; }

private:
    LiveWaveformView* waveform_;
};

} // namespace velmora
