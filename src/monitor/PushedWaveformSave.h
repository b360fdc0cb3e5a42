#pragma once
// A record the unit pushes after an earthquake (COM) is saved in the data output folder as
// "<trigger digits>_<record start digits>_<station ID>.csv", body byte for byte. The name's parts
// come from the unit and pass through the file-name cleaner first, so no text from the line can
// reach outside the folder; a save that fails or replaces an existing file is logged.
#include "EventMonitor.h"
#include "app/OperationLog.h"

#include <filesystem>
#include <optional>
#include <string>

namespace zadezi {

// The file name of a pushed record, its parts cleaned; changed parts are logged.
std::string PushedWaveformFileName(const PushedWaveform& w, OperationLog& log);

// Writes the record into folder; the file written, or nothing when it could not be (logged).
std::optional<std::filesystem::path> SavePushedWaveform(const std::filesystem::path& folder, const PushedWaveform& w, OperationLog& log);

}  // namespace zadezi
