/*
 * Writes one analysed record for seismology tools, either as a miniSEED file with three channels
 * or as one SAC file per component. Both writers take station code, channel code and start time
 * from the same helpers, so the two formats agree. Each builds the complete file in memory and
 * hands it to store last, so a failure while packing touches no file. Civil dates become day
 * counts in daysFromCivil, and splitUtc turns microseconds back into calendar fields for the text
 * form and the SAC header.
 */
#include "Export.h"

#include "app/FileNames.h"
#include "app/Files.h"

#include <libmseed.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zadezi::analysis {
namespace {

// Days since 1970-01-01 in the Gregorian calendar. The year is taken to start in March, so a leap
// day falls at its end and one formula covers the month lengths. For 1970-01-01 the shifted year
// is 1969, era is 4 and doe is 135080, and 4 * 146097 + 135080 - 719468 gives 0.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

struct Utc {
  int year, yday, month, day, hour, minute, second, micro;
};
Utc splitUtc(std::int64_t micros) {
  // The divisions round down, not towards zero, so the remainders stay non-negative before 1970:
  // micros = -1 gives secs = -1 and micro = 999999, the last microsecond of the day before.
  std::int64_t secs = micros >= 0 ? micros / 1000000 : (micros - 999999) / 1000000;
  Utc u{};
  u.micro = static_cast<int>(micros - secs * 1000000);
  std::int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  std::int64_t rest = secs - days * 86400;
  u.hour = static_cast<int>(rest / 3600);
  u.minute = static_cast<int>(rest / 60 % 60);
  u.second = static_cast<int>(rest % 60);
  // civil from days
  long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  u.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  u.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  u.year = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (u.month <= 2));
  // Day of the year counted from 1, as the SAC header wants it.
  u.yday = static_cast<int>(days - daysFromCivil(u.year, 1, 1)) + 1;
  return u;
}

// The limit counts kept characters, not input ones: "a-b1" gives "AB1". The 0x80 test holds the
// result to ASCII whatever the locale calls a letter.
std::string seedCode(std::string_view s, size_t max) {
  std::string out;
  for (char c : s) {
    if (out.size() >= max) break;
    if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80)
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// Clears the whole field and copies at most size - 1 bytes, so the text stays zero-terminated even
// when it is cut.
void copyField(char* dst, size_t size, const std::string& s) {
  std::memset(dst, 0, size);
  std::memcpy(dst, s.data(), std::min(s.size(), size - 1));
}

// Callback for mst_pack; data is the std::string that collects the finished records in order.
void appendRecord(char* record, int length, void* data) {
  static_cast<std::string*>(data)->append(record, static_cast<size_t>(length));
}

bool store(const std::filesystem::path& out, const std::string& bytes, std::string& error) {
  const FileResult written = WriteFileAtomically(out, bytes);
  if (!written) error = "書き込みに失敗しました: " + out.string() + " (" + written.reason + ")";
  return written.ok;
}

}  // namespace

std::int64_t StartTimeUtcMicros(const Record& r) {
  if (!r.startLocal) return 0;
  const CivilTime& t = *r.startLocal;
  const long long days = daysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day));
  const long long local = days * 86400 + t.hour * 3600LL + t.minute * 60LL + t.second;
  // The offset is subtracted: 09:00 local time with an offset of 540 minutes is 00:00 UTC.
  return (local - r.utcOffsetMinutes * 60LL) * 1000000 + t.microsecond;
}

std::string FormatUtc(std::int64_t micros) {
  const Utc u = splitUtc(micros);
  char b[48];
  std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", u.year, u.month, u.day, u.hour, u.minute, u.second,
                u.micro);
  return b;
}

std::string StationCode(const Record& r) {
  // The station ID is unit text: cleaned and cut like every name part, then held to SEED letters.
  std::string s = seedCode(CleanFileNamePart(r.station, 5).name, 5);
  return s.empty() ? "UNKN" : s;
}

std::string ChannelCode(const Record& r, int c) {
  static const char* const xyz[3] = {"HNX", "HNY", "HNZ"};
  static const char* const enz[3] = {"HNE", "HNN", "HNZ"};
  // Component numbers out of range are clamped to the first or last channel, so the lookup stays
  // inside the tables.
  const size_t i = c <= 0 ? 0 : c >= 2 ? 2 : static_cast<size_t>(c);
  return r.xyNaming ? xyz[i] : enz[i];
}

std::string NetworkCode(std::string_view requested) {
  std::string s = seedCode(requested, 2);
  return s.empty() ? "XX" : s;
}

bool WriteMiniSeed(const Record& r, const std::string& network, const std::filesystem::path& out, std::string& error) {
  std::string bytes;
  bool ok = true;
  const hptime_t start = static_cast<hptime_t>(StartTimeUtcMicros(r));
  for (int c = 0; c < 3 && ok; ++c) {
    MSTrace* mst = mst_init(nullptr);
    if (!mst) {
      ok = false;
      break;
    }
    copyField(mst->network, sizeof mst->network, network);
    copyField(mst->station, sizeof mst->station, StationCode(r));
    copyField(mst->location, sizeof mst->location, "");
    copyField(mst->channel, sizeof mst->channel, ChannelCode(r, c));
    mst->dataquality = 'D';
    mst->starttime = start;
    mst->samprate = r.sampleRate;
    const auto& counts = r.counts[static_cast<size_t>(c)];
    // RecordFromText gives the three gal series one common length, so this cap keeps the channels
    // equally long.
    const size_t n = std::min(counts.size(), r.gal[static_cast<size_t>(c)].size());
    // libmseed owns (and frees) the sample buffer of a trace.
    auto* samples = static_cast<int32_t*>(std::malloc(std::max<size_t>(n, 1) * sizeof(int32_t)));
    // At least one element is requested, because malloc(0) may return null and would look like a
    // failed allocation here.
    if (!samples) {
      mst_free(&mst);
      ok = false;
      break;
    }
    for (size_t i = 0; i < n; ++i) samples[i] = counts[i];
    mst->datasamples = samples;
    mst->numsamples = static_cast<int64_t>(n);
    mst->samplecnt = static_cast<int64_t>(n);
    mst->sampletype = 'i';
    // Time of the last sample, not of the end of its interval: 6000 samples at 100 Hz end 59.99 s
    // after the start.
    mst->endtime = start + static_cast<hptime_t>(std::llround((static_cast<double>(n) - 1) / r.sampleRate * HPTMODULUS));
    int64_t packed = 0;
    // The 1 after &packed is the flush flag; without it a last, partly filled record would not be
    // written. The count of packed samples is checked as well as the return value, so a channel
    // cut short is reported as an error.
    const int records = mst_pack(mst, appendRecord, &bytes, 4096, DE_STEIM2, 1, &packed, 1, 0, nullptr);
    if (records < 0 || packed != static_cast<int64_t>(n)) {
      error = "miniSEED の作成に失敗しました (" + ChannelCode(r, c) + ")";
      ok = false;
    }
    mst_free(&mst);
  }
  if (!ok) {
    if (error.empty()) error = "miniSEED の作成に失敗しました";
    return false;
  }
  return store(out, bytes, error);
}

bool WriteSac(const Record& r, int c, const std::string& network, const std::filesystem::path& out, std::string& error) {
  std::array<float, 70> fh;
  std::array<int32_t, 40> ih;
  std::array<char, 192> kh;
  // -12345 is SAC's mark for an undefined value, so a header field not set below reads as
  // undefined.
  fh.fill(-12345.0f);
  ih.fill(-12345);
  for (size_t i = 0; i < kh.size(); i += 8) std::memcpy(&kh[i], "-12345  ", 8);
  // SAC text fields have a fixed width, padded with blanks and without a terminator; longer text
  // is cut.
  auto setK = [&](size_t offset, size_t width, const std::string& s) {
    std::memset(&kh[offset], ' ', width);
    std::memcpy(&kh[offset], s.data(), std::min(s.size(), width));
  };
  const auto& counts = r.counts[static_cast<size_t>(c)];
  const size_t n = std::min(counts.size(), r.gal[static_cast<size_t>(c)].size());
  const double factor = r.header.factor(c);
  std::vector<float> data(n);
  double mn = 0, mx = 0, sum = 0;
  for (size_t i = 0; i < n; ++i) {
    data[i] = static_cast<float>(counts[i] * factor);
    // The first sample seeds both extremes; starting from 0 would give a wrong minimum for a
    // component that stays positive.
    mn = i ? std::min(mn, double(data[i])) : data[i];
    mx = i ? std::max(mx, double(data[i])) : data[i];
    sum += data[i];
  }
  const double delta = 1 / r.sampleRate;
  fh[0] = static_cast<float>(delta);
  fh[1] = static_cast<float>(mn);
  fh[2] = static_cast<float>(mx);
  fh[3] = 1.0f;          // scale
  fh[5] = 0.0f;          // b
  fh[6] = static_cast<float>((static_cast<double>(n) - 1) * delta);  // e
  fh[56] = static_cast<float>(n ? sum / static_cast<double>(n) : 0);  // depmen
  const bool horizontal = c < 2;
  fh[58] = horizontal ? 90.0f : 0.0f;  // cmpinc
  if (!r.xyNaming) fh[57] = c == 0 ? 90.0f : 0.0f;  // cmpaz
  else if (!horizontal) fh[57] = 0.0f;
  // Without a start time the reference fields keep the undefined mark and b stays 0.
  if (r.startLocal) {
    const Utc u = splitUtc(StartTimeUtcMicros(r));
    ih[0] = u.year;
    ih[1] = u.yday;
    ih[2] = u.hour;
    ih[3] = u.minute;
    ih[4] = u.second;
    // The header holds whole milliseconds: 123456 microseconds store 123 here and leave 0.000456 s
    // for b.
    ih[5] = u.micro / 1000;
    // The part below a millisecond moves b.
    fh[5] = static_cast<float>((u.micro % 1000) * 1e-6);
    // e moves together with b, so that e - b remains (n - 1) * delta.
    fh[6] += fh[5];
  }
  ih[6] = 6;                        // nvhdr
  ih[9] = static_cast<int32_t>(n);  // npts
  ih[15] = 1;                       // iftype ITIME
  ih[16] = 5;                       // idep IUNKN: gal (kuser0)
  ih[17] = 9;                       // iztype IB
  ih[35] = 1;                       // leven
  ih[36] = 0;                       // lpspol
  ih[37] = 1;                       // lovrok
  ih[38] = 0;                       // lcalda
  setK(0, 8, StationCode(r));
  setK(136, 8, "gal");
  setK(160, 8, ChannelCode(r, c));
  setK(168, 8, network);

  // The machine is little-endian (checked at build time), so the arrays go out as they are.
  static_assert(std::endian::native == std::endian::little);
  std::string bytes;
  // The header is 70 floats, 40 integers and 192 characters: 280 + 160 + 192 = 632 bytes.
  bytes.reserve(632 + 4 * n);
  bytes.append(reinterpret_cast<const char*>(fh.data()), 4 * fh.size());
  bytes.append(reinterpret_cast<const char*>(ih.data()), 4 * ih.size());
  bytes.append(kh.data(), kh.size());
  bytes.append(reinterpret_cast<const char*>(data.data()), 4 * n);
  return store(out, bytes, error);
}

}  // namespace zadezi::analysis
