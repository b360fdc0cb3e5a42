/*
 * Counts a slot's ticks toward a time-out and words the message for the one that fired.
 */
#include "PortSlot.h"

#include "app/Cp932.h"

namespace zadezi {

std::optional<SlotTimeout> TickPortSlot(PortSlot& slot) {
  if (slot.awaiting || slot.stopRequest) ++slot.tickCount;
  int limit = 0;
  SlotTimeout kind = SlotTimeout::Send;
  if (slot.stopRequest) {
    limit = slot.awaiting ? 5 : 40;
  } else if (slot.awaiting) {
    limit = 42;
    kind = SlotTimeout::Receive;
  } else {
    return std::nullopt;
  }
  if (slot.tickCount < limit) return std::nullopt;
  // The slot is left stopping, not idle: after a receive time-out at tick 42, a send time-out
  // follows 40 ticks later unless the caller changes the flags.
  slot.tickCount = 0;
  slot.awaiting = false;
  slot.stopRequest = true;
  return kind;
}

std::string SlotTimeoutMessage(SlotTimeout kind, int slotNumber) {
  const char* fmt = kind == SlotTimeout::Send
                        ? "%d:タイムアウト(送信)\r\nQuaxelが応答できない状態\r\n又はシリアルポートが使用できません。"
                        : "%d:タイムアウト(受信)\r\nQuaxelが応答できない状態\r\n又はシリアルポートが使用できません。";
  // substr(2) drops the "%d", so slot 3 starts the text with "3:".
  std::string text = std::to_string(slotNumber) + std::string(fmt).substr(2);
  return sj(text);
}

}  // namespace zadezi
