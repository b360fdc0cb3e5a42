// quaxel-sim seen from outside: each face driven by a small client of the test's own.
#include "SimClient.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

using namespace simtest;

namespace {

// The key the simulator checks logins against when it is started without --key.
// ConfiguredKeyReplacesTheDefault relies on it differing from the key it configures.
const std::string kKey = "3A7F12C45D8801E96B24F09E47B30CD5";

// Returns everything read up to and including end. The default suits replies that carry a payload;
// a refusal has no ETR, so callers expecting NAK or a single line must pass that ending instead,
// or the read waits for text that never comes.
std::string command(Wire& w, const std::string& line, const std::string& end = "ETR\r\n") {
  w.send(line + "\r\n");
  return w.readUntil(end);
}

std::string rqdat(Wire& w, int n) {
  w.send("RQDAT\r\n");
  // The pause makes the word and its number arrive as two separate sends. The ACK to the word is
  // not read here, so it comes back at the head of the returned text.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  w.send(std::to_string(n) + "\r\n");
  return w.readUntil("ETR\r\n", 15000);
}

// Turns the list sideways: each line becomes a row keyed by its first field, with one value per
// record after it. Record n is therefore at index n - 1, so rows["Trigger"][2] belongs to record
// 3.
std::map<std::string, std::vector<std::string>> parseList(const std::string& payload) {
  std::map<std::string, std::vector<std::string>> rows;
  for (auto& l : lines(payload)) {
    auto f = splitCommas(l);
    // A second line with the same name would replace the first, and a line holding only a name
    // gives an empty row. Callers reading with [] also create an empty row for a missing name, so
    // they check sizes before indexing.
    rows[f[0]] = std::vector<std::string>(f.begin() + 1, f.end());
  }
  return rows;
}

}  // namespace

// Checks the answer calculation alone, with no simulator process, so a failure here separates a
// wrong calculation from a wrong login exchange in the tests below.
TEST(SimLogin, AnswerRuleGivesTheTestVector) {
  EXPECT_EQ(loginAnswer("ABCDEFGHIJKLMNOP", kKey), "7B3D3104A2CE460DB46E5B9694FD432C");
}

TEST(SimLogin, TcpFaceDemandsTheChallengeLogin) {
  // Port 0 lets the system pick a free port, which tcpPort() then reports, so runs side by side do
  // not collide.
  SimProcess sim({"--tcp", "0", "--login", "--fast"});
  ASSERT_TRUE(sim.ready());
  Wire w = Wire::tcp(sim.tcpPort());
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(command(w, "RSETI", "NAK\r\n"), "NAK\r\n");  // nothing before the login

  w.send("LOGIN\r\n");
  std::string challenge = w.readUntil("\r\n");
  // 16 characters of challenge plus CR LF make 18. The assertion also protects the substr(16) that
  // follows.
  ASSERT_EQ(challenge.size(), 18u);
  EXPECT_EQ(challenge.substr(16), "\r\n");
  // The answer arrives in two pieces, as a slow client might send it.
  std::string answer = loginAnswer(challenge, kKey);
  w.send(answer.substr(0, 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  w.send(answer.substr(10) + "\r\n");
  // Only now is the answer complete, so this ACK shows the simulator joined the two pieces up to
  // the line end instead of judging the first 10 characters alone.
  EXPECT_EQ(w.readUntil("\r\n"), "ACK\r\n");
  EXPECT_NE(command(w, "RSETI").find("ETR\r\n"), std::string::npos);

  EXPECT_EQ(command(w, "LOGOUT", "\r\n"), "ACK\r\n");
  // Logging out shuts the commands off again but keeps the connection open: the next LOGIN goes
  // over the same one.
  EXPECT_EQ(command(w, "RSETI", "NAK\r\n"), "NAK\r\n");

  w.send("LOGIN\r\n");
  // Each login needs the challenge just received, so the one from the first login is overwritten
  // before the next answer is worked out.
  challenge = w.readUntil("\r\n");
  std::string wrong = loginAnswer(challenge, "00000000000000000000000000000000");
  EXPECT_EQ(command(w, wrong, "\r\n"), "NAK\r\n");
  // A refused answer must leave the connection logged out, not merely report NAK.
  EXPECT_EQ(command(w, "RSETI", "NAK\r\n"), "NAK\r\n");
}

TEST(SimLogin, ConfiguredKeyReplacesTheDefault) {
  const std::string key = "00112233445566778899AABBCCDDEEFF";
  SimProcess sim({"--tcp", "0", "--login", "--key", QString::fromStdString(key), "--fast"});
  ASSERT_TRUE(sim.ready());
  // The default key goes first and must be refused once another is configured. Every pass opens
  // its own connection, so the failed login cannot influence the second one.
  for (const std::string& k : {kKey, key}) {
    Wire w = Wire::tcp(sim.tcpPort());
    w.send("LOGIN\r\n");
    std::string challenge = w.readUntil("\r\n");
    EXPECT_EQ(command(w, loginAnswer(challenge, k), "\r\n"), k == key ? "ACK\r\n" : "NAK\r\n") << k;
  }
}

TEST(SimSerial, AnswersEveryKindOfCommandWord) {
  SimProcess sim({"--pty", "--fast", "--serial", "654321", "--station", "ABC001"});
  ASSERT_TRUE(sim.ready());
  // rfind with position 0 matches only at the start, so comparing with 0 is a "starts with" test.
  // The same form is used for the ACK checks below.
  ASSERT_EQ(sim.face("PTY").rfind("/dev/pts/", 0), 0u);
  Wire w = Wire::pty(sim.face("PTY"));
  ASSERT_TRUE(w.ok());

  // Settings line: 28 fields, field 0 the serial number, field 3 the ID code.
  std::string reply = command(w, "RSETI");
  ASSERT_EQ(reply.rfind("ACK\r\n", 0), 0u) << reply;
  auto fields = splitCommas(lines(body(reply))[0]);
  EXPECT_EQ(fields.size(), 28u);
  EXPECT_EQ(fields[0], "654321");
  EXPECT_EQ(fields[3], "ABC001");

  // Factory line at its fixed positions.
  std::string init = body(command(w, "RINIT"));
  // The length is asserted first because substr throws when its start lies beyond the end of the
  // string. The slices below cover positions 28 to 33 and 15 to 26.
  ASSERT_GE(init.size(), 40u) << init;
  EXPECT_EQ(init.substr(28, 6), "654321");
  EXPECT_TRUE(std::regex_match(init.substr(15, 12), std::regex("[0-9]{12}")));

  EXPECT_TRUE(std::regex_match(body(command(w, "RRTCL")), std::regex("[0-9]{12}\r\n")));
  EXPECT_FALSE(body(command(w, "CHIDEVER")).empty());

  // Command words must match exactly: lower case, a trailing letter or an added argument gives
  // NAK. SYSRS is obeyed only when it names the station set by --station, here ABC001. This
  // simulator runs without --login, and LOGIN is refused on the serial face while LOGOUT is
  // acknowledged.
  struct Case {
    std::string line, expect;
  } cases[] = {
      {"RQINFX", "NAK\r\n"},        {"rqinf", "NAK\r\n"},   {"HELLO WORLD", "NAK\r\n"},
      {"RSETI 1", "NAK\r\n"},       {"LOGIN", "NAK\r\n"},   {"LOGOUT", "ACK\r\n"},
      {"SYSRS,ABC001,SYSRS,ABC001,SYSRS,ABC001", "ACK\r\n"}, {"SYSRS,XYZ999,SYSRS,XYZ999,SYSRS,XYZ999", "NAK\r\n"},
      {"SYSRS", "NAK\r\n"},         {"WDCLR", "ACK\r\nETW\r\n"},
  };
  for (auto& c : cases) {
    w.send(c.line + "\r\n");
    // readQuiet does not stop at a known ending, so surplus bytes after the expected reply make
    // the comparison fail too. WDCLR needs this, as its ACK and ETW arrive as two lines.
    EXPECT_EQ(w.readQuiet(200), c.expect) << c.line;
  }
  // The empty line the serial SYSRS send leaves behind gets no answer.
  w.send("\r\n");
  EXPECT_EQ(w.readQuiet(200), "");

  // A write word of the console: acknowledged, then it waits for its value.
  w.send("WSTAT\r\n");
  EXPECT_EQ(w.readQuiet(200), "ACK\r\n");
  w.send("1\r\n");
  EXPECT_EQ(w.readQuiet(200), "ETW\r\n");

  // Read words of the console answer with a payload.
  for (const char* word : {"RQINFI", "RDIAG", "RDUMP", "RDLAN", "RDUDP", "RLOTM", "RSRLY", "RSMEM", "RIMDM",
                           "STEST", "RBATV"}) {
    // Reading to ETR takes the whole reply, so nothing of it is left over to be mistaken for the
    // answer to the next word.
    std::string r = command(w, word);
    EXPECT_EQ(r.rfind("ACK\r\n", 0), 0u) << word;
    EXPECT_FALSE(body(r).empty()) << word;
  }
}

TEST(SimSerial, WritesChangeSettingsClockAndPassword) {
  SimProcess sim({"--pty", "--fast"});
  ASSERT_TRUE(sim.ready());
  Wire w = Wire::pty(sim.face("PTY"));

  auto fields = splitCommas(lines(body(command(w, "RSETI")))[0]);
  // The serial number in field 0 is not part of what WSALL writes, so every index moves down by
  // one: changed[0] is field 1 of the RSETI line and changed[2] is field 3.
  std::vector<std::string> changed(fields.begin() + 1, fields.end());
  changed[0] = "012";  // start condition
  changed[2] = "NEW001";  // ID code
  std::string wsall;
  // The comma is left out while wsall is still empty. That works because changed[0] was just set
  // to a non-empty text; an empty first field would lose its separator.
  for (auto& f : changed) wsall += (wsall.empty() ? "" : ",") + f;

  w.send("WSALL\r\n");
  // The ACK must be read before the body goes out, otherwise it would be taken for the result of
  // the write.
  EXPECT_EQ(w.readQuiet(200), "ACK\r\n");
  w.send(wsall + "\r\n");
  EXPECT_EQ(w.readUntil("\r\n"), "ETR\r\n");
  auto after = splitCommas(lines(body(command(w, "RSETI")))[0]);
  EXPECT_EQ(after[0], fields[0]);  // the serial number is not written
  EXPECT_EQ(after[1], "012");
  EXPECT_EQ(after[3], "NEW001");
  // The new ID must also be the one SYSRS compares with, not just the one RSETI prints.
  EXPECT_EQ(command(w, "SYSRS,NEW001,SYSRS,NEW001,SYSRS,NEW001", "\r\n"), "ACK\r\n");

  // A body with the wrong number of fields is refused and changes nothing.
  w.send("WSALL\r\n");
  EXPECT_EQ(w.readQuiet(200), "ACK\r\n");
  EXPECT_EQ(command(w, "005,005", "\r\n"), "NAK\r\n");
  // Field 1 still holds 012 from the accepted write, so the 005 in the refused body was not taken
  // over.
  EXPECT_EQ(splitCommas(lines(body(command(w, "RSETI")))[0])[1], "012");

  // The order of the rows matters. WSLPW takes the old password and the new one: 1111 is not the
  // current one, 0000 is, and after that row 2222 has become current, so the last row passes only
  // if the change was kept. The second WRTCL value fails on month 13, the third on its length.
  struct Case {
    std::string word, value, expect;
  } cases[] = {
      {"WRTCL", "070304050607", "ETR\r\n"}, {"WRTCL", "071304050607", "NAK\r\n"}, {"WRTCL", "12345", "NAK\r\n"},
      {"WSLPW", "1111,2222", "NAK\r\n"},    {"WSLPW", "0000,2222", "ETR\r\n"},    {"WSLPW", "2222,3333", "ETR\r\n"},
  };
  for (auto& c : cases) {
    w.send(c.word + "\r\n");
    EXPECT_EQ(w.readQuiet(200), "ACK\r\n") << c.word;
    w.send(c.value + "\r\n");
    EXPECT_EQ(w.readQuiet(200), c.expect) << c.word << " " << c.value;
  }
  // The clock runs on from the time written.
  std::string clock = body(command(w, "RRTCL"));
  // Only year, month, day and hour are compared, because minutes and seconds move on while the
  // test runs. Written as 05:06:07, the hour stays 05 for almost 54 minutes. The two refused
  // values must not have touched the clock either.
  EXPECT_EQ(clock.substr(0, 8), "07030405") << clock;
}

TEST(SimRecords, DownloadedRecordsPassTheChecksAndMatchTheGenerator) {
  // The naming option changes the labels in both the list and the records, so the whole download
  // is repeated for each, against a fresh simulator with the same seed.
  for (const char* naming : {"xyz", "ewnsud"}) {
    SCOPED_TRACE(naming);
    SimProcess sim({"--pty", "--fast", "--seed", "42", "--naming", naming});
    ASSERT_TRUE(sim.ready());
    Wire w = Wire::pty(sim.face("PTY"));
    auto list = parseList(body(command(w, "RQINF")));
    // An assertion rather than an expectation, since the lines below index the rows up to record
    // 5.
    ASSERT_EQ(list["Data No"], (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    // Records 2 and 3 are one continuous recording.
    EXPECT_EQ(list["Trigger"][1], list["Trigger"][2]);
    EXPECT_NE(list["Record"][1], list["Record"][2]);
    // Record 1 has a trigger time of its own, so the equal times of records 2 and 3 are not simply
    // one time shared by all.
    EXPECT_NE(list["Trigger"][0], list["Trigger"][1]);

    std::string component = std::string(naming) == "xyz" ? "X-Max(gal)" : "EW-Max(gal)";
    // One record that stands alone and one that continues another, so both kinds go through the
    // checks.
    for (int n : {1, 3}) {
      std::string text = body(rqdat(w, n));
      EXPECT_EQ(checkWaveform(text), "") << "record " << n;
      // A second process with the same seed and naming prints the record directly. Equal text
      // shows that the content depends on the options and not on the run, and that the transfer
      // changed no byte.
      EXPECT_EQ(text, runSim({"--seed", "42", "--naming", naming, "--print-record", QString::number(n)}));
      // List and record agree on trigger time and peak.
      EXPECT_NE(text.find("Trigger Time," + list["Trigger"][static_cast<size_t>(n - 1)] + "\r\n"), std::string::npos);
      // The comma at the end of the key and the CR LF added to the value pin the number at both
      // sides: a listed 12.3 would not match a 12.34 in the record.
      std::string peakKey = std::string(naming) == "xyz" ? "X-Max Acc(gal)," : "EW-Max Acc(gal),";
      EXPECT_NE(text.find(peakKey + list[component][static_cast<size_t>(n - 1)] + "\r\n"), std::string::npos);
    }
    w.send("RQDAT\r\n");
    EXPECT_EQ(w.readQuiet(200), "ACK\r\n");  // acknowledged at the word; it waits for its number
    w.send("9\r\n");
    EXPECT_EQ(w.readQuiet(200), "NAK\r\n");  // there is no record 9
  }
}

TEST(SimRecords, DeletionRemovesRecordingsAndAnswersEtw) {
  SimProcess sim({"--tcp", "0", "--fast"});
  ASSERT_TRUE(sim.ready());
  Wire w = Wire::tcp(sim.tcpPort());
  // Sends the word, waits for its ACK, then sends the record number. Both reply lines come back
  // joined, so one comparison covers the acknowledgement and the outcome.
  auto wqclr = [&](const std::string& number) {
    w.send("WQCLR\r\n");
    std::string ack = w.readUntil("\r\n");
    w.send(number + "\r\n");
    return ack + w.readUntil("\r\n");
  };
  auto before = parseList(body(command(w, "RQINF")));
  EXPECT_EQ(wqclr("03"), "ACK\r\nETW\r\n");  // the continuation record takes its whole recording along
  auto after = parseList(body(command(w, "RQINF")));
  // Records 2 and 3 go together and the rest are numbered anew: old records 1, 4 and 5 become 1, 2
  // and 3. The next check confirms it, finding old record 4 (index 3) at index 1.
  EXPECT_EQ(after["Data No"], (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(after["Trigger"][1], before["Trigger"][3]);
  EXPECT_EQ(wqclr("09"), "ACK\r\nNAK\r\n");
  // Number 00 clears all the records, while 09 above names none and is refused.
  EXPECT_EQ(wqclr("00"), "ACK\r\nETW\r\n");
  std::string empty = body(command(w, "RQINF"));
  // With no records left the list still has its rows; Data No is followed by a comma and a single
  // space instead of numbers.
  EXPECT_NE(empty.find("\r\nData No, \r\n"), std::string::npos) << empty;
}

TEST(SimModem, DialsAnswersAndHangsUp) {
  // The BUSY result applies to numbers other than --modem-number; the unit's own number connects.
  SimProcess sim({"--modem-pty", "--modem-number", "03-1234-5678", "--modem-result", "BUSY", "--fast"});
  ASSERT_TRUE(sim.ready());
  Wire m = Wire::pty(sim.face("MODEM"));
  ASSERT_TRUE(m.ok());
  m.send("AT\r");
  // The echo returns the typed "AT\r", and the result follows with CR LF on both sides, hence the
  // two CRs in a row.
  EXPECT_EQ(m.readUntil("OK\r\n"), "AT\r\r\nOK\r\n");  // echo on, verbose results
  m.send("ATZE0V1\r");
  // Echo is still on while this line is typed, so all of it is echoed; E0 takes effect from the
  // next line.
  EXPECT_EQ(m.readUntil("OK\r\n"), "ATZE0V1\r\r\nOK\r\n");
  m.send("AT&FE0Q0S0=1&W\r");
  EXPECT_EQ(m.readUntil("OK\r\n"), "\r\nOK\r\n");  // typed with echo off
  m.send("ATE0\r");
  m.readUntil("OK\r\n");
  m.send("ATX4\r");
  EXPECT_EQ(m.readQuiet(300), "\r\nOK\r\n");
  m.send("ATG\r");
  EXPECT_EQ(m.readQuiet(300), "\r\nERROR\r\n");

  m.send("ATDT0399999999\r");
  // Two reads are needed: the first ends at the CR LF that leads the result, the second takes the
  // result itself.
  EXPECT_EQ(m.readUntil("\r\n", 3000) + m.readUntil("\r\n", 3000), "\r\nBUSY\r\n");
  // Same digits as 03-1234-5678 but punctuated differently and with P for T, so the modem must
  // compare digits only.
  m.send("ATDP 03(1234)5678\r");
  EXPECT_EQ(m.readUntil("CONNECT 57600\r\n", 3000), "\r\nCONNECT 57600\r\n");

  // The unit's protocol over the line.
  std::string list = body(command(m, "RQINF"));
  EXPECT_NE(list.find("Data No,1,2,3,4,5"), std::string::npos);

  // Escape with guard times (shortened through S12 after the first escape).
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // The escape is sent without a CR and after silence longer than the default guard time of one
  // second. The modem answers only after a second quiet spell.
  m.send("+++");
  EXPECT_EQ(m.readUntil("OK\r\n", 3000), "\r\nOK\r\n");
  // S12 counts in fiftieths of a second, so 10 means 200 ms. That is why the 300 ms pause before
  // the next escape is enough.
  m.send("ATS12=10\r");
  EXPECT_EQ(m.readUntil("OK\r\n"), "\r\nOK\r\n");
  m.send("ATO\r");
  EXPECT_EQ(m.readUntil("CONNECT 57600\r\n"), "\r\nCONNECT 57600\r\n");
  // Pluses inside data are data: RQINF+++ is a command word the unit refuses.
  EXPECT_EQ(command(m, "RQINF+++", "\r\n"), "NAK\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  m.send("+++");
  EXPECT_EQ(m.readUntil("OK\r\n", 3000), "\r\nOK\r\n");
  m.send("ATH\r");
  EXPECT_EQ(m.readUntil("OK\r\n"), "\r\nOK\r\n");
  m.send("ATO\r");
  // ATH ended the call, so ATO has no connection to go back to, unlike the ATO after the first
  // escape.
  EXPECT_EQ(m.readUntil("\r\n", 1000) + m.readUntil("\r\n", 1000), "\r\nNO CARRIER\r\n");

  // The far end hangs up.
  m.send("ATD0312345678\r");
  EXPECT_EQ(m.readUntil("CONNECT 57600\r\n", 3000), "\r\nCONNECT 57600\r\n");
  sim.control("hangup");
  EXPECT_EQ(m.readUntil("NO CARRIER\r\n", 3000), "\r\nNO CARRIER\r\n");
  m.send("AT\r");
  EXPECT_EQ(m.readUntil("OK\r\n"), "\r\nOK\r\n");  // back in command mode
}

TEST(SimModem, UnknownNumbersGiveTheConfiguredResult) {
  // The option spells its values with underscores, the modem answers with spaces. A null option
  // leaves --modem-result out and so tests the default, NO ANSWER.
  struct Case {
    const char* option;
    std::string result;
  } cases[] = {{nullptr, "NO ANSWER"}, {"NO_DIALTONE", "NO DIALTONE"}, {"NO_ANSWER", "NO ANSWER"}};
  for (auto& c : cases) {
    QStringList args{"--modem-pty", "--fast"};
    if (c.option) args << "--modem-result" << c.option;
    SimProcess sim(args);
    ASSERT_TRUE(sim.ready());
    Wire m = Wire::pty(sim.face("MODEM"));
    // With echo off the dialled line is not sent back, so the comparison below sees the result
    // alone.
    m.send("ATE0\r");
    m.readUntil("OK\r\n");
    m.send("ATD123\r");
    EXPECT_EQ(m.readUntil(c.result + "\r\n", 3000), "\r\n" + c.result + "\r\n");
  }
}

TEST(SimPushes, EarthquakeReachesEveryChannel) {
  int udpPort = 0, tcpPort = 0;
  // Both receivers must exist before the simulator starts, because the port numbers they obtain go
  // into its options.
  Wire udp = Wire::listenUdp(udpPort);
  Listener monitor(tcpPort);
  SimProcess sim({"--pty", "--tcp", "0", "--fast", "--udp-push", QString("127.0.0.1:%1").arg(udpPort), "--tcp-push",
                  QString("127.0.0.1:%1").arg(tcpPort), "--dummy-every", "1"});
  ASSERT_TRUE(sim.ready());
  Wire serial = Wire::pty(sim.face("PTY"));
  Wire link = Wire::tcp(sim.tcpPort());
  // Waiting for a dummy push shows that the serial side is already receiving before the earthquake
  // begins.
  EXPECT_EQ(serial.readUntil("EDUMY\r\n", 3000).find("EDUMY\r\n") != std::string::npos, true);

  sim.control("quake 4");
  Wire pushed = monitor.accept(5000);
  ASSERT_TRUE(pushed.ok());
  // The channels are read one after another although the pushes overlap; what arrives meanwhile
  // waits in the system's buffers.
  std::string viaUdp = udp.readUntil("END\r\n", 8000);
  std::string viaTcp = pushed.readUntil("END\r\n", 8000);
  std::string viaLink = link.readUntil("END\r\n", 8000);
  // The serial text is read in two steps because the EQUAK messages end in ETR as well. Reading
  // straight to ETR would stop at the first of them, long before the waveform.
  std::string viaSerial = serial.readUntil("EWAVE\r\n", 8000);
  viaSerial += serial.readUntil("ETR\r\n", 8000);

  std::regex equak("EQUAK,ST0001,([0-9]{3}),([0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}),([0-9][^,]*),"
                   "([0-9.]+),([0-9.]+),([0-9.]+)\r\nETR\r\n");
  for (const std::string* text : {&viaUdp, &viaTcp, &viaLink, &viaSerial}) {
    std::vector<double> pga;
    for (std::sregex_iterator it(text->begin(), text->end(), equak), end; it != end; ++it)
      pga.push_back(std::stod((*it)[6]));
    // A value before the peak, the peak and a value after it need at least three messages. The
    // strict comparisons below fail if the first or last one equals the peak.
    ASSERT_GE(pga.size(), 3u) << *text;
    // Rising, then falling.
    auto top = std::max_element(pga.begin(), pga.end());
    EXPECT_LT(pga.front(), *top);
    EXPECT_LT(pga.back(), *top);
    size_t eqend = text->find("EQEND\r\n");
    ASSERT_NE(eqend, std::string::npos);
    // Searching from EQEND with a leading CR LF asks for END as a line of its own, so the last
    // letters of EQEND do not count as a match.
    EXPECT_NE(text->find("\r\nEND\r\n", eqend), std::string::npos);
  }
  // The serial line also gets the recorded waveform, a record that passes the checks.
  size_t ewave = viaSerial.find("EWAVE\r\n");
  ASSERT_NE(ewave, std::string::npos);
  // Skips the 7 bytes of "EWAVE\r\n". The closing ETR is cut off next, leaving only the record
  // text that checkWaveform expects.
  std::string wave = viaSerial.substr(ewave + 7);
  wave = wave.substr(0, wave.rfind("ETR\r\n"));
  EXPECT_EQ(checkWaveform(wave), "");
  EXPECT_NE(wave.find("Station ID,ST0001\r\n"), std::string::npos);

  // And the unit stored it: a sixth record whose trigger time is the one in the waveform.
  auto list = parseList(body(command(link, "RQINF")));
  // The simulator starts with five records, so the new one is at index 5; the size is asserted
  // before that index is used.
  ASSERT_EQ(list["Data No"].size(), 6u);
  EXPECT_NE(wave.find("Trigger Time," + list["Trigger"][5] + "\r\n"), std::string::npos);
}

TEST(SimPushes, RemoteTriggerStartsAnEarthquake) {
  SimProcess sim({"--tcp", "0", "--fast", "--quake-length", "2"});
  ASSERT_TRUE(sim.ready());
  Wire w = Wire::tcp(sim.tcpPort());
  w.send("RTTRG\r\n");
  // One read collects the acknowledgement and the pushes, since both arrive on the connection that
  // sent RTTRG. The check after it requires the ACK to come first.
  std::string got = w.readUntil("END\r\n", 6000);
  EXPECT_EQ(got.rfind("ACK\r\n", 0), 0u);
  EXPECT_NE(got.find("EQUAK,"), std::string::npos);
  EXPECT_NE(got.find("EQEND\r\n"), std::string::npos);
}

TEST(SimPacing, SerialLineTakesAsLongAsTheLineSpeedSays) {
  // Leaving out --fast keeps the pacing on. 5760 bytes of 10 bits are 57600 bits, so the transfer
  // should take about one second.
  SimProcess sim({"--pty"});  // 57600 bit/s, 10 bits a byte
  ASSERT_TRUE(sim.ready());
  Wire w = Wire::pty(sim.face("PTY"));
  w.send("RQDAT\r\n");
  // The ACK is taken before the clock starts, so the time measured belongs to the record alone.
  ASSERT_EQ(w.readUntil("ACK\r\n"), "ACK\r\n");
  w.send("1\r\n");
  QElapsedTimer t;
  t.start();
  std::string first = w.readBytes(5760);
  qint64 ms = t.elapsed();
  ASSERT_GE(first.size(), 5760u);
  RecordProperty("ms_for_5760_bytes", static_cast<int>(ms));
  std::printf("5760 bytes at 57600 bit/s took %lld ms\n", static_cast<long long>(ms));
  // The lower limit allows 200 ms for bytes already on their way; the upper one is wide so that a
  // busy machine does not fail the test.
  EXPECT_GE(ms, 800);
  EXPECT_LE(ms, 5000);
}

TEST(SimControl, RxLogControlPortAndStopping) {
  QString log = QString::fromStdString(testing::TempDir()) + "/quaxel-rx.log";
  SimProcess sim({"--pty", "--tcp", "0", "--fast", "--rx-log", log, "--control-port", "0"});
  ASSERT_TRUE(sim.ready());
  std::string control = sim.face("CONTROL");
  ASSERT_FALSE(control.empty());
  sim.closeStdin();  // end of stdin does not stop it

  Wire w = Wire::tcp(sim.tcpPort());
  // Each reply is awaited before the next send. That keeps the log in a known order, one entry per
  // send, and ensures the input was handled before the file is read.
  command(w, "RSETI");
  w.send("WSLPW\r\n");
  w.readUntil("\r\n");
  w.send("0000,secret\r\n");
  w.readUntil("\r\n");
  w.send("BAD\x01\xff\r\n");
  w.readUntil("\r\n");

  std::ifstream in(log.toStdString());
  std::stringstream s;
  s << in.rdbuf();
  std::vector<std::string> got;
  std::string l;
  while (std::getline(s, l)) got.push_back(l);
  ASSERT_EQ(got.size(), 4u) << s.str();
  // Each entry is a number that must not fall, the face with its connection number, and the
  // received text.
  std::regex stamp("([0-9]+) tcp:1 (.*)");
  std::smatch m;
  std::vector<std::string> texts;
  // Starting at -1 lets a first stamp of 0 pass.
  long last = -1;
  for (auto& line : got) {
    ASSERT_TRUE(std::regex_match(line, m, stamp)) << line;
    EXPECT_GE(std::stol(m[1]), last);
    last = std::stol(m[1]);
    texts.push_back(m[2]);
  }
  // The log holds escapes as visible text, so CR LF appears as backslash sequences. The password
  // line is masked character by character with its comma kept: 0000,secret becomes four stars, a
  // comma and six stars.
  EXPECT_EQ(texts, (std::vector<std::string>{"RSETI\\r\\n", "WSLPW\\r\\n", "****,******\\r\\n", "BAD\\x01\\xFF\\r\\n"}));

  // The port is what follows the last colon of the control face's address.
  Wire c = Wire::tcp(std::stoi(control.substr(control.rfind(':') + 1)));
  c.send("fault RSETI:nak\n");
  EXPECT_EQ(c.readUntil("\n"), "OK fault\n");
  // A fault set on the control port acts at once on the connection that is already open.
  EXPECT_EQ(command(w, "RSETI", "\r\n"), "NAK\r\n");
  // Three commands in a single send must be split at the newlines and answered in order, with an
  // error not stopping those after it.
  c.send("clear-faults\nfault RSETI:bogus\nshout\n");
  EXPECT_EQ(c.readUntil("shout\n"), "OK clear-faults\nERROR unknown fault: bogus\nERROR unknown control command: shout\n");
  // RSETI works again, so the faults were cleared and the unknown one was not set.
  EXPECT_EQ(command(w, "RSETI").rfind("ACK\r\n", 0), 0u);
  c.send("quit\n");
  EXPECT_TRUE(sim.process().waitForFinished(3000));
  EXPECT_EQ(sim.process().exitCode(), 0);
}

TEST(SimControl, StopsOnSigtermAndRefusesBadOptions) {
  SimProcess sim({"--tcp", "0", "--fast"});
  ASSERT_TRUE(sim.ready());
  ::kill(static_cast<pid_t>(sim.process().processId()), SIGTERM);
  EXPECT_TRUE(sim.process().waitForFinished(3000));
  // NormalExit means that the process caught SIGTERM and ended by itself; death by the signal
  // would be reported as a crash.
  EXPECT_EQ(sim.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(sim.process().exitCode(), 0);

  for (QStringList bad : {QStringList{"--fault", "RSETI:explode"}, QStringList{"--naming", "abc"},
                          QStringList{"--key", "1234"}, QStringList{"--modem-result", "MAYBE"}}) {
    // Starting at 0 means that a set of options the simulator accepts cannot pass the check for
    // exit code 2.
    int code = 0;
    runSim(bad << "--print-list", &code);
    EXPECT_EQ(code, 2) << bad.join(' ').toStdString();
  }
}
