/*
 * Connects the dialog's controls to a session that lists, downloads and deletes records on the
 * unit, a viewer that plots a waveform file, and a print job. Button states go through
 * applyButtons(), which derives the new set from the previous one at each moment reported by the
 * session or the window. A print runs from a chooser through startPrint() and repeated printStep()
 * calls to endPrint(), and a non-null job_ marks one in progress. Closing goes through done(),
 * which stops the timer and session before the settings are written.
 */
#include "DataManagementWindow.h"

#include "ui_IDD_DLG1.h"

#include "PrintAbortBox.h"
#include "app/Cp932.h"
#include "app/TextUtil.h"
#include "link/UnitLinks.h"

#include <QFile>
#include <QFileDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidgetItem>

namespace zadezi::records {

// The order matters: setupUi() creates the widgets the rest uses, the starting values are set
// before the signals are connected, and the session exists before the timer and buttons that call
// it.
DataManagementWindow::DataManagementWindow(AppContext& app, UnitLinks& links, QWidget* parent)
    : QDialog(parent), app_(app), links_(links), ui_(std::make_unique<Ui::DataManagementDialog>()), viewer_(app.log, app.op) {
  ui_->setupUi(this);
  setObjectName("IDD_DLG1");
  // The choosers are replaceable functions. This one reads the data path at the click, so a path
  // changed after construction is used.
  chooseFile_ = [this](QWidget* owner) { return askForWaveformFile(owner, pathFromCp932(app_.settings.dataPath)); };
  choosePrinter_ = [this](QWidget* owner) { return ChoosePrinter(owner, app_.op); };
  choosePdfFile_ = &DataManagementWindow::askForPdfFile;
  // On a machine without a printer a PDF file is how a page is printed or sent.
  pdfButton_ = new QPushButton(QString::fromUtf8("PDFに保存"), this);
  pdfButton_->setObjectName("pdfButton");
  pdfButton_->setGeometry(270, 228, 86, 24);
  pdfButton_->setEnabled(false);

  // Enter goes to the hidden, disabled OK button as in the template: no visible button is default.
  for (QPushButton* b : findChildren<QPushButton*>()) {
    b->setAutoDefault(false);
    b->setDefault(false);
  }
  viewer_.setDetailLog(app_.settings.detailedLog());
  ui_->headerPanel->setColumnWidth(0, 450);
  ui_->plotX->attach(&viewer_, 0);
  ui_->plotY->attach(&viewer_, 1);
  ui_->plotZ->attach(&viewer_, 2);

  // A saved value other than 1 selects the first entry. The combo is not connected yet, so
  // scaleChanged() does not run, and the next line passes the scale to the viewer instead.
  ui_->displayScaleCombo->setCurrentIndex(app_.settings.dispSc == 1 ? 1 : 0);
  viewer_.setDisplayScale(ui_->displayScaleCombo->currentIndex());
  // Enables or disables pdfButton_ as well, so the button must exist by now.
  applyButtons(DataMoment::Opened);
  ui_->okButton->hide();
  ui_->eventList->setColumnCount(0);
  ui_->eventList->setHeaderLabels({});
  // Starting ranges only; syncScrollBars() replaces them with the viewer's own once a file is
  // plotted.
  ui_->horizontalScroll->setRange(0, 100);
  ui_->verticalScroll->setRange(0, 100);
  ui_->dataPathEdit->setText(fromCp932(app_.settings.dataPath));
  // The COM sheet's port; a saved index the sheet cannot show leaves it without one.
  if (app_.connectionKind == ConnectionKind::Com && app_.settings.com >= 0 && app_.settings.com < kComPortCount)
    ui_->portName->setText(QString("COM%1").arg(app_.settings.com + 1));

  connect(ui_->plotButton, &QPushButton::clicked, this, &DataManagementWindow::plot);
  connect(ui_->printButton, &QPushButton::clicked, this, &DataManagementWindow::print);
  connect(pdfButton_, &QPushButton::clicked, this, &DataManagementWindow::printToPdf);
  // The unit side: the runs on the links the window was handed.
  session_ = std::make_unique<DataSession>(app_.scheduler, app_.op, app_.log, static_cast<DataView&>(*this), app_.settings);
  session_->useTcp(links_.tcp(), app_.windows.dataManagementOpen);
  // The saved index counts from 0, so index 0 opens "COM1". An index outside the range gives the
  // session no serial link at all.
  if (app_.settings.com >= 0 && app_.settings.com < kComPortCount)
    session_->useSerial(links_.window(), "COM" + std::to_string(app_.settings.com + 1),
                        links_.settings().deviceFor(app_.settings.com), links_.settings().port);
  // Passed as a function, so the modem is looked up when the session asks and not fixed here. The
  // connection kind below works the same way.
  session_->useModem(links_.window(), [this] { return links_.modem(); });
  session_->setKind([this] { return app_.connectionKind; });
  ticks_ = new QTimer(this);
  connect(ticks_, &QTimer::timeout, this, [this] { session_->onTick(); });
  // One tick a second for the session, until done() stops the timer.
  ticks_->start(1000);
  connect(ui_->listButton, &QPushButton::clicked, this, [this] { session_->list(); });
  // The ticks are collected at the click and handed over as a copy, so ticking items later does
  // not change the request.
  connect(ui_->saveButton, &QPushButton::clicked, this, [this] { session_->download(ticked()); });
  connect(ui_->deleteButton, &QPushButton::clicked, this, [this] { session_->remove(ticked()); });
  connect(ui_->stopButton, &QPushButton::clicked, this, [this] { session_->stop(); });
  connect(ui_->selectAllButton, &QPushButton::clicked, this, &DataManagementWindow::selectAll);
  connect(ui_->clearSelectionButton, &QPushButton::clicked, this, &DataManagementWindow::clearSelection);
  connect(ui_->saveListButton, &QPushButton::clicked, this, &DataManagementWindow::saveList);
  // reject() ends in done(), so the close button and the title bar share one shutdown path.
  connect(ui_->closeButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(ui_->displayScaleCombo, qOverload<int>(&QComboBox::currentIndexChanged), this,
          &DataManagementWindow::scaleChanged);
  connect(ui_->horizontalMagnification, qOverload<int>(&QSpinBox::valueChanged), this,
          &DataManagementWindow::magnificationChanged);
  connect(ui_->verticalMagnification, qOverload<int>(&QSpinBox::valueChanged), this,
          &DataManagementWindow::magnificationChanged);
  // actionTriggered arrives after the slider position has moved but before the value follows,
  // which lets scrollAction() put its own position in place.
  connect(ui_->horizontalScroll, &QAbstractSlider::actionTriggered, this,
          [this](int action) { scrollAction(ui_->horizontalScroll, true, action); });
  connect(ui_->verticalScroll, &QAbstractSlider::actionTriggered, this,
          [this](int action) { scrollAction(ui_->verticalScroll, false, action); });

  app_.log.line(sj("データ管理表示\r\n"));
}

// Defined here because the header only forward-declares the dialog and printer classes, and their
// owners need the full types to delete them. Members go in reverse order, so job_ is destroyed
// before the printer_ and viewer_ it refers to; keep that declaration order.
DataManagementWindow::~DataManagementWindow() = default;

void DataManagementWindow::done(int result) {
  // The shutdown part runs once, even if done() is called again; the base class is called each
  // time.
  if (!closed_) {
    closed_ = true;
    // This only sets a flag. The queued printStep() discards the page on its next turn, or the
    // job's destructor does if the window is deleted first.
    if (job_) job_->abort();
    // A run in hand stops here; the port is released once, and the window's handlers leave.
    if (ticks_) ticks_->stop();
    session_->close();
    app_.windows.dataManagementOpen = false;
    // Taken back from the viewer, so the scale last shown is what gets written to the settings
    // file.
    app_.settings.dispSc = viewer_.displayScale();
    writeDataManagementSettings(app_.ini, app_.settings);
    app_.log.line(sj("データ管理終了\r\n"));
  }
  QDialog::done(result);
}

void DataManagementWindow::detail(const char* text) {
  if (app_.settings.detailedLog()) app_.log.line(sj(text));
}

// Only builds the dialog and does not run it, so its setup can be examined without blocking. The
// first filter, CSV, is the one shown at the start.
std::unique_ptr<QFileDialog> DataManagementWindow::waveformFileDialog(QWidget* owner,
                                                                     const std::filesystem::path& folder) {
  auto dialog = std::make_unique<QFileDialog>(owner, QString::fromUtf8("ファイルを開く"));
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setNameFilters({"CSV files(*.csv)", "DATA files(*.txt)", "All Files(*.*)"});
  dialog->setDefaultSuffix("txt");
  // Downloads go below DATAPATH, so that is where the operator looks first.
  if (!folder.empty()) dialog->setDirectory(QFile::decodeName(folder.c_str()));
  return dialog;
}

std::filesystem::path DataManagementWindow::askForWaveformFile(QWidget* owner, const std::filesystem::path& folder) {
  auto dialog = waveformFileDialog(owner, folder);
  // Cancelling gives an empty path, which plot() takes as no choice.
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return {};
  // encodeName() turns the chosen name into the file system's own bytes, the reverse of the
  // decodeName() used for the folder. Going through CP932 instead would lose characters it lacks.
  return std::filesystem::path(QFile::encodeName(dialog->selectedFiles().front()).toStdString());
}

std::filesystem::path DataManagementWindow::askForPdfFile(QWidget* owner, const std::filesystem::path& suggested) {
  const QString chosen = QFileDialog::getSaveFileName(owner, QString::fromUtf8("PDFに保存"),
                                                      QFile::decodeName(suggested.c_str()), "PDF files(*.pdf)");
  if (chosen.isEmpty()) return {};
  return std::filesystem::path(QFile::encodeName(chosen).toStdString());
}

std::unique_ptr<QPrinter> DataManagementWindow::PdfPrinter(const std::filesystem::path& file) {
  auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
  // Set explicitly, so a file name typed without .pdf still produces a PDF.
  printer->setOutputFormat(QPrinter::PdfFormat);
  printer->setOutputFileName(QFile::decodeName(file.c_str()));
  printer->setResolution(600);
  printer->setPageSize(QPageSize(QPageSize::A4));
  // Measures the page from the paper's edge and not from the margins. The print layout then gets
  // the whole A4 sheet, about 4960 by 7016 pixels at 600 dpi.
  printer->setFullPage(true);
  return printer;
}

std::unique_ptr<QPrinter> DataManagementWindow::ChoosePrinter(QWidget* owner, Operator& op) {
  auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
  // The dialog edits this printer object directly, so the operator's choices are already in the
  // one returned.
  QPrintDialog dialog(printer.get(), owner);
  // Printing to a file stays offered: on Linux without a configured printer it is the only entry.
  dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
  dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
  dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
  // The job is a single page, so the page range is fixed at 1 to 1.
  dialog.setMinMax(1, 1);
  if (dialog.exec() != QDialog::Accepted) return nullptr;
  // The operator is told here, which lets the caller treat null alike for a cancel and for an
  // unusable printer.
  if (!printer->isValid()) {
    op.message(sj("プリンタをオープンできません"), "Error", Icon::Error);
    return nullptr;
  }
  return printer;
}

void DataManagementWindow::plot() {
  const std::filesystem::path path = chooseFile_(this);
  if (path.empty()) return;
  // The size is taken from the X plot alone and serves all three components.
  viewer_.setPlotRect(PlotRect{0, 0, ui_->plotX->width(), ui_->plotX->height()});
  // A file that cannot be plotted ends here, before the header panel, scroll bars and buttons are
  // touched.
  if (!viewer_.plotFile(path)) return;
  for (QSpinBox* box : {ui_->horizontalMagnification, ui_->verticalMagnification}) {
    // Without the block, each setValue() could run magnificationChanged(), the first time with the
    // other box still holding its old number.
    const QSignalBlocker block(box);
    box->setValue(1);
  }
  syncScrollBars();
  fillHeaderPanel();
  repaintPlots();
  applyButtons(DataMoment::Plotted);
}

void DataManagementWindow::applyButtons(DataMoment moment) {
  // The new state is worked out from the one before it, so the result depends on the order in
  // which moments arrive, and buttons_ must be kept between calls.
  buttons_ = Apply(buttons_, moment);
  const std::pair<int, QWidget*> controls[] = {
      {dm::List, ui_->listButton},           {dm::Save, ui_->saveButton},
      {dm::Delete, ui_->deleteButton},       {dm::Stop, ui_->stopButton},
      {dm::SelectAll, ui_->selectAllButton}, {dm::ClearSelection, ui_->clearSelectionButton},
      {dm::SaveList, ui_->saveListButton},   {dm::Print, ui_->printButton},
      {dm::Plot, ui_->plotButton},           {dm::HorizontalMag, ui_->horizontalMagnification},
      {dm::VerticalMag, ui_->verticalMagnification}};
  for (auto [id, widget] : controls) widget->setEnabled(buttons_.enabled(id));
  pdfButton_->setEnabled(buttons_.enabled(dm::Print));  // printing to a file goes with printing
}

void DataManagementWindow::setStatus(std::string_view cp932) { ui_->statusLine->setText(fromCp932(cp932)); }

void DataManagementWindow::clearList() {
  // Empties only the widget; table_, savedList_ and listValid_ keep what showList() last stored.
  ui_->eventList->clear();
  ui_->eventList->setColumnCount(0);
}

void DataManagementWindow::showList(const EventListTable& table, std::string listText) {
  // Keeps its own copy of the table and the text, because saveList() needs both long after the
  // session's call has returned.
  table_ = table;
  savedList_ = std::move(listText);
  listValid_ = true;
  QTreeWidget* list = ui_->eventList;
  list->clear();
  const EventListContent content = FillEventList(table_);
  list->setColumnCount(static_cast<int>(content.columns.size()));
  QStringList titles;
  for (const auto& c : content.columns) titles << fromCp932(c.title);
  list->setHeaderLabels(titles);
  for (int c = 0; c < static_cast<int>(content.columns.size()); ++c) {
    list->headerItem()->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    list->setColumnWidth(c, content.columns[static_cast<size_t>(c)].width);
  }
  // Items are added in table order, and ticked() reports by position, so sorting or inserting rows
  // here would make the ticks point at other records.
  for (const auto& cells : content.items) {
    auto* item = new QTreeWidgetItem(list);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    // Setting a state, even Unchecked, is what makes the check box appear. It sits in column 0,
    // where ticked() reads it.
    item->setCheckState(0, Qt::Unchecked);
    for (int c = 0; c < kEventColumns; ++c) {
      item->setText(c, fromCp932(cells[static_cast<size_t>(c)]));
      item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    }
  }
  // Comes after the items are in place, so the buttons that work on the list are not enabled over
  // a half-filled one.
  applyButtons(DataMoment::ListReady);
  ui_->listButton->setFocus();
}

// One entry per item, ticked or not: with the first and third of three items ticked the result is
// true, false, true. An empty list gives an empty vector.
std::vector<bool> DataManagementWindow::ticked() const {
  std::vector<bool> out;
  for (int k = 0; k < ui_->eventList->topLevelItemCount(); ++k)
    out.push_back(ui_->eventList->topLevelItem(k)->checkState(0) != Qt::Unchecked);
  return out;
}

void DataManagementWindow::selectAll() {
  app_.log.line(sj("データ管理: 全て選択ボタンが押されました\r\n"));
  for (int k = 0; k < ui_->eventList->topLevelItemCount(); ++k)
    ui_->eventList->topLevelItem(k)->setCheckState(0, Qt::Checked);
}

void DataManagementWindow::clearSelection() {
  app_.log.line(sj("データ管理: 選択解除ボタンが押されました\r\n"));
  for (int k = 0; k < ui_->eventList->topLevelItemCount(); ++k)
    ui_->eventList->topLevelItem(k)->setCheckState(0, Qt::Unchecked);
}

void DataManagementWindow::saveList() {
  app_.log.line(sj("データ管理: 一覧表を保存ボタンが押されました\r\n"));
  // Writes the list last shown, whatever is ticked, into the data path under a name made from the
  // current time. On failure, the path that was tried appears in the message.
  const SavedFile saved =
      SaveListFile(app_.settings.dataPath, FormatNow(3, app_.wallClock.now()), table_, savedList_, app_.log);
  if (!saved.ok) app_.op.message(Format(sj("%s は開けません。").c_str(), saved.pathText.c_str()), "FOpen_API", Icon::Error);
}

void DataManagementWindow::scaleChanged(int index) {
  // Changes the setting in memory only; done() writes it to the file when the window closes.
  app_.settings.dispSc = index;
  viewer_.setDisplayScale(index);
  repaintPlots();
}

void DataManagementWindow::magnificationChanged() {
  // Both factors are sent whichever box changed. The scroll bars are then reloaded from the viewer
  // before the repaint, since their range and position may differ at the new magnification.
  viewer_.setMagnification(ui_->horizontalMagnification->value(), ui_->verticalMagnification->value());
  syncScrollBars();
  repaintPlots();
}

void DataManagementWindow::scrollAction(QAbstractSlider* bar, bool horizontal, int action) {
  ScrollAction a;
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub: a = ScrollAction::LineBack; break;
    case QAbstractSlider::SliderSingleStepAdd: a = ScrollAction::LineForward; break;
    case QAbstractSlider::SliderPageStepSub: a = ScrollAction::PageBack; break;
    case QAbstractSlider::SliderPageStepAdd: a = ScrollAction::PageForward; break;
    case QAbstractSlider::SliderMove: a = ScrollAction::Thumb; break;
    // Actions without a viewer counterpart, such as a jump to either end, are not forwarded.
    default: return;
  }
  // For a drag, the slider position is where the operator moved the thumb; the viewer decides
  // where the view really goes.
  if (horizontal) viewer_.scrollHorizontal(a, bar->sliderPosition());
  else viewer_.scrollVertical(a, bar->sliderPosition());
  const ScrollBarState& s = horizontal ? viewer_.horizontalBar() : viewer_.verticalBar();
  // Puts the viewer's position on the bar. Qt copies the slider position into the value after this
  // handler, so thumb and plot agree.
  bar->setSliderPosition(s.position);
  repaintPlots();
}

void DataManagementWindow::syncScrollBars() {
  auto apply = [](QScrollBar* bar, const ScrollBarState& s) {
    // Reloading the bar is not an operator action, so its signals stay off while range and value
    // change.
    const QSignalBlocker block(bar);
    // The range goes first, because setValue() clamps to the range in force and would cut a new
    // position to the old limits.
    bar->setRange(s.minimum, s.maximum);
    // A page of 0 becomes 1, so that a click beside the thumb still moves it.
    bar->setPageStep(std::max(1, s.page));
    bar->setValue(s.position);
  };
  apply(ui_->horizontalScroll, viewer_.horizontalBar());
  apply(ui_->verticalScroll, viewer_.verticalBar());
}

void DataManagementWindow::fillHeaderPanel() {
  ui_->headerPanel->clear();
  // The panel owns each item created here, and the clear() above deletes those of the previous
  // file.
  for (const std::string& row : viewer_.panelRows())
    new QTreeWidgetItem(ui_->headerPanel, QStringList{fromCp932(row)});
  ui_->headerPanel->setColumnWidth(0, 450);
}

void DataManagementWindow::repaintPlots() {
  ui_->plotX->update();
  ui_->plotY->update();
  ui_->plotZ->update();
}

void DataManagementWindow::print() {
  // One print at a time: a click during a running job is dropped before anything is logged or
  // asked. printToPdf() has the same guard.
  if (job_) return;
  app_.log.line(sj("データ管理: 印刷ボタンが押されました\r\n"));
  startPrint(choosePrinter_(this));
}

void DataManagementWindow::printToPdf() {
  if (job_) return;
  app_.log.line(sj("データ管理: PDF保存ボタンが押されました\r\n"));
  // Suggested: the plotted file's name with .pdf, in DATAPATH.
  const std::filesystem::path plotted(QFile::encodeName(viewer_.displayPath()).toStdString());
  std::filesystem::path suggested = pathFromCp932(app_.settings.dataPath) / plotted.filename();
  suggested.replace_extension(".pdf");
  const std::filesystem::path file = choosePdfFile_(this, suggested);
  // A cancelled file dialog becomes a null printer, the same as a cancelled printer dialog.
  startPrint(file.empty() ? nullptr : PdfPrinter(file));
}

void DataManagementWindow::startPrint(std::unique_ptr<QPrinter> printer) {
  // Held in a member because the job keeps only a reference to it and runs on after this function
  // returns.
  printer_ = std::move(printer);
  if (!printer_) {
    // A cancel still goes through endPrint(), so printFinished is emitted and a listener is not
    // left waiting.
    endPrint(false);
    return;
  }
  detail("データ管理: (印刷)ヘッダ用DC確保\r\n");
  PrintInput input;
  // These are pointers to the viewer's own bitmaps, not copies: each step draws whatever the
  // bitmap holds at that time.
  for (int c = 0; c < 3; ++c) input.plots[c] = &viewer_.bitmap(c);
  input.textSurface = &viewer_.textSurface();
  input.textSurface->fill(Qt::white);
  input.path = viewer_.path();
  input.displayPath = viewer_.displayPath();
  input.headerSlots = viewer_.headerSlots();
  input.stats = viewer_.stats();
  // The screen width sets how many bitmap columns are printed; without a screen the default of
  // 1920 stays.
  if (screen()) input.displayWidth = screen()->geometry().width();
  job_ = std::make_unique<PrintJob>(*printer_, std::move(input));
  abortBox_ = new PrintAbortBox(printer_->printerName(), this);
  // The box deletes itself on closing. abortBox_ is a QPointer and turns null then, which is why
  // printStep() tests it first.
  abortBox_->setAttribute(Qt::WA_DeleteOnClose);
  connect(abortBox_, &PrintAbortBox::abortRequested, this, [this] {
    if (job_) job_->abort();
  });
  abortBox_->show();
  // One step per turn of the event loop, so the abort box can be pressed between them.
  QTimer::singleShot(0, this, &DataManagementWindow::printStep);
}

void DataManagementWindow::printStep() {
  // A queued call may arrive after the job is gone.
  if (!job_) return;
  if (job_->step()) {
    QTimer::singleShot(0, this, &DataManagementWindow::printStep);
    return;
  }
  if (abortBox_) abortBox_->close();
  // Read before the reset, which destroys the job and its result.
  const bool failed = job_->failed();
  // The job goes before the printer it refers to. With job_ null, a new print can be started from
  // a printFinished handler.
  job_.reset();
  printer_.reset();
  if (failed) {
    // Nothing (or not the whole page) came out: that is not a finished print.
    app_.op.message(sj("印刷できませんでした。"), "Error", Icon::Error);
    app_.log.line(sj("データ管理: 印刷できませんでした\r\n"));
    endPrint(false, true);
    return;
  }
  detail("データ管理: (印刷)印刷終了\r\n");
  endPrint(true);
}

// printed only selects the detailed log text. failed suppresses the closing log line, because
// printStep() has already logged the failure; a cancelled dialog passes false for both and still
// logs that line.
void DataManagementWindow::endPrint(bool printed, bool failed) {
  viewer_.redraw();
  repaintPlots();
  detail(printed ? "データ管理: (印刷)再描画終了\r\n" : "データ管理: (印刷)再描画終了 キャンセル又はエラー\r\n");
  if (!failed) app_.log.line(sj("データ管理: 印刷が終了しました\r\n"));
  emit printFinished();
}

}  // namespace zadezi::records
