#pragma once
// The one way the program reads a whole file and writes a file it owns.
//
// WriteFileAtomically writes to a temporary file in the same folder, flushes it to the disk
// (fsync), then renames it over the target, so a reader sees the old file or the new one, never
// half of one, and a failed write (disk full, no permission) leaves the old file as it was.
// Every failure is reported: the caller shows or logs the reason, never reports success.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zadezi {

struct FileResult {
  bool ok = false;
  std::string reason;  // the system's reason when !ok (UTF-8/ASCII, for the log)
  explicit operator bool() const { return ok; }
};

// The file's bytes; nothing when it cannot be opened or read, or holds more than maxBytes
// (reason says which).
std::optional<std::string> ReadWholeFile(const std::filesystem::path& file, std::string* reason = nullptr,
                                         size_t maxBytes = size_t{256} << 20);

// Replaces (or creates) the file with bytes; see above.
FileResult WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes);

}  // namespace zadezi
