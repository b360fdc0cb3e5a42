// The check in both modes on arbitrary bytes, and on the bytes as the data block of a record.
#include "app/Operator.h"
#include "records/WaveformFile.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

class SilentOperator final : public zadezi::Operator {
 public:
  void message(const std::string&, const std::string&, zadezi::Icon) override {}
  bool ask(const std::string&, const std::string&, zadezi::Icon, zadezi::Buttons) override { return false; }
  zadezi::OverwriteAnswer askOverwrite(const std::string&) override { return zadezi::OverwriteAnswer::Cancel; }
  void waitBox(zadezi::WaitBoxMode) override {}
};

// The input as the data block of a record: a valid header in front and zero lines after it up
// to 10,026 lines, so the fuzzer reaches the field and band checks past the line count.
std::string asRecord(std::string_view input) {
  static const std::string header =
      "Quaxel Record\r\nX-Peak(gal)    1.00\r\nY-Peak(gal)    0.00\r\nZ-Peak(gal)    0.00\r\n"
      "Scale Factor X,Y: 1000.0[gal]/100000[count] Z: 1000.0[gal]/100000[count]\r\nSAMPLE100\r\nX,Y,Z\r\n";
  std::string text = header;
  text.append(input);
  if (!text.empty() && text.back() != '\n') text += "\r\n";
  long lines = 0;
  for (char c : text) lines += c == '\n';
  for (; lines < 10026; ++lines) text += "0,0,0\r\n";
  return text;
}

void checkBoth(std::string_view text);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkBoth(input);
  if (size < 4096) checkBoth(asRecord(input));
  return 0;
}

namespace {

void checkBoth(std::string_view text) {
  using namespace zadezi::records;
  zadezi::NullLog log;
  SilentOperator op;
  bool reported = false;
  WaveformHeader header;
  ValidateWaveformText(text, ValidateMode::Plot, CheckSink{log, &op, &reported}, header);
  ValidateWaveformText(text, ValidateMode::Download, CheckSink{log, nullptr, nullptr}, header);
  std::vector<double> values;
  const WaveformLayout layout = LocateWaveformBlocks(text);
  for (int c = 0; c < 3; ++c) ReadComponentValues(DataBody(text, layout), c, values);
}

}  // namespace
