#pragma once
// The one-page figure of an analysed record: the filtered vector sum with its a0 level, the
// intensity, class and SI value, the peak table, the Fourier amplitude spectra and the 5 %
// acceleration response spectra (both on log axes). The same drawing goes to the screen, to a
// PNG image and to the PDF report, so what is saved is what was seen.
#include "StrongMotion.h"

#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>

#include <optional>

namespace zadezi::analysis {

struct FigureData {
  QString path;  // shown as given
  Record record;
  Analysis analysis;
  Spectra spectra;
};

// Everything from a path: record, analysis and spectra, or the error text (UTF-8).
std::optional<FigureData> AnalyseFile(const QString& path, std::string& error);

class AnalysisFigure {
 public:
  // Size of the drawing in its own units; targets are scaled keeping this aspect (A4 landscape).
  static constexpr double kWidth = 1600;
  static constexpr double kHeight = 1131;

  void setData(std::optional<FigureData> data) { data_ = std::move(data); }
  const std::optional<FigureData>& data() const { return data_; }

  // Draws into target (device coordinates of the painter), centred and scaled.
  void paint(QPainter& painter, const QRectF& target) const;
  QImage image(int width) const;

  // The texts of the result block, top to bottom (also what tests read back).
  QStringList resultLines() const;
  QStringList peakTableRows() const;
  QStringList warningLines() const;

 private:
  void paintFigure(QPainter& p) const;
  std::optional<FigureData> data_;
};

// Component names as the record writes them: X, Y, Z or EW, NS, UD.
QString ComponentName(const Record& r, int c);

}  // namespace zadezi::analysis
