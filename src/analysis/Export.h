#pragma once
// A record in the formats seismologists' tools read.
//
// - miniSEED (SEED 2.4 data records through libmseed 2): one file per record holding the three
//   channels, raw counts as 32-bit integers in Steim-2, 4096-byte records, big-endian, quality
//   'D'. Channels HNE/HNN/HNZ for E-W/N-S/U-D naming, HNX/HNY/HNZ for X/Y/Z naming. miniSEED
//   keeps counts; the gal-per-count factors are reported by the caller.
// - SAC (binary, little-endian, header version 6): one file per component, samples in gal as
//   32-bit floats (counts × factor, the mean kept), reference time = first sample, b = 0,
//   kuser0 = "gal". cmpaz/cmpinc: E 90/90, N 0/90, U 0/0; X and Y are horizontal (cmpinc 90)
//   with an unknown azimuth, left undefined.
// Times: the record start time is local time of the unit; it becomes UTC by subtracting the
// record's offset (JST, +09:00, unless the header names another).
// Station: the header's station ID through the file-name cleaner, cut to 5, then held to SEED
// characters (A-Z, 0-9). Files are written atomically: a failed export leaves no half file.
#include "StrongMotion.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace zadezi::analysis {

// Microseconds since 1970-01-01T00:00:00Z of the record's first sample (0 when it has none).
std::int64_t StartTimeUtcMicros(const Record& r);
// "YYYY-MM-DDThh:mm:ss.ffffffZ"
std::string FormatUtc(std::int64_t micros);

std::string StationCode(const Record& r);
// Channel code of component c (0 = X/E-W, 1 = Y/N-S, 2 = Z/U-D).
std::string ChannelCode(const Record& r, int c);
// Two characters at most, A-Z and 0-9; "XX" (unknown network) when nothing usable is left.
std::string NetworkCode(std::string_view requested);

// Both return false with a UTF-8 error; an existing file is then left as it was.
bool WriteMiniSeed(const Record& r, const std::string& network, const std::filesystem::path& out, std::string& error);
bool WriteSac(const Record& r, int component, const std::string& network, const std::filesystem::path& out,
              std::string& error);

}  // namespace zadezi::analysis
