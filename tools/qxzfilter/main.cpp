// qxzfilter: the strong-motion analysis of a waveform record. The main window's menu starts it
// without arguments from the working directory; a path argument opens that record at once, and
// "FILE --png OUT" or "FILE --pdf OUT" saves the figure without showing the window.
#include "FilterWindow.h"

#include "app/ui/QtOperator.h"

#include <QApplication>
#include <QFont>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The program's face maps to the installed Japanese gothic font.
  QFont::insertSubstitution(QString::fromUtf8("ＭＳ ゴシック"), "IPAGothic");
  QFont::insertSubstitution(QString::fromUtf8("ＭＳ ゴシック"), "IPAexGothic");
  app.setFont(QFont(QString::fromUtf8("ＭＳ ゴシック"), 9));
  zadezi::QtOperator op;
  zadezi::filter::FilterWindow window(op);
  op.setOwner(&window);
  const QStringList args = app.arguments();
  if (args.size() == 4 && (args.at(2) == "--png" || args.at(2) == "--pdf")) {
    if (!window.openFile(args.at(1))) return 1;
    const bool ok = args.at(2) == "--png" ? window.savePng(args.at(3)) : window.savePdf(args.at(3));
    return ok && window.figure().data()->record.checkPassed ? 0 : 1;
  }
  window.show();
  if (args.size() > 1) window.openFile(args.at(1));
  return app.exec();
}
