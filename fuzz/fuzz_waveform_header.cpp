// The header parser on arbitrary bytes: peaks, factors and the held lines.
#include "records/WaveformFile.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zadezi::records;
  WaveformHeader header;
  ParseWaveformHeader(std::string_view(reinterpret_cast<const char*>(data), size), header);
  if (header.lines.size() > 22) std::abort();
  for (const auto& line : header.lines)
    if (line.size() > kHeaderLineBytes) std::abort();
  if (header.factorsValid && (!std::isfinite(header.factorXY) || !std::isfinite(header.factorZ))) std::abort();
  return 0;
}
