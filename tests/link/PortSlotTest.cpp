/*
 * Checks the tick counter that ends a stalled exchange on a port slot. Each case sets the stop
 * request, the awaiting flag and the count so far, then ticks the slot until a time-out comes out,
 * and compares the number of ticks and the kind. A second test fixes the message text for both
 * kinds.
 */
#include "app/Cp932.h"
#include "link/PortSlot.h"

#include <gtest/gtest.h>

using namespace zadezi;

namespace {
// Ticks until a time-out fires; returns the tick count it took (0: none within 100).
int ticksUntilTimeout(PortSlot& slot, std::optional<SlotTimeout>& fired) {
  for (int i = 1; i <= 100; ++i)
    if ((fired = TickPortSlot(slot))) return i;
  return 0;
}
}  // namespace

TEST(PortSlotTick, LimitsDependOnStopRequestAndAwaiting) {
  struct Case {
    bool stop, awaiting;
    // ticks counts only the calls made here: with a limit of 5 and a startCount of 3, the second
    // call fires.
    int startCount, ticks;
    std::optional<SlotTimeout> kind;
  } cases[] = {
      {false, true, 0, 42, SlotTimeout::Receive},
      {true, true, 0, 5, SlotTimeout::Send},
      {true, false, 0, 40, SlotTimeout::Send},
      {true, true, 3, 2, SlotTimeout::Send},  // a stop request goes on from the count so far
      {false, false, 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    PortSlot slot;
    slot.stopRequest = c.stop;
    slot.awaiting = c.awaiting;
    slot.tickCount = c.startCount;
    std::optional<SlotTimeout> fired;
    EXPECT_EQ(ticksUntilTimeout(slot, fired), c.ticks) << c.stop << c.awaiting << c.startCount;
    EXPECT_EQ(fired, c.kind);
    if (c.kind) {
      // Firing clears the count and the awaiting flag but leaves the stop request set.
      EXPECT_EQ(slot.tickCount, 0);
      EXPECT_FALSE(slot.awaiting);
      EXPECT_TRUE(slot.stopRequest);
    }
  }
}

TEST(PortSlotTick, MessagesCarryTheSlotNumber) {
  EXPECT_EQ(utf8(SlotTimeoutMessage(SlotTimeout::Receive, 0)),
            "0:タイムアウト(受信)\r\nQuaxelが応答できない状態\r\n又はシリアルポートが使用できません。");
  EXPECT_EQ(utf8(SlotTimeoutMessage(SlotTimeout::Send, 12)),
            "12:タイムアウト(送信)\r\nQuaxelが応答できない状態\r\n又はシリアルポートが使用できません。");
}
