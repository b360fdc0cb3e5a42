#pragma once
// The companion's sub-commands. Each returns the process exit status; output is UTF-8.

namespace zadezi::cli {

// console --tcp HOST:PORT [--login] WORD [ARG] | console --com COMn WORD [ARG]
//   | console --modem NAME --dial NUMBER WORD [ARG]
int runConsole(int argc, char** argv);
// settings (--tcp HOST:PORT [--login] | --com COMn) get [--json] | set FILE [--yes] | clock [--set-now] | password
int runSettings(int argc, char** argv);
// list | download | delete, on a unit's recorded earthquakes
int runDataCommand(const char* name, int argc, char** argv);
// check FILE... | stats FILE | plot FILE --out PNG [...] | print FILE --pdf OUT
int runFileCommand(const char* name, int argc, char** argv);
// analyse FILE... [--json] | export FILE... --mseed|--sac [--into DIR] [--network NN]
int runAnalysisCommand(const char* name, int argc, char** argv);
// monitor (--com COMn | --udp PORT | --tcp-server PORT | --tcp HOST:PORT) [--json] [--count N]
int runMonitor(int argc, char** argv);

}  // namespace zadezi::cli
