// The channels' cutters: each table of byte streams is fed whole, one byte at a time and split at
// every position, and must give the same messages every time.
#include "MonitorFakes.h"
#include "monitor/MessageCutters.h"
#include "monitor/MessageTextBox.h"

#include <gtest/gtest.h>

#include <functional>

namespace zadezi {
namespace {

using test::equak;

// Puts a result into one comparable string, a letter and the shown text per message. Cuts are
// written after the messages wherever they happened, so a notice cut off before a good one still
// reads N[...]cut;.
std::string describe(const CutResult& r) {
  std::string out;
  for (const auto& m : r.messages) {
    const char* k = m.kind == EventKind::Notification ? "N" : m.kind == EventKind::Summary ? "S"
                    : m.kind == EventKind::Waveform   ? "W" : "D";
    out += m.kind == EventKind::Dummy ? std::string(k) : std::string(k) + "[" + m.shown + "]";
  }
  for (size_t i = 0; i < r.cut; ++i) out += "cut;";
  return out;
}

using Feeder = std::function<std::string(const std::vector<std::string>& pieces)>;

// Whole (in pieces of at most `most` bytes), byte by byte, and in every two-way split.
void expectSameEverySplit(const Feeder& feed, const std::string& stream, const std::string& expected,
                          size_t most) {
  // The first piece has the given length and the rest follow in reads of at most `most` bytes; 0
  // means no special first piece.
  auto chunked = [&](size_t first) {
    std::vector<std::string> pieces;
    size_t i = 0;
    if (first) pieces.push_back(stream.substr(0, first)), i = first;
    for (; i < stream.size(); i += most) pieces.push_back(stream.substr(i, most));
    return pieces;
  };
  EXPECT_EQ(feed(chunked(0)), expected) << "whole";
  std::vector<std::string> bytes;
  for (char c : stream) bytes.emplace_back(1, c);
  EXPECT_EQ(feed(bytes), expected) << "byte by byte";
  // The first piece stays within one read, as a longer one could not come from the reader; splits
  // further on are left to the last loop.
  for (size_t split = 1; split < std::min(stream.size(), most + 1); ++split)
    EXPECT_EQ(feed(chunked(split)), expected) << "first piece " << split;
  // A stream that fits in one read has had each of its two-way splits above already.
  if (most >= stream.size()) return;
  for (size_t split = 1; split < stream.size(); ++split) {
    // A split anywhere, then the reader's own size again.
    std::string a = stream.substr(0, split), b = stream.substr(split);
    std::vector<std::string> pieces;
    // Both halves are cut again to the read size: with 12, a split at 30 gives 12, 12 and 6, and
    // then the second half starts a new read.
    for (size_t i = 0; i < a.size(); i += most) pieces.push_back(a.substr(i, most));
    for (size_t i = 0; i < b.size(); i += most) pieces.push_back(b.substr(i, most));
    EXPECT_EQ(feed(pieces), expected) << "split at " << split;
  }
}

// The messages and cuts of a cutter fed the pieces one by one.
template <class Cutter>
std::string feedPieces(const std::vector<std::string>& pieces) {
  // A new cutter for each call, so text left from one split cannot help or spoil the next.
  Cutter c;
  CutResult all;
  for (auto& p : pieces) {
    CutResult r = c.feed(p);
    for (auto& m : r.messages) all.messages.push_back(m);
    all.cut += r.cut;
  }
  return describe(all);
}

std::string feedCom(const std::vector<std::string>& pieces) { return feedPieces<ComCutter>(pieces); }
std::string feedStream(const std::vector<std::string>& pieces) { return feedPieces<StreamCutter>(pieces); }

std::string feedTcpClient(const std::vector<std::string>& pieces) {
  // The link hands over its whole collection whenever it holds a terminator.
  std::string held;
  CutResult all;
  for (auto& p : pieces) {
    // The text is kept across pieces, and the cutter removes what it used. Without this a message
    // whose terminator comes in a later piece would be lost.
    held += p;
    // Mirrors the link's condition: no hand-over until an ETR line or a line starting with END is
    // there, so the cutter is not called on an unfinished message.
    if (held.find("ETR\r\n") == std::string::npos && held.find("\nEND") == std::string::npos) continue;
    CutResult r = cutTcpClientText(held);
    for (auto& m : r.messages) all.messages.push_back(m);
    all.cut += r.cut;
  }
  // Line ends that come after the last hand-over wait with the link; they mean nothing.
  std::erase_if(held, [](char c) { return c == '\r' || c == '\n'; });
  return describe(all) + "rest[" + held + "]";
}

const std::string kNotice = "EQUAK,ST01,7,2005/01/02 03:04:05,5弱,4.8,12.5,210.3\r\nETR\r\n";
const std::string kSummary = "EQEND\r\nTrigger Time,2005/01/02 03:04:00\r\nJMA,5弱\r\nEND\r\n";

struct StreamCase {
  const char* name;
  std::string stream;
  std::string expected;
};

TEST(ComCutter, MessagesInEveryReadSplit) {
  // The constants are UTF-8 and the units send CP932, so both the stream and the expected text are
  // converted before they are compared byte by byte.
  const std::string n = sj(kNotice), s = sj(kSummary);
  // The shown text leaves out the keyword with its comma and the ETR line.
  const std::string shownN = sj("ST01,7,2005/01/02 03:04:05,5弱,4.8,12.5,210.3\r\n");
  const std::string shownS = sj("Trigger Time,2005/01/02 03:04:00\r\nJMA,5弱\r\n");
  const StreamCase cases[] = {
      {"notice", n, "N[" + shownN + "]"},
      {"noise before the keyword", "xx\r\nNOISE" + n, "N[" + shownN + "]"},
      {"summary", s, "S[" + shownS + "]"},
      {"notice then summary", n + s, "N[" + shownN + "]S[" + shownS + "]"},
      {"summary then notice", s + n, "S[" + shownS + "]N[" + shownN + "]"},
      // A dummy never shadows the summary after it, nor keeps its line end pending.
      {"dummy then summary", "EDUMY\r\n" + s, "DS[" + shownS + "]"},
      {"dummy between notices", n + "EDUMY\r\n" + n, "N[" + shownN + "]DN[" + shownN + "]"},
      // What follows a summary in the same read is kept: the pushed record is not lost.
      {"summary then waveform", s + "EWAVE\r\nStation ID,0001\r\n1,2,3\r\nETR\r\n",
       "S[" + shownS + "]W[Station ID,0001\r\n1,2,3\r\n]"},
      {"notice without terminator before the next", "EQUAK,a,b,2005/1/2 3:04:05,3" + n,
       "N[" + shownN + "]cut;"},
      {"empty summary", "EQEND\r\nEND\r\n", "S[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 12 bytes is the piece size of the COM channel, so these streams need several reads and the
    // splits inside later reads are tried too.
    expectSameEverySplit(feedCom, c.stream, c.expected, 12);
  }
}

TEST(ComCutter, NotificationRunsThroughTheByteAfterEtr) {
  ComCutter c;
  const CutResult r = c.feed(equak("2005/1/2 3:04:05", "3"));
  ASSERT_EQ(r.messages.size(), 1u);
  // The message is complete at the CR after ETR; the LF is left over and must neither start a
  // message nor count as activity.
  EXPECT_EQ(r.messages[0].text, "EQUAK,ST01,1,2005/1/2 3:04:05,3,1,1,1\r\nETR\r");
  EXPECT_EQ(r.messages[0].shown, "ST01,1,2005/1/2 3:04:05,3,1,1,1\r\n");
}

TEST(ComCutter, ActivityIgnoresDummiesAndLineEnds) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<bool> activity;
  };
  const Case cases[] = {
      {{"EDUMY\r\n"}, {false}},
      {{"EDU", "MY", "\r", "\n"}, {false, false, false, false}},
      {{"EDUMY\r", "\nEQ"}, {false, true}},
      {{"E", "QUAK,"}, {false, true}},  // a lone E may be a dummy's; what follows tells
      {{"\r\n"}, {false}},
      {{"EQEND\r\n"}, {true}},
  };
  for (const auto& c : cases) {
    // A cutter per case but not per piece: whether a piece is activity depends on what came before
    // it, as with the LF that ends a dummy.
    ComCutter cut;
    for (size_t i = 0; i < c.pieces.size(); ++i)
      EXPECT_EQ(cut.feed(c.pieces[i]).activity, c.activity[i]) << i << " " << c.pieces[0];
  }
}

TEST(ComCutter, NakIsSeenInOnePieceOnly) {
  ComCutter c;
  // The answer is looked for in each piece alone and not in the joined text, so the NAK divided
  // over the next two calls is not reported.
  EXPECT_TRUE(c.feed("NAK\r\n").nak);
  EXPECT_FALSE(c.feed("xxNA").nak);
  EXPECT_FALSE(c.feed("K\r\n").nak);
}

TEST(ComCutter, EndlessNotificationIsThrownAwayAtTheCapacity) {
  ComCutter c(1000);
  c.feed("EQUAK,");
  bool overflow = false;
  // 6 + 83 x 12 = 1002 passes the capacity, so 200 rounds are plenty. The loop stops at the first
  // overflow because the flag belongs to a single feed().
  for (int i = 0; i < 200 && !overflow; ++i) overflow = c.feed("0123456789ab").overflow;
  EXPECT_TRUE(overflow);
  EXPECT_LE(c.held(), 1000u);
  // The endless text was dropped whole, so the next notice is found without anything left of it in
  // front.
  const CutResult r = c.feed(equak("2005/1/2 3:04:05", "3"));
  EXPECT_EQ(r.messages.size(), 1u);  // reception goes on
}

TEST(StreamCutter, MessagesInStreamOrderInEverySplit) {
  const std::string n = sj(kNotice), s = sj(kSummary);
  const std::string shownN = sj("ST01,7,2005/01/02 03:04:05,5弱,4.8,12.5,210.3\r\n");
  const std::string shownS = sj("Trigger Time,2005/01/02 03:04:00\r\nJMA,5弱\r\n");
  const StreamCase cases[] = {
      {"notice", n, "N[" + shownN + "]"},
      // The summary's own "EQEND\r\n" holds "END\r\n": only a line of its own ends it.
      {"summary", s, "S[" + shownS + "]"},
      {"two notices in one datagram", n + n, "N[" + shownN + "]N[" + shownN + "]"},
      {"summary then notice", s + n, "S[" + shownS + "]N[" + shownN + "]"},
      {"notice then summary", n + s, "N[" + shownN + "]S[" + shownS + "]"},
      {"a piece without keyword is dropped", "ACK\r\nETR\r\n" + n, "N[" + shownN + "]"},
      {"EQUAK cut by the next", "EQUAK,1,2,2005" + n, "N[" + shownN + "]cut;"},
      {"summary cut by a notice", "EQEND\r\nJMA,3\r\n" + n, "N[" + shownN + "]cut;"},
      {"ETR without line end waits", "EQUAK,1,2,3,4,5,6,7\r\nETR", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The streams are shorter than 1024 bytes, so each arrives whole, byte by byte and in two
    // pieces at every position.
    expectSameEverySplit(feedStream, c.stream, c.expected, 1024);
  }
}

TEST(StreamCutter, GarbageIsCountedAndHeldTextStaysSmall) {
  StreamCutter c;
  std::string garbage(65536, '\0');
  // Gives the values 1 to 251 in a repeating scatter, with CR, LF and capital letters among them
  // but no NUL.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 37 % 251 + 1);
  size_t discarded = 0;
  for (size_t i = 0; i < garbage.size(); i += 1024) discarded += c.feed(garbage.substr(i, 1024)).discarded;
  EXPECT_GT(discarded, 60000u);
  // Four bytes are enough for the start of a five-letter keyword such as EQUAK cut by the end of a
  // read; more than that would mean noise is piling up.
  EXPECT_LE(c.held(), 4u);
}

TEST(TcpClientCutter, BatchesInEverySplit) {
  const std::string n = sj(kNotice), s = sj(kSummary);
  const std::string shownN = sj("ST01,7,2005/01/02 03:04:05,5弱,4.8,12.5,210.3\r\n");
  const std::string shownS = sj("Trigger Time,2005/01/02 03:04:00\r\nJMA,5弱\r\n");
  const StreamCase cases[] = {
      {"notice", n, "N[" + shownN + "]rest[]"},
      {"three notices", n + n + n, "N[" + shownN + "]N[" + shownN + "]N[" + shownN + "]rest[]"},
      {"trigger reply is no notice", "ACK\r\nETR\r\n", "rest[]"},
      {"summary", s, "S[" + shownS + "]rest[]"},
      {"summary then notice", s + n, "S[" + shownS + "]N[" + shownN + "]rest[]"},
      // The start of the next notification stays with the link.
      {"notice and the start of the next", n + "EQUAK,ST01,8", "N[" + shownN + "]rest[EQUAK,ST01,8]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected text also names what stays with the link, so a cutter that took too much or too
    // little fails even if its messages are right.
    expectSameEverySplit(feedTcpClient, c.stream, c.expected, 1024);
  }
}

TEST(MessageTextBox, KeepsAtMost400LinesWhateverIsAddedAtOnce) {
  MessageTextBox end, top;
  for (int i = 0; i < 500; ++i) {
    // Three lines at a time do not divide 400: 133 groups make 399, so the oldest group left is
    // cut in the middle and the trimming has to work by lines.
    const std::string three = std::string("a").append(std::to_string(i)).append("\r\nb\r\nc\r\n");
    end.append(three);
    top.insertTop(three);
    // Checked after each addition, since the limit must hold all the way and not only at the end.
    ASSERT_LE(end.lines(), 400u);
    ASSERT_LE(top.lines(), 400u);
  }
  EXPECT_EQ(end.lines(), 400u);
  // Counts the line ends in the text itself, so the box's own line counter is not the only
  // witness.
  EXPECT_EQ(std::count(end.text().begin(), end.text().end(), '\n'), 400);
  EXPECT_EQ(std::count(top.text().begin(), top.text().end(), '\n'), 400);
  // append() drops the oldest lines from the front and insertTop() from the end, so the newest
  // group is whole in both.
  EXPECT_TRUE(end.text().ends_with("a499\r\nb\r\nc\r\n"));
  EXPECT_TRUE(top.text().starts_with("a499\r\nb\r\nc\r\n"));
  EXPECT_EQ(top.lines(), 400u);
}

TEST(MessageTextBox, Cp932BoundaryNeverSplitsACharacter) {
  const std::string t = sj("a弱b");
  // In CP932 the text is 1 + 2 + 1 = 4 bytes. A limit of 2 falls inside 弱 and steps back to 1, 3
  // lies on a boundary, and 10 is held to the length.
  EXPECT_EQ(cp932Boundary(t, 2), 1u);
  EXPECT_EQ(cp932Boundary(t, 3), 3u);
  EXPECT_EQ(cp932Boundary(t, 10), 4u);
}

}  // namespace
}  // namespace zadezi
