#pragma once
// The telephony line error codes the modem line reports, at their published values, and the
// message box that names them.
#include "app/Operator.h"

#include <cstdint>
#include <string_view>

namespace zadezi {

namespace lineerr {
constexpr uint32_t Allocated = 0x80000001;
constexpr uint32_t DialDialtone = 0x80000009;
constexpr uint32_t InvalAddress = 0x80000010;
constexpr uint32_t NoDevice = 0x80000042;
constexpr uint32_t OperationFailed = 0x80000048;
constexpr uint32_t ResourceUnavail = 0x8000004B;
}  // namespace lineerr

// The code's name ("LINEERR_NOMEM"), or empty for a value outside the list.
std::string_view LineErrorName(uint32_t code);
// A box with a blank and the name, caption "Error"; nothing for an unknown value.
void ShowLineError(Operator& op, uint32_t code);

}  // namespace zadezi
