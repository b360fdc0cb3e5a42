// zadezi-cli: the command-line companion of the program, on the same core code.
#include "Commands.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFont>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void usage() {
  std::fputs(
      "usage: zadezi-cli console --tcp HOST:PORT [--login] WORD [ARG]\n"
      "       zadezi-cli console --com COMn WORD [ARG]\n"
      "       zadezi-cli console --modem NAME --dial NUMBER WORD [ARG]\n"
      "       zadezi-cli settings (--tcp HOST:PORT [--login] | --com COMn) get [--json] | set FILE [--yes] |\n"
      "                           clock [--set-now] | password\n"
      "       zadezi-cli list|download|delete (--tcp HOST:PORT [--login] | --com COMn) ...\n"
      "       zadezi-cli check FILE...\n"
      "       zadezi-cli stats FILE\n"
      "       zadezi-cli plot FILE --out PLOT.png [--scale common|per-component] [--hmag N] [--vmag N]\n"
      "       zadezi-cli print FILE --pdf OUT.pdf\n"
      "       zadezi-cli monitor (--com COMn | --udp PORT | --tcp-server PORT | --tcp HOST:PORT) [--json] [--count N]\n"
      "       zadezi-cli analyse FILE... [--json]\n"
      "       zadezi-cli export FILE... --mseed|--sac [--into DIR] [--network NN]\n"
      "exit status: 0 done, 1 failed, 2 usage, 3 written but the record failed its check\n",
      stderr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    usage();
    return 2;
  }
  // The analysis draws nothing: it starts without a GUI application, which keeps many files fast.
  for (const char* analysis : {"analyse", "export"})
    if (std::strcmp(argv[1], analysis) == 0) return zadezi::cli::runAnalysisCommand(analysis, argc - 2, argv + 2);
  const char* name = argv[1];
  // Only drawing and printing need fonts and a GUI application (no window is ever shown); the
  // other commands run on a core application, without a platform plugin.
  const bool draws = std::strcmp(name, "plot") == 0 || std::strcmp(name, "print") == 0;
  std::unique_ptr<QCoreApplication> app;
  if (draws) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    app = std::make_unique<QApplication>(argc, argv);
    QFont::insertSubstitution(QString::fromUtf8("ＭＳ ゴシック"), "IPAGothic");
  } else {
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  if (std::strcmp(name, "console") == 0) return zadezi::cli::runConsole(argc - 2, argv + 2);
  if (std::strcmp(name, "monitor") == 0) return zadezi::cli::runMonitor(argc - 2, argv + 2);
  if (std::strcmp(name, "settings") == 0) return zadezi::cli::runSettings(argc - 2, argv + 2);
  for (const char* data : {"list", "download", "delete"})
    if (std::strcmp(name, data) == 0) return zadezi::cli::runDataCommand(name, argc - 2, argv + 2);
  for (const char* file : {"check", "stats", "plot", "print"})
    if (std::strcmp(name, file) == 0) return zadezi::cli::runFileCommand(name, argc - 2, argv + 2);
  usage();
  return 2;
}
