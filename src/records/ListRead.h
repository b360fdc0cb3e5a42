#pragma once
// The list of recorded earthquakes (RQINF) over a serial or modem run: one request, one reply
// parsed into the window's table. A deletion run ends with one of these.
//
//   idle --start--> awaiting: "RQINF" --ETR--> 500 ms --> list ready, "完了", run ends
//                      | reply beyond its limit --> 1,000 ms --> "Error", run ends, no list
//                      | NAK --> "NAKを受信しました。", run ends
//
// Over TCP/IP: the watchdog runs from the request to the reply; no pause before the parse. After
// a deletion the list is asked for 1,500 ms after DeletionEnded, without the watchdog.
#include "DataRun.h"

namespace zadezi::records {

class ListRead final : public SerialRunBase {
 public:
  enum class Path { Serial, Modem, Tcp };
  ListRead(RunContext& run, Path path);

  // The list button (before the link is opened).
  void prepare();
  // The link is open: "RQINF".
  void begin(RunLine& line);
  void begin(TcpRunLink& tcp);
  // A deletion run reads the list again on its own line, without the button's steps.
  void refresh(RunLine& line);
  void refresh(TcpRunLink& tcp);

  bool listValid() const { return listValid_; }
  const std::string& listText() const { return listText_; }

 private:
  void chunk(const std::string& chunk) override;
  void reply(const FramedReply& reply) override;

  Path path_;
  bool listValid_ = false;
  std::string listText_;
};

}  // namespace zadezi::records
