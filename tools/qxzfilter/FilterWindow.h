#pragma once
// The filter program's window: opens a waveform record, shows its analysis figure, and saves it
// as a PNG image or a one-page PDF report.
#include "analysis/AnalysisFigure.h"
#include "app/Operator.h"

#include <QMainWindow>

class QLabel;

namespace zadezi::filter {

class FigureView final : public QWidget {
 public:
  explicit FigureView(const analysis::AnalysisFigure& figure, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  const analysis::AnalysisFigure& figure_;
};

class FilterWindow final : public QMainWindow {
 public:
  explicit FilterWindow(Operator& op, QWidget* parent = nullptr);

  // False (after a message) when the record cannot be analysed.
  bool openFile(const QString& path);
  bool savePng(const QString& path);
  bool savePdf(const QString& path);

  const analysis::AnalysisFigure& figure() const { return figure_; }
  QString statusText() const;

 private:
  void chooseFile();
  void choosePng();
  void choosePdf();
  void fail(const std::string& utf8Text);
  void updateActions();

  Operator& op_;
  analysis::AnalysisFigure figure_;
  FigureView* view_;
  QLabel* status_;
  QAction* savePngAction_;
  QAction* savePdfAction_;
};

}  // namespace zadezi::filter
