#include "Commands.h"

#include <cstdio>

namespace zadezi::cli {

int runConsole(int, char**) {
  std::fputs("zadezi-cli: console is not available in this build\n", stderr);
  return 2;
}

}  // namespace zadezi::cli
