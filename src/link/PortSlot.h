#pragma once
// The console's record of one serial or modem exchange, and its one-second time-out count.
//
//   tick: count while awaiting or stopping; limit by (stop request, awaiting):
//     (1,1) 5 -> send time-out   (1,0) 40 -> send time-out   (0,1) 42 -> receive time-out
//   on the limit: count 0, awaiting 0, stop request 1, message with the slot number
#include "CommandTable.h"

#include <array>
#include <optional>
#include <string>

namespace zadezi {

constexpr int PortSlotCount = 21;
constexpr int ModemSlot = 20;

struct PortSlot {
  int tickCount = 0;
  CommandCode commandCode = code::None;
  std::string portName;   // e.g. "COM3", at most 6 bytes
  std::string stateText;  // "接続中" while listed
  int slotNumber = 0;
  int listRow = -1;
  bool awaiting = false;
  bool stopRequest = false;
  bool threadRunning = false;
};

enum class SlotTimeout { Send, Receive };

// One timer tick of a slot; gives the time-out that fired, if any.
std::optional<SlotTimeout> TickPortSlot(PortSlot& slot);
// The time-out message for the slot (CP932).
std::string SlotTimeoutMessage(SlotTimeout kind, int slotNumber);

using PortSlots = std::array<PortSlot, PortSlotCount>;

}  // namespace zadezi
