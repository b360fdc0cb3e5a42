#pragma once
// A view of the monitor that keeps what it was told, in UTF-8 for readable failures.
#include "app/Cp932.h"
#include "monitor/EventMonitor.h"

#include <map>
#include <string>
#include <vector>

namespace zadezi::test {

class FakeMonitorView final : public EventMonitorView {
 public:
  void showLine(int control, const std::string& cp932) override { lines[control] = cp932; }
  void showMessages(const std::string& cp932) override {
    messages = cp932;
    ++messageUpdates;
  }
  void notice(const std::string& text, const std::string& caption, Icon) override {
    notices.push_back(utf8(text) + "|" + utf8(caption));
  }
  std::map<int, std::string> lines;  // CP932
  std::string messages;              // CP932
  int messageUpdates = 0;
  std::vector<std::string> notices;
};

// "EQUAK,<1>,<2>,<stamp>,<class>,<intensity>,<SI>,<peak>\r\nETR\r\n" with a UTF-8 class.
inline std::string equak(const std::string& stamp, const char* cls, const char* intensity = "1",
                         const char* si = "1", const char* peak = "1") {
  return "EQUAK,ST01,1," + stamp + "," + sj(cls) + "," + intensity + "," + si + "," + peak + "\r\nETR\r\n";
}

}  // namespace zadezi::test
