// The program: one main window over the working directory it was started in.
#include "app/AppState.h"
#include "app/ProgramLog.h"
#include "app/QtScheduler.h"
#include "link/qt/QtLinks.h"
#include "link/UnitLinks.h"
#include "program/MainWindow.h"
#include "app/ui/QtOperator.h"

#include <QApplication>
#include <QDir>
#include <QFont>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The forms and the plot name this face; it maps to the installed Japanese gothic font.
  QFont::insertSubstitution(QString::fromUtf8("ＭＳ ゴシック"), "IPAGothic");
  QFont::insertSubstitution(QString::fromUtf8("ＭＳ ゴシック"), "IPAexGothic");
  app.setFont(QFont(QString::fromUtf8("ＭＳ ゴシック"), 9));

  zadezi::ProgramLog log;
  zadezi::QtOperator op;
  zadezi::QtScheduler scheduler;
  zadezi::AppContext context(std::filesystem::path(QDir::currentPath().toStdString()), log, op, scheduler);
  // The one owner of the links; every window gets it from here and outlives none of it.
  zadezi::UnitLinks links(context, zadezi::QtLinkFactories());
  auto* window = new zadezi::MainWindow(context, log, links);
  op.setOwner(window);
  window->initialise();
  window->show();
  int rc = app.exec();
  delete window;
  return rc;
}
