#pragma once
// The two renderers of one waveform component into its 6,500 x 1,500 off-screen bitmap: one full
// scale for all three components, or a full scale per component. Coordinates are bitmap pixels;
// the rectangle is the client rectangle of the first plot area (the same for all three).
#include "WaveformFile.h"

#include <QFont>
#include <QImage>

namespace zadezi::records {

inline constexpr int kBitmapWidth = 6500;
inline constexpr int kBitmapHeight = 1500;

struct PlotRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

struct PlotState {
  int component = 0;
  int hmag = 1;
  int vmag = 1;
  double hmagPrev = 1.0;
  int vmagPrev = 1;
  double factorXY = 0, factorZ = 0;
  std::array<double, 3> meanRaw{};
};

struct DrawExtent {
  int right = 0;   // PR
  int height = 0;  // PH
};

enum class DisplayScale { Common = 0, PerComponent = 1 };

// A white 16-bit bitmap of the plot size.
QImage NewPlotBitmap();
// The plot font: "ＭＳ ゴシック", 10 pixels high.
QFont PlotFont();

// Full scale in gal for the common plot from the largest header peak.
int CommonFullScale(double peakAll);
// Full scale in gal for one component from its scaled peak G.
double PerComponentFullScale(double g);

DrawExtent CommonScalePlot(QImage& bitmap, const double* samples, int n, int component,
                           const PlotRect& rect, const PlotState& state, const WaveformHeader& header);
DrawExtent PerComponentPlot(QImage& bitmap, const double* samples, int n, int component,
                            const PlotRect& rect, const PlotState& state, const WaveformHeader& header);

// A double as a pixel coordinate: cut toward zero, NaN as 0, far values held at a safe distance
// so that a broken file cannot overflow an int.
int Pixel(double v);

}  // namespace zadezi::records
