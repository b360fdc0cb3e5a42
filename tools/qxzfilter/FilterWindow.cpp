/*
 * Shows the analysis of one waveform record as a figure and writes the same figure to PNG or PDF.
 * The window owns the figure and the central view holds a reference to it, so a newly opened
 * record reaches the screen by replacing the figure's data and asking the view to repaint. The
 * menu handlers only obtain a path and hand it to openFile, savePng or savePdf, which also work
 * without a dialog. A failure in those three appears both on the status line and as an operator
 * message.
 */
#include "FilterWindow.h"

#include "app/Cp932.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QMenuBar>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QStatusBar>

namespace zadezi::filter {
namespace {

QString t(const char* utf8Text) { return QString::fromUtf8(utf8Text); }

}  // namespace

FigureView::FigureView(const analysis::AnalysisFigure& figure, QWidget* parent) : QWidget(parent), figure_(figure) {
  setMinimumSize(800, 566);
  // Qt leaves the background alone because paintEvent fills the whole widget itself.
  setAutoFillBackground(false);
}

void FigureView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  p.setRenderHint(QPainter::TextAntialiasing, true);
  // The margin is 4 pixels on each side: at the minimum size of 800 x 566 the figure gets 792 x
  // 558.
  figure_.paint(p, QRectF(rect()).adjusted(4, 4, -4, -4));
}

FilterWindow::FilterWindow(Operator& op, QWidget* parent) : QMainWindow(parent), op_(op) {
  setWindowTitle(t("qxzfilter - 強震動解析"));
  view_ = new FigureView(figure_, this);
  setCentralWidget(view_);
  QMenu* file = menuBar()->addMenu(t("ファイル(&F)"));
  QAction* open = file->addAction(t("開く(&O)..."));
  open->setShortcut(QKeySequence::Open);
  connect(open, &QAction::triggered, this, &FilterWindow::chooseFile);
  savePngAction_ = file->addAction(t("図を PNG で保存(&S)..."));
  savePngAction_->setShortcut(QKeySequence::Save);
  connect(savePngAction_, &QAction::triggered, this, &FilterWindow::choosePng);
  savePdfAction_ = file->addAction(t("PDF レポートを保存(&P)..."));
  connect(savePdfAction_, &QAction::triggered, this, &FilterWindow::choosePdf);
  file->addSeparator();
  QAction* quit = file->addAction(t("終了(&X)"));
  connect(quit, &QAction::triggered, this, &QWidget::close);
  status_ = new QLabel(this);
  statusBar()->addWidget(status_, 1);
  status_->setText(t("ファイル > 開く で波形ファイルを選んでください"));
  // Must follow the creation of both save actions, whose pointers it uses. With no record loaded
  // yet, it disables them.
  updateActions();
  // Width and height are limited separately: an available area of 1366 x 728 gives a window of
  // 1280 x 728.
  QSize size(1280, 920);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) size = size.boundedTo(screen->availableSize());
  resize(size);
}

QString FilterWindow::statusText() const { return status_->text(); }

void FilterWindow::updateActions() {
  savePngAction_->setEnabled(figure_.data().has_value());
  savePdfAction_->setEnabled(figure_.data().has_value());
}

void FilterWindow::fail(const std::string& utf8Text) {
  status_->setText(QString::fromStdString(utf8Text));
  op_.message(sj(utf8Text), "Error", Icon::Error);
}

// A failed analysis returns before the figure is touched, so the previous record, window title and
// save actions stay as they were and only the status line changes.
bool FilterWindow::openFile(const QString& path) {
  std::string error;
  auto data = analysis::AnalyseFile(path, error);
  if (!data) {
    fail(QFileInfo(path).fileName().toStdString() + ": " + error);
    return false;
  }
  // Read before the move below, which leaves data without its record.
  const bool passed = data->record.checkPassed && !data->record.truncated;
  figure_.setData(std::move(data));
  setWindowTitle(t("qxzfilter - ") + QFileInfo(path).fileName());
  // warningLines is asked after setData, so the note belongs to the new record.
  status_->setText(passed ? path : path + t("  (注意: ") + figure_.warningLines().value(0) + ")");
  updateActions();
  view_->update();
  return true;
}

bool FilterWindow::savePng(const QString& path) {
  // The image is rendered from the figure, not grabbed from the view, so the window size has no
  // influence on it.
  const QImage image = figure_.image(2400);
  if (!image.save(path, "PNG")) {
    fail(t("画像を保存できません: ").toStdString() + path.toStdString());
    return false;
  }
  status_->setText(t("保存しました: ") + path);
  return true;
}

bool FilterWindow::savePdf(const QString& path) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(path);
  printer.setResolution(600);
  printer.setPageSize(QPageSize(QPageSize::A4));
  printer.setPageOrientation(QPageLayout::Landscape);
  printer.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
  printer.setDocName(QFileInfo(figure_.data() ? figure_.data()->path : path).fileName());
  QPainter painter;
  if (!painter.begin(&printer)) {
    fail(t("PDF を作成できません: ").toStdString() + path.toStdString());
    return false;
  }
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  // The paint rectangle is measured from the paper's edge, but the painter's origin is already at
  // the printable corner. Moving the rectangle to (0, 0) keeps the 10 mm margin, about 236 pixels
  // at 600 dpi, from being applied twice.
  figure_.paint(painter, QRectF(printer.pageLayout().paintRectPixels(printer.resolution()).translated(
                                    -printer.pageLayout().paintRectPixels(printer.resolution()).topLeft())));
  // Success is reported only after end() has closed the document.
  if (!painter.end()) {
    fail(t("PDF を作成できません: ").toStdString() + path.toStdString());
    return false;
  }
  status_->setText(t("保存しました: ") + path);
  return true;
}

void FilterWindow::chooseFile() {
  const QString path = QFileDialog::getOpenFileName(this, t("ファイルを開く"), QString(),
                                                    t("CSV files(*.csv);;DATA files(*.txt);;All Files(*.*)"));
  // A cancelled dialog returns an empty path, which leaves everything unchanged.
  if (!path.isEmpty()) openFile(path);
}

void FilterWindow::choosePng() {
  QString suggested;
  // Only the last suffix is replaced: "a.b.csv" suggests "a.b.png".
  if (figure_.data()) suggested = QFileInfo(figure_.data()->path).completeBaseName() + ".png";
  const QString path = QFileDialog::getSaveFileName(this, t("図を PNG で保存"), suggested, t("PNG files(*.png)"));
  if (!path.isEmpty()) savePng(path);
}

void FilterWindow::choosePdf() {
  QString suggested;
  if (figure_.data()) suggested = QFileInfo(figure_.data()->path).completeBaseName() + ".pdf";
  const QString path = QFileDialog::getSaveFileName(this, t("PDF レポートを保存"), suggested, t("PDF files(*.pdf)"));
  if (!path.isEmpty()) savePdf(path);
}

}  // namespace zadezi::filter
