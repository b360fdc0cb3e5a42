// zadezi-cli: the command-line companion of the program, on the same core code.
#include "Commands.h"

#include <QApplication>
#include <QFont>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void usage() {
  std::fputs(
      "usage: zadezi-cli console --tcp HOST:PORT [--login] WORD [ARG]\n"
      "       zadezi-cli console --com COMn WORD [ARG]\n"
      "       zadezi-cli list|download|delete (--tcp HOST:PORT [--login] | --com COMn) ...\n"
      "       zadezi-cli check FILE...\n"
      "       zadezi-cli stats FILE\n"
      "       zadezi-cli plot FILE --out PLOT.png [--scale common|per-component] [--hmag N] [--vmag N]\n"
      "       zadezi-cli print FILE --pdf OUT.pdf\n",
      stderr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    usage();
    return 2;
  }
  // Drawing and printing need a GUI application; no window is ever shown.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  QFont::insertSubstitution(QString::fromUtf8("ＭＳ ゴシック"), "IPAGothic");
  const char* name = argv[1];
  if (std::strcmp(name, "console") == 0) return zadezi::cli::runConsole(argc - 2, argv + 2);
  for (const char* data : {"list", "download", "delete"})
    if (std::strcmp(name, data) == 0) return zadezi::cli::runDataCommand(name, argc - 2, argv + 2);
  for (const char* file : {"check", "stats", "plot", "print"})
    if (std::strcmp(name, file) == 0) return zadezi::cli::runFileCommand(name, argc - 2, argv + 2);
  usage();
  return 2;
}
