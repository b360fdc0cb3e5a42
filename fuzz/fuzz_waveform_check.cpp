// The check on arbitrary bytes, and on the bytes as the header and data of a record.
//
// Input: header text, a NUL byte, data text. The header is put in front of the title line and the
// data after it, and zero lines pad the record to its 10,026 lines, so every input gets past the
// line count to the header, field and band checks. The raw bytes are checked once as well.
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

constexpr long kLines = 10026;

const std::string& padding() {
  static const std::string lines = [] {
    std::string s;
    s.reserve(kLines * 7);
    for (long i = 0; i < kLines; ++i) s += "0,0,0\r\n";
    return s;
  }();
  return lines;
}

std::string asRecord(std::string_view input) {
  const size_t cut = input.find('\0');
  std::string_view header = input.substr(0, cut);
  std::string_view data = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  std::string text;
  text.reserve(header.size() + data.size() + padding().size() + 32);
  text.append(header);
  if (!text.empty() && text.back() != '\n') text += "\r\n";
  text += "SAMPLE100\r\nX,Y,Z\r\n";
  text.append(data);
  if (!data.empty() && text.back() != '\n') text += "\r\n";
  long lines = 0;
  for (char c : text) lines += c == '\n';
  if (lines < kLines) text.append(padding(), 0, static_cast<size_t>(kLines - lines) * 7);
  return text;
}

void check(std::string_view text, bool readToo) {
  using namespace zadezi::records;
  zadezi::NullLog log;
  SilentOperator op;
  bool reported = false;
  WaveformHeader header;
  // Plot mode reports through the same paths as download mode and shows the box too.
  ValidateWaveformText(text, ValidateMode::Plot, CheckSink{log, &op, &reported}, header);
  if (!readToo) return;
  std::vector<double> values;
  const WaveformLayout layout = LocateWaveformBlocks(text);
  for (int c = 0; c < 3; ++c) ReadComponentValues(DataBody(text, layout), c, values);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(input, true);
  if (size < 4096) check(asRecord(input), false);
  return 0;
}
