// quaxel-sim against the PC's side of the exchanges: what the program sends must be accepted, and
// what the unit sends must survive the way the program cuts and reads it.
#include "SimClient.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <poll.h>
#include <unistd.h>

#include <thread>

using namespace simtest;

namespace {

const std::string kKey = "3A7F12C45D8801E96B24F09E47B30CD5";

// The event monitor's COM receiver as the PC runs it: pieces of at most 12 bytes, and per piece
// the first rule that matches the collected text: a notification up to its ETR, a pushed waveform
// up to its ETR (saved), a dummy message, an EQEND summary up to "\nEND" (the text is emptied).
struct ComMonitor {
  std::string text;
  std::vector<std::string> waveforms;
  int notifications = 0, summaries = 0;

  void piece(std::string_view p) {
    text.append(p);
    if (size_t q = text.find("EQUAK"); q != std::string::npos) {
      text.erase(0, q);
      size_t e = text.find("ETR");
      if (e == std::string::npos) return;
      ++notifications;
      text.erase(0, e + 3);
      return;
    }
    if (size_t q = text.find("EWAVE"); q != std::string::npos) {
      size_t e = text.find("ETR", q);
      size_t lineEnd = text.find('\n', q);
      if (e != std::string::npos && lineEnd != std::string::npos && lineEnd < e) {
        waveforms.push_back(text.substr(lineEnd + 1, e - lineEnd - 1));
        text.clear();
        return;
      }
    }
    if (text.find("EDUMY") != std::string::npos) return;
    if (size_t q = text.find("EQEND"); q != std::string::npos && text.find("\nEND", q) != std::string::npos) {
      ++summaries;
      text.clear();
    }
  }
};

std::string command(Wire& w, const std::string& line, const std::string& end = "ETR\r\n") {
  w.send(line + "\r\n");
  return w.readUntil(end);
}

std::string settingsLine(Wire& w) { return lines(body(command(w, "RSETI")))[0]; }

std::string join(const std::vector<std::string>& f, size_t from, size_t to) {
  std::string s;
  for (size_t k = from; k < to && k < f.size(); ++k) s += (k > from ? "," : "") + f[k];
  return s;
}

}  // namespace

TEST(SimPcSide, PushedWaveformSurvivesTheComReceiversCut) {
  SimProcess sim({"--pty", "--fast", "--quake-length", "2"});
  ASSERT_TRUE(sim.ready());
  Wire w = Wire::pty(sim.face("PTY"));
  ASSERT_TRUE(w.ok());
  sim.control("quake 2");

  // What the line carries, as bursts: bytes that follow each other without a pause.
  std::vector<std::string> bursts;
  QElapsedTimer t, quiet;
  t.start();
  quiet.start();
  bool inBurst = false;
  while (t.elapsed() < 20000) {
    pollfd p{w.fd(), POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) {
      if (inBurst && quiet.elapsed() > 300) inBurst = false;
      if (!bursts.empty() && bursts.back().find("EWAVE") != std::string::npos && !inBurst &&
          bursts.back().find("ETR\r\n", bursts.back().find("EWAVE")) != std::string::npos)
        break;
      continue;
    }
    char buf[65536];
    ssize_t n = ::read(w.fd(), buf, sizeof buf);
    if (n <= 0) continue;
    if (!inBurst) bursts.emplace_back();
    bursts.back().append(buf, static_cast<size_t>(n));
    inBurst = true;
    quiet.restart();
  }
  // The PC reads at most 12 bytes a time; within a burst its pieces may start anywhere.
  for (size_t first = 1; first <= 12; ++first) {
    SCOPED_TRACE("first piece of each burst: " + std::to_string(first) + " bytes");
    ComMonitor monitor;
    for (const std::string& b : bursts) {
      size_t size = first;
      for (size_t at = 0; at < b.size(); at += size, size = 12)
        monitor.piece(std::string_view(b).substr(at, size));
    }
    EXPECT_GE(monitor.notifications, 1);
    EXPECT_EQ(monitor.summaries, 1);
    ASSERT_EQ(monitor.waveforms.size(), 1u);
    EXPECT_EQ(checkWaveform(monitor.waveforms[0]), "");
    EXPECT_EQ(monitor.waveforms[0].rfind("Quaxel Waveform Record\r\n", 0), 0u);
  }
}

TEST(SimPcSide, LoginChallengeNeverReadsAsARefusal) {
  // With this seed the unit's first draw of a challenge held "NAK", which the PC's challenge step
  // takes for a refusal: it drops the text and the login runs into its time-out.
  SimProcess sim({"--tcp", "0", "--login", "--fast", "--seed", "5812"});
  ASSERT_TRUE(sim.ready());
  Wire w = Wire::tcp(sim.tcpPort());
  for (int attempt = 0; attempt < 3; ++attempt) {
    w.send("LOGIN\r\n");
    std::string challenge = w.readUntil("\r\n");
    ASSERT_EQ(challenge.size(), 18u) << challenge;
    EXPECT_EQ(challenge.find("NAK"), std::string::npos) << challenge;
    EXPECT_EQ(command(w, loginAnswer(challenge.substr(0, 16), kKey), "\r\n"), "ACK\r\n");
  }
}

TEST(SimPcSide, DialLineEndedByCrLfStillConnects) {
  struct Case {
    std::string after, result;
  } cases[] = {
      {"\n", "CONNECT 57600"},  // the line feed of the dial line's CR LF, arriving on its own
      {"x", "NO CARRIER"},      // a real key still aborts the dial
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.result);
    SimProcess sim({"--modem-pty", "--modem-number", "0312345678", "--fast"});
    ASSERT_TRUE(sim.ready());
    Wire m = Wire::pty(sim.face("MODEM"));
    m.send("ATE0\r");
    m.readUntil("OK\r\n");
    m.send("ATDT0312345678\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // so the rest arrives in a read of its own
    m.send(c.after);
    EXPECT_EQ(m.readUntil(c.result + "\r\n", 3000), "\r\n" + c.result + "\r\n");
  }
}

TEST(SimPcSide, SettingsBodyTakesCommasInTheRemark) {
  SimProcess sim({"--tcp", "0", "--fast"});
  ASSERT_TRUE(sim.ready());
  Wire w = Wire::tcp(sim.tcpPort());
  const auto original = splitCommas(settingsLine(w));
  ASSERT_EQ(original.size(), 28u);

  struct Case {
    const char* name;
    bool withRelease;
    std::string remark;
  } cases[] = {
      {"27 fields", true, "Tokyo, Chiyoda,1-1"},
      {"26 fields, no relay release time", false, "one,two"},
      {"27 fields, plain remark", true, "plain"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> f(original.begin() + 1, original.end());  // fields 1 to 27
    f[0] = "007";
    f.back() = c.remark;
    if (!c.withRelease) f.erase(f.begin() + 21);  // field 22
    std::string wsall = join(f, 0, f.size());
    EXPECT_EQ(command(w, "WSALL", "\r\n"), "ACK\r\n");
    EXPECT_EQ(command(w, wsall, "\r\n"), "ETR\r\n") << wsall;
    auto after = splitCommas(settingsLine(w));
    EXPECT_EQ(after[1], "007");
    EXPECT_EQ(after[22], original[22]);  // the relay release time keeps its place
    EXPECT_EQ(join(after, 27, after.size()), c.remark);
  }
  // A remark wider than the unit keeps is still refused.
  std::vector<std::string> f(original.begin() + 1, original.end());
  f.back() = std::string(150, 'a') + "," + std::string(60, 'b');
  EXPECT_EQ(command(w, "WSALL", "\r\n"), "ACK\r\n");
  EXPECT_EQ(command(w, join(f, 0, f.size()), "\r\n"), "NAK\r\n");
}

TEST(SimPcSide, NoDummyMessageWhileAnEarthquakeIsReported) {
  SimProcess sim({"--pty", "--fast", "--dummy-every", "1"});
  ASSERT_TRUE(sim.ready());
  Wire w = Wire::pty(sim.face("PTY"));
  std::string seen = w.readUntil("EDUMY\r\n", 3000);
  ASSERT_NE(seen.find("EDUMY\r\n"), std::string::npos);  // the dummy messages are on
  sim.control("quake 3");
  seen += w.readUntil("\r\nEND\r\n", 10000);

  size_t first = seen.find("EQUAK,"), end = seen.find("EQEND\r\n");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(seen.substr(first, end - first).find("EDUMY"), std::string::npos);
  // So the PC's COM receiver, which takes a held dummy message for every later piece, sees the summary.
  ComMonitor monitor;
  for (size_t at = 0; at < seen.size(); at += 12) monitor.piece(std::string_view(seen).substr(at, 12));
  EXPECT_GE(monitor.notifications, 2);
  EXPECT_EQ(monitor.summaries, 1);
}
