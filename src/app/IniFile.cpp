/*
 * Looks up and rewrites single keys of an INI text without keeping any parsed form in memory. Each
 * call loads the file, cuts it into lines that keep their own line ends, and classifies every line
 * as a section header, an entry or other text. Reads go through find, and the typed readers add
 * the fallback or the conversion. write copies the lines to a new text, changes or adds one entry
 * and replaces the file through QSaveFile.
 */
#include "IniFile.h"

#include "TextUtil.h"

#include <QFile>
#include <QSaveFile>

#include <cctype>
#include <climits>
#include <fstream>
#include <sstream>
#include <vector>

namespace zadezi {
namespace {

// Files larger than this are not a configuration file; they read as empty.
constexpr qint64 kMaxIniBytes = 4 * 1024 * 1024;

std::optional<std::string> readAll(const std::filesystem::path& path) {
  QFile f(QString::fromStdString(path.string()));
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  if (f.size() > kMaxIniBytes) return std::string();
  QByteArray bytes = f.readAll();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// Returns a view into the caller's text. A carriage return is stripped only at the back, where a
// line end can leave one.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Compares byte by byte; the casts are needed because toupper is undefined for negative char
// values, which bytes from 0x80 up can be.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// One line of the file with its end ("\r\n", "\n" or none for the last line).
struct Line {
  // Both views point into the text given to splitLines, which must outlive them unchanged.
  std::string_view body;
  std::string_view end;
};

// "A=1\r\nB=2" gives {"A=1", "\r\n"} and {"B=2", ""}. Joining each body and end in order gives the
// text back byte for byte, which write relies on. A final newline adds no empty line.
std::vector<Line> splitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      lines.push_back({text.substr(pos), {}});
      break;
    }
    // The nl > pos test keeps an empty first line from indexing before the start of the text.
    size_t bodyEnd = (nl > pos && text[nl - 1] == '\r') ? nl - 1 : nl;
    lines.push_back({text.substr(pos, bodyEnd - pos), text.substr(bodyEnd, nl + 1 - bodyEnd)});
    pos = nl + 1;
  }
  return lines;
}

// The section name of a "[NAME]" line.
std::optional<std::string_view> sectionOf(std::string_view body) {
  auto t = trim(body);
  if (t.size() < 2 || t.front() != '[') return std::nullopt;
  auto close = t.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  // Text after the bracket is ignored: "[ A ] x" names section "A".
  return trim(t.substr(1, close - 1));
}

// The key and value of a "KEY=VALUE" line; comments and lines without "=" have none.
std::optional<std::pair<std::string_view, std::string_view>> entryOf(std::string_view body) {
  auto t = trim(body);
  if (t.empty() || t.front() == ';') return std::nullopt;
  auto eq = t.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  // Only the first "=" splits, so "K=a=b" has the value "a=b"; blanks around key and value are
  // lost.
  return std::make_pair(trim(t.substr(0, eq)), trim(t.substr(eq + 1)));
}

}  // namespace

int iniInteger(std::string_view text) { return ReadSaturatedInt(trim(text)); }

// The first match in file order wins. Every header sets inSection anew, so a section that appears
// twice is searched in both places. The value is copied out because the views die with the local
// text.
std::optional<std::string> IniFile::find(std::string_view section, std::string_view key) const {
  auto text = readAll(path_);
  if (!text) return std::nullopt;
  bool inSection = false;
  for (const auto& line : splitLines(*text)) {
    if (auto name = sectionOf(line.body)) {
      inSection = sameName(*name, section);
      continue;
    }
    if (!inSection) continue;
    if (auto entry = entryOf(line.body); entry && sameName(entry->first, key))
      return std::string(entry->second);
  }
  return std::nullopt;
}

std::string IniFile::readText(std::string_view section, std::string_view key, std::string_view fallback,
                              size_t maxBytes) const {
  auto value = find(section, key);
  std::string out = value ? *value : std::string(fallback);
  // The cut applies to the fallback too.
  if (out.size() > maxBytes) out.resize(maxBytes);
  return out;
}

int IniFile::readInt(std::string_view section, std::string_view key, int fallback) const {
  auto value = find(section, key);
  // The fallback stands in for a missing key only; a key with an empty value still goes through
  // iniInteger.
  return value ? iniInteger(*value) : fallback;
}

bool IniFile::has(std::string_view section, std::string_view key) const {
  return find(section, key).has_value();
}

bool IniFile::write(std::string_view section, std::string_view key, int value) const {
  return write(section, key, std::to_string(value));
}

bool IniFile::write(std::string_view section, std::string_view key, std::string_view value) const {
  std::string text = readAll(path_).value_or(std::string());
  // lines points into text, so text must stay unchanged until the loop ends; the result is built
  // in out.
  const auto lines = splitLines(text);
  const std::string entry = std::string(key) + "=" + std::string(value);

  std::string out;
  out.reserve(text.size() + entry.size() + section.size() + 8);
  bool inSection = false, sectionSeen = false, done = false;
  // Where to insert the key when the section lacks it: after its last non-blank line.
  size_t insertAt = std::string::npos;
  bool insertNeedsBreak = false;
  for (const auto& line : lines) {
    auto name = sectionOf(line.body);
    if (name) {
      // Only the first section of this name is edited. find meets that one first as well, so the
      // value written here is the one read back.
      inSection = !sectionSeen && sameName(*name, section);
      sectionSeen = sectionSeen || inSection;
    } else if (inSection && !done) {
      auto kv = entryOf(line.body);
      if (kv && sameName(kv->first, key)) {
        // The line is rebuilt with the caller's spelling of the key and keeps its old line end.
        // After done is set, later duplicates of the key are copied as they are.
        out += entry;
        out += line.end.empty() ? std::string_view("\r\n") : line.end;
        done = true;
        continue;
      }
    }
    out += line.body;
    out += line.end;
    // The header counts as non-blank, so an empty section gets the key right below it. In
    // "[A]\r\nX=1\r\n\r\n[B]" insertAt ends at 10, just after "X=1\r\n", and the blank line stays
    // between the sections.
    if (inSection && !trim(line.body).empty()) {
      insertAt = out.size();
      insertNeedsBreak = line.end.empty();  // the file's last line, without its end
    }
  }
  if (!done) {
    if (insertAt != std::string::npos) {
      out.insert(insertAt, insertNeedsBreak ? "\r\n" + entry + "\r\n" : entry + "\r\n");
    } else {
      // Without this break the new header would be glued to an unfinished last line.
      if (!out.empty() && out.back() != '\n') out += "\r\n";
      out += '[';
      out += section;
      out += "]\r\n";
      out += entry;
      out += "\r\n";
    }
  }

  // QSaveFile collects the bytes in a temporary file; the old file stays in place until commit
  // succeeds.
  QSaveFile f(QString::fromStdString(path_.string()));
  if (!f.open(QIODevice::WriteOnly)) return false;
  if (f.write(out.data(), static_cast<qint64>(out.size())) != static_cast<qint64>(out.size())) {
    f.cancelWriting();
    return false;
  }
  return f.commit();
}

}  // namespace zadezi
