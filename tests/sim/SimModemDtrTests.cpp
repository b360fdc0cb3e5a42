// The simulated modem and the PC closing its port: as on a real modem, &D decides whether the
// call survives the drop of DTR.
#include "SimClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace simtest;

namespace {

void callFrom(Wire& m, const std::string& setup) {
  m.send(setup + "\r");
  m.readUntil("OK\r\n");
  m.send("ATD123\r");
  m.readUntil("CONNECT 57600\r\n", 3000);
}

}  // namespace

TEST(SimModemDtr, ClosingThePortHangsUpOnlyWithAmpersandD2OrD3) {
  struct Case {
    const char* setup;
    bool callSurvives;
  } cases[] = {{"ATE0&D0", true}, {"ATE0", false}, {"ATE0&D2", false}, {"ATE0&D3", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setup);
    SimProcess sim({"--modem-pty", "--modem-number", "123", "--fast"});
    ASSERT_TRUE(sim.ready());
    {
      Wire m = Wire::pty(sim.face("MODEM"));
      ASSERT_TRUE(m.ok());
      callFrom(m, c.setup);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the modem sees the port closed
    Wire again = Wire::pty(sim.face("MODEM"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    again.send("RQINF\r\n");
    if (c.callSurvives) {
      const std::string answer = again.readUntil("ETR\r\n", 3000);
      EXPECT_NE(answer.find("Data No,1,2,3,4,5"), std::string::npos) << answer;  // still the unit
    } else {
      EXPECT_EQ(again.readQuiet(300, 2000).find("ACK"), std::string::npos);  // nobody behind the line
      again.send("AT\r");
      EXPECT_NE(again.readUntil("OK\r\n", 2000).find("OK\r\n"), std::string::npos);  // command mode
    }
  }
}
