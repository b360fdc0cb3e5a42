// analyse and export: strong-motion figures of records, and records in miniSEED and SAC.
#include "Commands.h"

#include "analysis/Export.h"
#include "analysis/StrongMotion.h"

#include <QString>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace zadezi::cli {
namespace {

using namespace zadezi::analysis;

// File names are local 8-bit; output is UTF-8.
std::string displayName(const char* path) { return QString::fromLocal8Bit(path).toStdString(); }

std::string jsonString(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      // Backslash, "u", four digits and the terminating zero take 7 bytes, so 8 are enough for a
      // byte below 0x20.
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// FormatNumber's "-" stands for a value with no number to print. A bare dash is not valid JSON, so
// it becomes null.
std::string jsonNumber(double v, int decimals) {
  const std::string s = FormatNumber(v, decimals);
  return s == "-" ? "null" : s;
}

// The x, y and z members are always written; an extra member appears only when its name is given.
// The extras share the decimals of the triple, so values needing another precision cannot go into
// the same call.
std::string jsonTriple(const std::array<double, 3>& v, int decimals, const char* extraName = nullptr, double extra = 0,
                       const char* extraName2 = nullptr, double extra2 = 0) {
  std::string s = "{\"x\":" + jsonNumber(v[0], decimals) + ",\"y\":" + jsonNumber(v[1], decimals) +
                  ",\"z\":" + jsonNumber(v[2], decimals);
  if (extraName) s += std::string(",\"") + extraName + "\":" + jsonNumber(extra, decimals);
  if (extraName2) s += std::string(",\"") + extraName2 + "\":" + jsonNumber(extra2, decimals);
  return s + "}";
}

std::string jsonWarnings(const std::vector<std::string>& warnings) {
  std::string s = "[";
  for (size_t i = 0; i < warnings.size(); ++i) {
    if (i) s += ',';
    s += jsonString(warnings[i]);
  }
  s += ']';
  return s;
}

// A record that failed the check or lost data still gets its figures, but not a zero status.
bool recordOk(const Record& r) { return r.checkPassed && !r.truncated; }

// Arguments are read completely before the first file is opened, so --json may stand anywhere and
// a usage error returns 2 with nothing analysed. After that each file is handled on its own: a bad
// one sets the status to 1 and the loop goes on, and a later good file does not reset it.
int analyse(int argc, char** argv) {
  bool json = false;
  std::vector<const char*> files;
  for (int i = 0; i < argc; ++i) {
    // Only a double dash marks an option. A name with a single leading dash is taken as a file,
    // and a file whose name begins with two dashes has to be given with a path such as "./--x".
    if (std::strcmp(argv[i], "--json") == 0) json = true;
    else if (argv[i][0] == '-' && argv[i][1] == '-') {
      std::fprintf(stderr, "zadezi-cli analyse: unknown option %s\n", argv[i]);
      return 2;
    } else files.push_back(argv[i]);
  }
  if (files.empty()) {
    std::fputs("usage: zadezi-cli analyse FILE... [--json]\n", stderr);
    return 2;
  }
  int status = 0;
  for (const char* file : files) {
    const std::string name = displayName(file);
    std::string error;
    auto record = LoadRecord(file, error);
    if (!record) {
      status = 1;
      // The error takes the place of the figures as a single JSON object, so a reader still gets
      // one line for this file.
      if (json) std::printf("{\"file\":%s,\"ok\":false,\"error\":%s}\n", jsonString(name).c_str(), jsonString(error).c_str());
      else std::printf("%s: error: %s\n", name.c_str(), error.c_str());
      continue;
    }
    const Record& r = *record;
    if (!recordOk(r)) status = 1;
    const Analysis a = Analyse(r);
    const Intensity& in = a.intensity;
    const Peaks& p = a.peaks;
    if (json) {
      // "ok" and "check" can differ: a truncated record whose check passed has ok false and check
      // "passed". When the intensity is not measurable, both intensity members are null, while
      // class and a0 are still written.
      std::string s = "{\"file\":" + jsonString(name) + ",\"ok\":" + (recordOk(r) ? "true" : "false") +
                      ",\"check\":\"" + (r.checkPassed ? "passed" : "failed") + "\"" +
                      ",\"warnings\":" + jsonWarnings(r.warnings) + ",\"samples\":" + std::to_string(r.size()) +
                      ",\"sample_rate\":" + jsonNumber(r.sampleRate, 3) +
                      ",\"intensity\":" + (in.measurable ? jsonNumber(in.value(), 1) : "null") +
                      ",\"intensity_raw\":" + (in.measurable ? jsonNumber(in.raw, 4) : "null") +
                      ",\"class\":" + jsonString(in.className) + ",\"a0_gal\":" + jsonNumber(in.a0, 4) +
                      ",\"si_kine\":" + jsonNumber(a.si.value, 3) +
                      ",\"si_direction_deg\":" + std::to_string(a.si.direction) +
                      ",\"pga_gal\":" + jsonTriple(p.pga, 3, "horizontal", p.pgaHorizontal, "vector", p.pgaVector) +
                      ",\"pga_time_s\":" + jsonTriple(p.pgaTime, 2, "horizontal", p.pgaHorizontalTime, "vector", p.pgaVectorTime) +
                      ",\"pgv_kine\":" + jsonTriple(p.pgv, 3, "horizontal", p.pgvHorizontal) +
                      ",\"pgd_cm\":" + jsonTriple(p.pgd, 3) +
                      ",\"unit_intensity\":" + (r.unitIntensity ? jsonNumber(*r.unitIntensity, 1) : "null") +
                      ",\"unit_si_kine\":" + (r.unitSi ? jsonNumber(*r.unitSi, 1) : "null") + "}";
      std::printf("%s\n", s.c_str());
    } else {
      // The text form shows "<0.5" where the JSON form has null.
      const std::string intensity = in.measurable ? FormatNumber(in.value(), 1) : "<0.5";
      // The strings made by the FormatNumber calls are temporaries that live until the whole
      // printf statement ends, so their c_str() pointers are valid here. They must not be stored
      // in variables for use in a later statement.
      std::printf("%s: intensity %s class %s (raw %s, a0 %s gal) SI %s kine  PGA X %s Y %s Z %s H %s XYZ %s gal  "
                  "PGV X %s Y %s Z %s H %s kine  check %s\n",
                  name.c_str(), intensity.c_str(), in.className.c_str(),
                  in.measurable ? FormatNumber(in.raw, 3).c_str() : "-", FormatNumber(in.a0, 3).c_str(),
                  FormatNumber(a.si.value, 2).c_str(), FormatNumber(p.pga[0], 2).c_str(), FormatNumber(p.pga[1], 2).c_str(),
                  FormatNumber(p.pga[2], 2).c_str(), FormatNumber(p.pgaHorizontal, 2).c_str(),
                  FormatNumber(p.pgaVector, 2).c_str(), FormatNumber(p.pgv[0], 2).c_str(), FormatNumber(p.pgv[1], 2).c_str(),
                  FormatNumber(p.pgv[2], 2).c_str(), FormatNumber(p.pgvHorizontal, 2).c_str(),
                  r.checkPassed ? "OK" : "NG");
    }
    // JSON output already carries the warnings inside the object. In text mode they go to stderr,
    // which keeps stdout at one line per file.
    if (!json)
      for (const auto& w : r.warnings) std::fprintf(stderr, "%s: warning: %s\n", name.c_str(), w.c_str());
  }
  return status;
}

// Works in two stages: all arguments and the target folder are checked first, with status 2 and
// nothing written on an error, then each record is loaded, written and reported in turn. A failing
// record sets the status to 1 without stopping the others.
int exportRecords(int argc, char** argv) {
  enum class Format { None, MiniSeed, Sac } format = Format::None;
  std::filesystem::path into;
  std::string network = "XX";
  std::vector<const char*> files;
  const char* usageText = "usage: zadezi-cli export FILE... --mseed|--sac [--into DIR] [--network NN]\n";
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--mseed" || a == "--sac") {
      const Format f = a == "--sac" ? Format::Sac : Format::MiniSeed;
      // Giving the same format twice is accepted; only the two different ones together are
      // refused.
      if (format != Format::None && format != f) {
        std::fputs("zadezi-cli export: choose one of --mseed and --sac\n", stderr);
        return 2;
      }
      format = f;
    } else if (a == "--into" || a == "--network") {
      if (i + 1 >= argc) {
        std::fputs(usageText, stderr);
        return 2;
      }
      const std::string v = argv[++i];
      if (a == "--into") {
        into = v;
      } else {
        network = v;
        // NetworkCode serves as the test: a value is accepted only if it comes back unchanged. The
        // length limits are checked beside it.
        if (v.empty() || v.size() > 2 || NetworkCode(v) != v) {
          std::fputs("zadezi-cli export: --network takes one or two capital letters or digits\n", stderr);
          return 2;
        }
      }
    } else if (a.rfind("--", 0) == 0) {
      std::fprintf(stderr, "zadezi-cli export: unknown option %s\n", a.c_str());
      return 2;
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty() || format == Format::None) {
    std::fputs(usageText, stderr);
    return 2;
  }
  std::error_code ec;
  // The error_code form does not throw. A path that cannot be examined gives false and is reported
  // as not being a folder.
  if (!into.empty() && !std::filesystem::is_directory(into, ec)) {
    std::fprintf(stderr, "zadezi-cli export: %s is not a folder\n", displayName(into.c_str()).c_str());
    return 2;
  }
  int status = 0;
  for (const char* file : files) {
    const std::string name = displayName(file);
    std::string error;
    auto record = LoadRecord(file, error);
    if (!record) {
      status = 1;
      std::printf("%s: error: %s\n", name.c_str(), error.c_str());
      continue;
    }
    const Record& r = *record;
    // The record is still exported after a failed check or lost data; only the exit status shows
    // it.
    if (!recordOk(r)) status = 1;
    if (!r.startLocal) status = 1;  // the file gets 1970 as its start: not a silent success
    for (const auto& w : r.warnings) std::fprintf(stderr, "%s: warning: %s\n", name.c_str(), w.c_str());
    const std::filesystem::path source(file);
    // Without --into the output goes beside its source. For a bare file name parent_path is empty,
    // so the output lands in the working directory.
    const std::filesystem::path folder = into.empty() ? source.parent_path() : into;
    // Only the last extension is dropped: "dir/b.csv" gives the stem "b" and so "b.mseed".
    const std::string stem = source.stem().string();
    std::vector<std::filesystem::path> written;
    bool ok = true;
    if (format == Format::MiniSeed) {
      const auto out = folder / (stem + ".mseed");
      ok = WriteMiniSeed(r, network, out, error);
      if (ok) written.push_back(out);
    } else {
      // SAC takes one file per component, with the channel code in the name to keep the three
      // apart. The first failure ends the loop, and the "wrote" lines are then not printed for
      // this record.
      for (int c = 0; c < 3 && ok; ++c) {
        const auto out = folder / (stem + "." + ChannelCode(r, c) + ".sac");
        ok = WriteSac(r, c, network, out, error);
        if (ok) written.push_back(out);
      }
    }
    if (!ok) {
      status = 1;
      std::printf("%s: error: %s\n", name.c_str(), error.c_str());
      continue;
    }
    const std::int64_t start = StartTimeUtcMicros(r);
    char offset[16];
    // The sign is printed separately from the absolute value because integer division would lose
    // it: -30 / 60 is 0. An offset of -30 minutes prints as "-00:30", and 540 as "+09:00".
    std::snprintf(offset, sizeof offset, "%c%02d:%02d", r.utcOffsetMinutes < 0 ? '-' : '+', std::abs(r.utcOffsetMinutes) / 60,
                  std::abs(r.utcOffsetMinutes) % 60);
    std::printf("%s: %s.%s %d samples at %s/s, start %s (local %s%s), gal per count XY %.9g Z %.9g\n", name.c_str(),
                network.c_str(), StationCode(r).c_str(), r.size(), FormatNumber(r.sampleRate, 3).c_str(),
                r.startLocal ? FormatUtc(start).c_str() : "unknown", offset,
                r.utcOffsetFromRecord ? " from the record" : " assumed", r.header.factorXY, r.header.factorZ);
    for (const auto& w : written) std::printf("  wrote %s\n", displayName(w.c_str()).c_str());
  }
  return status;
}

}  // namespace

// Every name other than "analyse" runs the export, so the caller must pass only the two names
// handled here.
int runAnalysisCommand(const char* name, int argc, char** argv) {
  if (std::strcmp(name, "analyse") == 0) return analyse(argc, argv);
  return exportRecords(argc, argv);
}

}  // namespace zadezi::cli
