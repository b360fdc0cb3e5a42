#pragma once
// The data management window (IDD_DLG1): the unit's list of recorded earthquakes with its
// buttons, and the plot, header panel and printing of a waveform file from the PC. The plotting
// itself lives in WaveformViewer; this class forwards the controls and shows the bitmaps.
#include "PrintAbortBox.h"
#include "app/AppState.h"
#include "records/DataWindowRules.h"
#include "records/EventList.h"
#include "records/DataSession.h"
#include "records/RecordFiles.h"
#include "records/print/WaveformPrint.h"
#include "records/WaveformViewer.h"

#include <QDialog>
#include <QTimer>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>

class QPrinter;
class QAbstractSlider;
class QFileDialog;
class QPushButton;

namespace Ui {
class DataManagementDialog;
}

namespace zadezi {
class UnitLinks;
}

namespace zadezi::records {

class DataManagementWindow : public QDialog, private DataView {
  Q_OBJECT
 public:
  // Seams a window test answers: the plot button's file dialog (an empty path is a cancel) and
  // the printer chooser (null is a cancel or a failed check, its message already shown).
  using FileChooser = std::function<std::filesystem::path(QWidget* owner)>;
  using PrinterChooser = std::function<std::unique_ptr<QPrinter>(QWidget* owner)>;
  // The PDF button's save dialog: the suggested file in, the chosen one out (empty: cancel).
  using PdfFileChooser =
      std::function<std::filesystem::path(QWidget* owner, const std::filesystem::path& suggested)>;

  // links: the program's one owner of the links (its WindowLink and the TCP/IP link).
  DataManagementWindow(AppContext& app, UnitLinks& links, QWidget* parent = nullptr);
  ~DataManagementWindow() override;

  void setFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }
  void setPrinterChooser(PrinterChooser chooser) { choosePrinter_ = std::move(chooser); }
  void setPdfFileChooser(PdfFileChooser chooser) { choosePdfFile_ = std::move(chooser); }
  // The button beside 波形を印刷 that prints the page into a PDF file.
  QPushButton* pdfButton() const { return pdfButton_; }

  const WaveformViewer& viewer() const { return viewer_; }
  const EventListTable& table() const { return table_; }
  const UnitFolder& unitFolder() const { return session_->folder(); }
  DataSession& session() { return *session_; }
  bool listValid() const { return listValid_; }
  const DataButtons& buttons() const { return buttons_; }
  // The ticks of the list items, item k being row k + 1.
  std::vector<bool> ticked() const;
  void setStatus(std::string_view cp932);
  // A parsed list (ListReady): the list and the buttons. listText is the trimmed reply, kept for
  // the list save.
  void showList(const EventListTable& table, std::string listText);
  Ui::DataManagementDialog& ui() { return *ui_; }
  PrintAbortBox* abortBox() const { return abortBox_.data(); }

  // The real dialogs.
  static std::filesystem::path askForWaveformFile(QWidget* owner, const std::filesystem::path& folder);
  // The plot's open-file dialog, starting in folder (DATAPATH).
  static std::unique_ptr<QFileDialog> waveformFileDialog(QWidget* owner, const std::filesystem::path& folder);
  static std::filesystem::path askForPdfFile(QWidget* owner, const std::filesystem::path& suggested);
  // A PDF printer for the page, A4 at 600 dpi.
  static std::unique_ptr<QPrinter> PdfPrinter(const std::filesystem::path& file);
  static std::unique_ptr<QPrinter> ChoosePrinter(QWidget* owner, Operator& op);

 signals:
  void printFinished();

 public slots:
  void done(int result) override;

 private:
  void plot();
  // DataView: what the unit side's runs show.
  void moment(DataMoment m) override { applyButtons(m); }
  void listReady(const EventListTable& table, const std::string& listText) override { showList(table, listText); }
  void clearList() override;
  void applyButtons(DataMoment moment);
  void selectAll();
  void clearSelection();
  void saveList();
  void print();
  void printToPdf();
  void startPrint(std::unique_ptr<QPrinter> printer);
  void printStep();
  void endPrint(bool printed, bool failed = false);
  void magnificationChanged();
  void scaleChanged(int index);
  void scrollAction(QAbstractSlider* bar, bool horizontal, int action);
  void syncScrollBars();
  void fillHeaderPanel();
  void repaintPlots();
  void detail(const char* utf8Text);

  AppContext& app_;
  UnitLinks& links_;
  std::unique_ptr<Ui::DataManagementDialog> ui_;
  WaveformViewer viewer_;
  FileChooser chooseFile_;
  PrinterChooser choosePrinter_;
  PdfFileChooser choosePdfFile_;
  QPushButton* pdfButton_ = nullptr;
  std::unique_ptr<QPrinter> printer_;
  std::unique_ptr<PrintJob> job_;
  QPointer<PrintAbortBox> abortBox_;
  DataButtons buttons_;
  EventListTable table_;
  std::string savedList_;
  bool listValid_ = false;
  std::unique_ptr<DataSession> session_;
  QTimer* ticks_ = nullptr;
  bool closed_ = false;
};

}  // namespace zadezi::records
