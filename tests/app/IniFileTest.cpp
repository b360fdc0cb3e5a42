/*
 * Checks how configuration files are read and changed, from single keys up to the settings built
 * on them. The tests compare whole files byte for byte, because a write may alter only its own key
 * and must keep comments, broken lines and unknown keys. Reading is not free of side effects:
 * readProgramSettings stores a data path when none is set, so the tests also look at the file
 * after a read. A file too large to read gives defaults and refuses every write tried here.
 */
#include "TempDir.h"
#include "app/Cp932.h"
#include "app/IniFile.h"
#include "app/ProgramSettings.h"

#include <gtest/gtest.h>

using namespace zadezi;
using zadezi::test::readFile;
using zadezi::test::writeFile;

TEST(IniFile, ReadsDefaultsNumbersAndTextWithPrivateProfileRules) {
  test::TempDir dir;
  writeFile(dir / "conf.ini",
            "; hand-written comment\r\n[pgconf]\r\n BAUD = 2 \r\nLOGSV=abc\r\nRGT=12ab\r\nQXV=-1\r\n"
            "DATAPATH=C:\\data\r\nno equals here\r\n[DLGINF]\r\nCOM=3\r\n");
  IniFile ini(dir / "conf.ini");
  EXPECT_EQ(ini.readInt("PGCONF", "BAUD", 0), 2);     // section and key without case, blanks trimmed
  // The default serves only for a key that is absent. LOGSV is there but holds no digits, so the
  // result is 0 and not 7.
  EXPECT_EQ(ini.readInt("PGCONF", "LOGSV", 7), 0);    // not a number
  EXPECT_EQ(ini.readInt("PGCONF", "RGT", 7), 12);     // leading digits count
  EXPECT_EQ(ini.readInt("PGCONF", "QXV", 1), -1);
  EXPECT_EQ(ini.readInt("PGCONF", "COM", 9), 9);      // COM lives in another section
  EXPECT_EQ(ini.readInt("DLGINF", "COM", 9), 3);
  EXPECT_EQ(ini.readText("PGCONF", "DATAPATH", "ERROR"), "C:\\data");
  EXPECT_EQ(ini.readText("PGCONF", "MISSING", "dflt"), "dflt");
  // The last argument limits the length, so only the first four characters of the path come back.
  EXPECT_EQ(ini.readText("PGCONF", "DATAPATH", "", 4), "C:\\d");
  EXPECT_EQ(IniFile(dir / "absent.ini").readInt("PGCONF", "BAUD", 5), 5);
}

TEST(IniFile, WritingOneKeyLeavesEveryOtherByteAlone) {
  test::TempDir dir;
  const std::string before =
      "; keep me\r\n[PGCONF]\r\nPARITY=0\r\nUNKNOWN=x y z\r\nbroken line\r\n"
      "LONG=" + std::string(5000, 'v') + "\r\n\r\n[DLGINF]\r\nCOM=1\r\n";
  writeFile(dir / "conf.ini", before);
  IniFile ini(dir / "conf.ini");

  ASSERT_TRUE(ini.write("PGCONF", "PARITY", 1));
  std::string expected = before;
  expected.replace(expected.find("PARITY=0"), 8, "PARITY=1");
  EXPECT_EQ(readFile(dir / "conf.ini"), expected);

  // A new key goes after the section's last line, before the blank line and the next section.
  ASSERT_TRUE(ini.write("PGCONF", "BAUD", 3));
  // The + 2 steps over the line end of the LONG line, which puts the new key before the empty
  // line.
  expected.insert(expected.find("\r\n\r\n[DLGINF]") + 2, "BAUD=3\r\n");
  EXPECT_EQ(readFile(dir / "conf.ini"), expected);

  // A new section goes at the end.
  ASSERT_TRUE(ini.write("PORTS", "COM1", "/dev/pts/7"));
  EXPECT_EQ(readFile(dir / "conf.ini"), expected + "[PORTS]\r\nCOM1=/dev/pts/7\r\n");
  EXPECT_EQ(ini.readText("PORTS", "COM1", ""), "/dev/pts/7");
}

TEST(IniFile, CreatesFileAndHandlesAFileWithoutFinalLineEnd) {
  test::TempDir dir;
  IniFile ini(dir / "conf.ini");
  ASSERT_TRUE(ini.write("PGCONF", "DATAPATH", "/w"));
  EXPECT_EQ(readFile(dir / "conf.ini"), "[PGCONF]\r\nDATAPATH=/w\r\n");

  writeFile(dir / "conf.ini", "[PGCONF]\nA=1");
  // The unfinished last line must first get a line end, or the new key would be glued to it as
  // "A=1B=2". Lines already ended by a bare line feed keep it, while added ends are carriage
  // return and line feed.
  ASSERT_TRUE(ini.write("PGCONF", "B", 2));
  EXPECT_EQ(readFile(dir / "conf.ini"), "[PGCONF]\nA=1\r\nB=2\r\n");
  ASSERT_TRUE(ini.write("PGCONF", "A", 5));
  EXPECT_EQ(readFile(dir / "conf.ini"), "[PGCONF]\nA=5\r\nB=2\r\n");
}

TEST(IniFile, GarbageGivesDefaultsAndNeverCrashes) {
  test::TempDir dir;
  std::string junk;
  // 7919 is odd, so the product modulo 256 runs through all 256 byte values, zero bytes and line
  // ends included, before it repeats.
  for (int i = 0; i < 20000; ++i) junk += static_cast<char>((i * 7919) % 256);
  writeFile(dir / "conf.ini", junk);
  IniFile ini(dir / "conf.ini");
  EXPECT_EQ(ini.readInt("PGCONF", "QXV", 1), 1);
  ASSERT_TRUE(ini.write("PGCONF", "QXV", 2));
  EXPECT_EQ(ini.readInt("PGCONF", "QXV", 1), 2);
  // The new section is appended, so the junk must still stand unchanged in front of it.
  EXPECT_EQ(readFile(dir / "conf.ini").substr(0, junk.size()), junk);
}

TEST(IniFile, AFileThatCannotBeReadIsNeverWrittenOver) {
  test::TempDir dir;
  // Over the size a configuration file can have: its own keys are not read, and no write may
  // replace it with the one key being written.
  std::string big = "[PGCONF]\r\nQXV=2\r\n";
  while (big.size() <= 5u * 1024 * 1024) big += "; padding padding padding padding padding padding\r\n";
  writeFile(dir / "conf.ini", big);
  IniFile ini(dir / "conf.ini");
  ASSERT_TRUE(ini.unreadable().has_value());
  EXPECT_EQ(*ini.unreadable(), "larger than 4 MB");
  // The file does say QXV=2, but none of it is used, so the default of 1 comes back.
  EXPECT_EQ(ini.readInt("PGCONF", "QXV", 1), 1);
  EXPECT_FALSE(ini.write("PGCONF", "QXV", 0));
  const ProgramSettings s = readProgramSettings(ini, "/work/dir");
  EXPECT_EQ(s.dataPath, "/work/dir");
  writeMainExitSettings(ini, "127.0.0.1", 5010, s);
  // Covers three attempts to write: the direct one, the data path that readProgramSettings would
  // store, and the exit settings. Comparing inside EXPECT_TRUE keeps a failure from printing
  // megabytes of text.
  EXPECT_TRUE(readFile(dir / "conf.ini") == big);

  // A readable file and a missing one have nothing to report.
  writeFile(dir / "conf.ini", "[PGCONF]\r\nQXV=2\r\n");
  // The same ini object now reports nothing, so the state follows the file as it is now and not as
  // it was at construction.
  EXPECT_FALSE(ini.unreadable().has_value());
  EXPECT_FALSE(IniFile(dir / "none.ini").unreadable().has_value());
}

TEST(ProgramSettings, NoConfIniGivesDefaultsAndWritesDataPath) {
  test::TempDir dir;
  IniFile ini(dir / "conf.ini");
  auto s = readProgramSettings(ini, "/work/dir");
  EXPECT_EQ(s.com, 0);
  EXPECT_EQ(s.portTemplate.speed, 57600);
  EXPECT_FALSE(s.portTemplate.evenParity);
  EXPECT_EQ(s.rcvTime, 1);
  EXPECT_EQ(s.qxv, 1);
  EXPECT_EQ(s.rgt, 1);
  EXPECT_EQ(s.loginKey, "3A7F12C45D8801E96B24F09E47B30CD5");
  EXPECT_EQ(s.dataPath, "/work/dir");
  // The read itself created the file: with no data path stored, the fallback folder is used and
  // written at once.
  EXPECT_EQ(readFile(dir / "conf.ini"), "[PGCONF]\r\nDATAPATH=/work/dir\r\n");
}

TEST(ProgramSettings, ErrorAsDataPathIsTreatedAsMissing) {
  test::TempDir dir;
  writeFile(dir / "conf.ini", "[PGCONF]\r\nDATAPATH=ERROR\r\nLOGSV=1\r\n");
  auto s = readProgramSettings(IniFile(dir / "conf.ini"), "/w");
  EXPECT_EQ(s.dataPath, "/w");
  // The sentinel is replaced in its place, so LOGSV keeps its position after it.
  EXPECT_EQ(readFile(dir / "conf.ini"), "[PGCONF]\r\nDATAPATH=/w\r\nLOGSV=1\r\n");
  // Only the exact sentinel counts.
  writeFile(dir / "conf.ini", "[PGCONF]\r\nDATAPATH=ERRORS\r\n");
  EXPECT_EQ(readProgramSettings(IniFile(dir / "conf.ini"), "/w").dataPath, "ERRORS");
}

TEST(ProgramSettings, PortTemplateFollowsBaudAndParity) {
  test::TempDir dir;
  struct Case { const char* baud; int speed; };
  // Codes 0 to 3 select a speed. The unknown code 4 gives speed 0 instead of a default, while "x"
  // is read as the number 0 and therefore gives 57600.
  for (auto [baud, speed] : {Case{"0", 57600}, Case{"1", 38400}, Case{"2", 19200}, Case{"3", 9600},
                             Case{"4", 0}, Case{"x", 57600}}) {
    writeFile(dir / "conf.ini", std::string("[PGCONF]\r\nDATAPATH=/d\r\nPARITY=1\r\nBAUD=") + baud + "\r\n");
    auto s = readProgramSettings(IniFile(dir / "conf.ini"), "/w");
    EXPECT_EQ(s.portTemplate.speed, speed) << "BAUD=" << baud;
    EXPECT_TRUE(s.portTemplate.evenParity);
  }
}

TEST(ProgramSettings, PortsSectionMapsComNamesToDevices) {
  test::TempDir dir;
  writeFile(dir / "conf.ini", "[PGCONF]\r\nDATAPATH=/d\r\n[PORTS]\r\nCOM3=/dev/pts/4\r\n");
  auto s = readProgramSettings(IniFile(dir / "conf.ini"), "/w");
  // The argument counts from zero, so 2 means COM3. Without an entry in PORTS the index goes
  // straight into the ttyS name; 19 still has a device, and 20 gives an empty path.
  EXPECT_EQ(s.devicePath(2), "/dev/pts/4");
  EXPECT_EQ(s.devicePath(0), "/dev/ttyS0");
  EXPECT_EQ(s.devicePath(19), "/dev/ttyS19");
  EXPECT_EQ(s.devicePath(20), "");
}

TEST(ProgramSettings, WritersWriteTheirKeysInOrder) {
  test::TempDir dir;
  IniFile ini(dir / "conf.ini");
  ProgramSettings s;
  s.parity = 1; s.dataPath = sj("/データ"); s.logSv = 1; s.arFlg = 1; s.ugFlg = 2; s.baud = 3; s.qxv = 0; s.rgt = 4;
  s.com = 5; s.rcvTime = 2;
  // New keys go to the end of their section and new sections to the end of the file, so from an
  // empty start the file records the order of the writes. Swapping keys within a section in a
  // writer would fail this comparison.
  writeProgramDialogSettings(ini, s);
  writeMainExitSettings(ini, "192.168.0.10", 24420, s);
  EXPECT_EQ(readFile(dir / "conf.ini"),
            "[PGCONF]\r\nPARITY=1\r\nDATAPATH=" + sj("/データ") +
                "\r\nLOGSV=1\r\nARFLG=1\r\nUGFLG=2\r\nBAUD=3\r\nQXV=0\r\nRGT=4\r\nRCVTIME=2\r\n"
                "[DLGINF]\r\nIP=192.168.0.10\r\nTCPPORT=24420\r\nCOM=5\r\n");
}

TEST(ProgramSettings, EventMonitorPortsAndItsCloseWriter) {
  test::TempDir dir;
  IniFile ini(dir / "conf.ini");
  auto ports = readEventMonitorPorts(ini);
  EXPECT_EQ(ports.udpPort, 5000);
  EXPECT_EQ(ports.tcpServerPort, 5001);
  EXPECT_EQ(ports.com, 0);
  ProgramSettings s;
  s.logDisp = 1; s.logTime = 4; s.dispLog = 2; s.rcvTime = 5;
  // DLGINF comes first here because this writer stores the ports before its PGCONF keys, the
  // reverse of the section order in the test above.
  writeEventMonitorSettings(ini, EventMonitorPorts{6000, 6001, 2}, s);
  writeDataManagementSettings(ini, s);
  EXPECT_EQ(readFile(dir / "conf.ini"),
            "[DLGINF]\r\nCOM=2\r\nUDPPORT=6000\r\nTCPSPORT=6001\r\n"
            "[PGCONF]\r\nLOGDISP=1\r\nLOGTIME=4\r\nDISPLOG=2\r\nRCVTIME=5\r\nDISPSC=0\r\n");
  ports = readEventMonitorPorts(ini);
  EXPECT_EQ(ports.udpPort, 6000);
  EXPECT_EQ(ports.com, 2);
}
