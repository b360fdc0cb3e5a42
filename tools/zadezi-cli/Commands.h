#pragma once
// The companion's sub-commands. Each returns the process exit status; output is UTF-8.

namespace zadezi::cli {

// console --tcp HOST:PORT [--login] WORD [ARG] | console --com COMn WORD [ARG]
int runConsole(int argc, char** argv);
// list | download | delete, on a unit's recorded earthquakes
int runDataCommand(const char* name, int argc, char** argv);
// check FILE... | stats FILE | plot FILE --out PNG [...] | print FILE --pdf OUT
int runFileCommand(const char* name, int argc, char** argv);

}  // namespace zadezi::cli
