// The check in both modes on arbitrary bytes.
#include "app/Operator.h"
#include "records/WaveformFile.h"

#include <cstddef>
#include <cstdint>

namespace {

class SilentOperator final : public zadezi::Operator {
 public:
  void message(const std::string&, const std::string&, zadezi::Icon) override {}
  bool ask(const std::string&, const std::string&, zadezi::Icon, zadezi::Buttons) override { return false; }
  zadezi::OverwriteAnswer askOverwrite(const std::string&) override { return zadezi::OverwriteAnswer::Cancel; }
  void waitBox(zadezi::WaitBoxMode) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zadezi::records;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zadezi::NullLog log;
  SilentOperator op;
  bool reported = false;
  WaveformHeader header;
  ValidateWaveformText(text, ValidateMode::Plot, CheckSink{log, &op, &reported}, header);
  ValidateWaveformText(text, ValidateMode::Download, CheckSink{log, nullptr, nullptr}, header);
  std::vector<double> values;
  const WaveformLayout layout = LocateWaveformBlocks(text);
  for (int c = 0; c < 3; ++c) ReadComponentValues(DataBody(text, layout), c, values);
  return 0;
}
