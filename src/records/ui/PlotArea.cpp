/*
 * Paints one component's bitmap from the attached viewer, moved by the view offsets. Once the view
 * is scrolled, the axis strips and the title corner are copied again on top.
 */
#include "PlotArea.h"

#include "records/WaveformViewer.h"

#include <QPainter>

namespace zadezi::records {

PlotArea::PlotArea(QWidget* parent) : QWidget(parent) {
  // Qt does not clear the widget before painting, hence the white fill when no viewer is attached.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void PlotArea::attach(const WaveformViewer* viewer, int component) {
  viewer_ = viewer;
  component_ = component;
  update();
}

void PlotArea::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!viewer_) {
    p.fillRect(rect(), Qt::white);
    return;
  }
  const QImage& bitmap = viewer_->bitmap(component_);
  const int hx = viewer_->hx(), vy = viewer_->vy();
  const int w = width(), h = height();
  // The bitmap pixel at (x - hx, y - vy) is shown at (x, y).
  p.drawImage(QRect(0, 0, w, h), bitmap, QRect(-hx, -vy, w, h));
  // With vy = -30 the left strip starts at bitmap row 30. The corner comes last because both
  // strips overlap it.
  if (hx != 0 || vy != 0) {
    p.drawImage(QRect(0, 0, 42, h), bitmap, QRect(0, -vy, 42, h));
    const int ph = viewer_->plotHeight();
    p.drawImage(QRect(0, h - 16, w, 16), bitmap, QRect(-hx, ph - 16, w, 16));
    p.drawImage(QRect(0, 0, 40, 15), bitmap, QRect(0, 0, 40, 15));
  }
}

}  // namespace zadezi::records
