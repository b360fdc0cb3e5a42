#pragma once
// conf.ini: an INI text of [SECTION] lines and KEY=VALUE lines. Reading gives the default for a
// missing key; writing one key rewrites that one line (or adds it, its section, or the file) and
// leaves every other byte of the file as it was. Section and key names compare without case.
// The file is read afresh on every call, so a value written is a value read.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zadezi {

class IniFile {
 public:
  explicit IniFile(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }

  // The value as text, cut to maxBytes; the default when the key (or the file) is missing.
  std::string readText(std::string_view section, std::string_view key, std::string_view fallback,
                       size_t maxBytes = 1023) const;
  // The value as a decimal integer: the default when missing, 0 when it is not a number (leading
  // digits count: "12ab" is 12).
  int readInt(std::string_view section, std::string_view key, int fallback) const;
  // Whether the key is present at all.
  bool has(std::string_view section, std::string_view key) const;
  // Every KEY=VALUE of the section, in file order (lists such as [MODEMS]).
  std::vector<std::pair<std::string, std::string>> entries(std::string_view section) const;

  // Why the file exists but cannot be read (no permission, larger than a configuration file can
  // be, a read error); nullopt when it is readable or missing. Such a file reads as all defaults
  // and is never written.
  std::optional<std::string> unreadable() const;

  // Writes one key; false when the file could not be written or could not be read first.
  bool write(std::string_view section, std::string_view key, std::string_view value) const;
  bool write(std::string_view section, std::string_view key, int value) const;

 private:
  std::optional<std::string> find(std::string_view section, std::string_view key) const;
  std::filesystem::path path_;
};

// The integer rule on its own: optional blanks, optional sign, decimal digits; otherwise 0.
int iniInteger(std::string_view text);

}  // namespace zadezi
