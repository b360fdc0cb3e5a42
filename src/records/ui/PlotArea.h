#pragma once
// One plot area of the data management window: shows its component's bitmap shifted by the
// view offsets. While the view is scrolled the axis strip on the left, the time axis along the
// bottom and the title corner stay in place. Painting only copies bitmap rectangles.
#include <QWidget>

namespace zadezi::records {

class WaveformViewer;

class PlotArea : public QWidget {
  Q_OBJECT
 public:
  explicit PlotArea(QWidget* parent = nullptr);
  void attach(const WaveformViewer* viewer, int component);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const WaveformViewer* viewer_ = nullptr;
  int component_ = 0;
};

}  // namespace zadezi::records
