#include "Commands.h"

#include <cstdio>

namespace zadezi::cli {

int runFileCommand(const char* name, int, char**) {
  std::fprintf(stderr, "zadezi-cli: %s is not available in this build\n", name);
  return 2;
}

}  // namespace zadezi::cli
