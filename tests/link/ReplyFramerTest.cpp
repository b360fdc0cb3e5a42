// The serial reply framer: one table of cases, each run against the console's and the data
// management configuration, whole, byte by byte and cut in two at every position.
#include "app/Cp932.h"
#include "link/ReplyFramer.h"

#include <gtest/gtest.h>

#include <vector>

using namespace zadezi;

namespace {

// What one run of the framer amounts to, in a form that can be compared across different cuts of
// the same text.
struct Outcome {
  FrameEnd end = FrameEnd::None;
  bool acknowledged = false;
  std::string payload;  // the reply after TrimReply; empty unless it ended with "ETR"
  bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this by argument-dependent lookup. PrintToString escapes CR, LF and other
// control bytes, so a failed comparison stays readable.
void PrintTo(const Outcome& o, std::ostream* os) {
  *os << FrameEndName(o.end) << (o.acknowledged ? " acknowledged " : " ") << testing::PrintToString(o.payload);
}

// Feeds the chunks to a fresh framer as a port would, and stops at the first one that ends the
// reply. On the way it checks that each step reports the same end as the framer itself, and that
// the acknowledgement is announced at most once however the text is cut.
Outcome run(const SerialReplyFramer::Config& config, CommandCode c, const std::vector<std::string_view>& chunks) {
  SerialReplyFramer f(config);
  f.begin(c);
  int acks = 0;
  for (auto chunk : chunks) {
    const FrameStep s = f.feed(chunk);
    acks += s.acknowledged;
    EXPECT_EQ(s.end, f.end());
    if (s.end != FrameEnd::None) break;
  }
  EXPECT_LE(acks, 1);
  Outcome o{f.end(), f.acknowledged(), f.reply()};
  // A refusal or a write's end carries no payload; its text depends on where the read was cut.
  if (o.end == FrameEnd::Rejected || o.end == FrameEnd::WriteEnded) o.payload.clear();
  // Trimming takes off the acknowledgement and the terminator: "ACK\r\n1,2,3\r\nETR\r\n" becomes
  // "1,2,3\r\n". A payload cleared above is already empty here.
  if (o.acknowledged) TrimReply(o.payload);
  return o;
}

// Gives the text whole, as single bytes, in pieces of 12, 128 and 1,024 bytes, and, if everyCut is
// set, in two parts at each position. "NAK\r\n" has 5 bytes and so 4 cuts, which makes 9 ways in
// all. The pieces are views, so the text must outlive the result.
std::vector<std::vector<std::string_view>> splits(std::string_view text, bool everyCut) {
  std::vector<std::vector<std::string_view>> out{{text}};
  std::vector<std::string_view> bytes;
  for (size_t i = 0; i < text.size(); ++i) bytes.push_back(text.substr(i, 1));
  out.push_back(bytes);
  for (size_t size : {12, 128, 1024}) {
    std::vector<std::string_view> pieces;
    for (size_t at = 0; at < text.size(); at += size) pieces.push_back(text.substr(at, size));
    out.push_back(pieces);
  }
  if (everyCut)
    for (size_t k = 1; k < text.size(); ++k) out.push_back({text.substr(0, k), text.substr(k)});
  return out;
}

enum class Configs { Both, ConsoleOnly, DataOnly };

struct Case {
  const char* name;
  std::string text;
  Outcome console;       // with the console's configuration
  Outcome data;          // with the data management configuration (dummies removed)
  CommandCode code = code::Rqinf;
  bool anySplit = true;  // the outcome does not depend on how the text is cut
};

// Ends with an "ETR" line of its own. Inside a reply that line is taken for the terminator, so the
// reply stops there as Interrupted and the rows after it are missing.
const std::string note = "EQUAK,ST0001,001,2026/01/02 03:04:05,4,4.1,1.0,12.5\r\nETR\r\n";

std::vector<Case> cases() {
  // Builds a case whose outcome is the same in both configurations. Passing false for any limits
  // it to the uncut text.
  auto same = [](const char* name, std::string text, Outcome o, CommandCode c = code::Rqinf, bool any = true) {
    return Case{name, std::move(text), o, o, c, any};
  };
  std::vector<Case> v = {
      same("whole reply", "ACK\r\n1,2,3\r\nETR\r\n", {FrameEnd::Complete, true, "1,2,3\r\n"}),
      same("payload right after ACK", "ACKdata\r\nETR\r\n", {FrameEnd::Complete, true, "data\r\n"}),
      same("empty reply", "ACK\r\nETR\r\n", {FrameEnd::Complete, true, ""}),
      same("refused", "NAK\r\n", {FrameEnd::Rejected, false, ""}),
      same("write ended before any ACK", "ETW\r\n", {FrameEnd::WriteEnded, false, ""}),
      same("acknowledged, then refused", "ACK\r\nNAK\r\n", {FrameEnd::Rejected, true, ""}),
      same("write reply", "ACK\r\nETW\r\n", {FrameEnd::WriteEnded, true, ""}),
      same("reply words inside the payload",
           "ACK\r\nStation ID,TANAKA01\r\nMemo,ETW01 ETR NAK\r\nxETR\r\nACK\r\nETR\r\n",
           {FrameEnd::Complete, true, "Station ID,TANAKA01\r\nMemo,ETW01 ETR NAK\r\nxETR\r\nACK\r\n"}),
      same("no acknowledgement inside a line", "xACK\r\nNAKED\r\n", {FrameEnd::Rejected, false, ""}),
      same("noise before the reply line", std::string("\0\x9F\r\nACK\r\nok\r\nETR\r\n", 18),
           {FrameEnd::Complete, true, "ok\r\n"}),
      same("bytes after the acknowledgement", "ACK\r\nfirst\r\nsecond\r\nETR\r\n",
           {FrameEnd::Complete, true, "first\r\nsecond\r\n"}),
      same("a notification inside the reply", "ACK\r\nrow1\r\n" + note + "row2\r\nETR\r\n",
           {FrameEnd::Interrupted, true, "row1\r\nEQUAK,ST0001,001,2026/01/02 03:04:05,4,4.1,1.0,12.5\r\n"}),
      same("a summary inside the reply", "ACK\r\nrow1\r\nEQEND\r\nRecords,1\r\nEND\r\nrow2\r\nETR\r\n",
           {FrameEnd::Interrupted, true, "row1\r\nEQEND\r\nRecords,1\r\nEND\r\nrow2\r\n"}),
      same("a dummy before the reply", "EDUMY\r\nETR\r\nACK\r\nrow\r\nETR\r\n", {FrameEnd::Complete, true, "row\r\n"}),
      Case{"a dummy inside the reply", "ACK\r\nrow1\r\nEDUMY\r\nETR\r\nrow2\r\nETR\r\n",
           {FrameEnd::Interrupted, true, "row1\r\nEDUMY\r\n"}, {FrameEnd::Complete, true, "row1\r\nrow2\r\n"}},
      Case{"a dummy without its ETR line", "ACK\r\nrow1\r\nEDUMY 00\r\nrow2\r\nETR\r\n",
           {FrameEnd::Interrupted, true, "row1\r\nEDUMY 00\r\nrow2\r\n"}, {FrameEnd::Complete, true, "row1\r\nrow2\r\n"}},
      Case{"only a dummy, then the reply", "ACK\r\nEDUMY\r\nETR\r\nETR\r\n", {FrameEnd::Interrupted, true, "EDUMY\r\n"},
           {FrameEnd::Complete, true, ""}},
      // The Part's order within one read: the acknowledgement before a refusal; the terminator
      // before a refusal. Cut apart, the refusal comes first.
      same("ACK wins over NAK in one read", "NAK\r\nACK\r\nx\r\nETR\r\n", {FrameEnd::Complete, true, "x\r\n"},
           code::Rqinf, false),
      same("ETR wins over NAK in one read", "ACK\r\nNAK\r\nETR\r\n", {FrameEnd::Complete, true, "NAK\r\n"}, code::Rqinf,
           false),
  };
  return v;
}

}  // namespace

TEST(ReplyFramer, CaseTableInBothConfigurations) {
  for (const Case& c : cases()) {
    for (bool data : {false, true}) {
      // The two configurations differ in this table only where a dummy stands inside the reply:
      // the console's ends as Interrupted, while the data one drops the dummy and goes on to the
      // real terminator.
      const auto config = data ? SerialReplyFramer::DataConfig() : SerialReplyFramer::ConsoleConfig();
      const Outcome& want = data ? c.data : c.console;
      const auto all = c.anySplit ? splits(c.text, true) : std::vector<std::vector<std::string_view>>{{c.text}};
      for (const auto& chunks : all) {
        const Outcome got = run(config, c.code, chunks);
        EXPECT_EQ(got, want) << c.name << (data ? " (data)" : " (console)") << ", " << chunks.size() << " pieces";
      }
    }
  }
}

// Probes both sides of the limit: a reply that fills the capacity to the last byte must complete,
// and one whose terminator lies just past it must end as Overflowed instead of waiting for ever.
TEST(ReplyFramer, ReplyOfExactlyItsCapacityAndOneWhoseTerminatorLiesBeyondIt) {
  for (bool data : {false, true}) {
    const auto config = data ? SerialReplyFramer::DataConfig() : SerialReplyFramer::ConsoleConfig();
    for (CommandCode c : {code::Rqinf, code::Rqdat}) {
      const size_t limit = config.capacityFor(c);
      // Counted after "ACK": CR LF, rows, a filler line, "ETR" CR LF.
      std::string body = "\r\n";
      while (body.size() + 11 + 7 <= limit) body += "1,2,3,4,5\r\n";
      // The 7 bytes kept back are the filler's CR LF and the 5 of "ETR" CR LF, and a row has 11,
      // so the filler is 0 to 10 digits long. With a limit of 8192, 743 rows bring the body to
      // 8175 bytes, and 10 digits and the last 7 bytes make 8192.
      body += std::string(limit - 7 - body.size(), '9') + "\r\n" + "ETR\r\n";
      ASSERT_EQ(body.size(), limit);
      // The five extra digits go between "ACK" and its line end, which pushes the five bytes of
      // the terminator exactly past the capacity.
      for (const std::string& extra : {std::string(), std::string("99999")}) {
        const std::string text = "ACK" + extra + body;
        for (size_t size : {size_t{1}, size_t{12}, size_t{128}, size_t{1024}, text.size()}) {
          SerialReplyFramer f(config);
          f.begin(c);
          // The loop leaves as soon as the framer has ended; substr shortens the last piece by
          // itself.
          for (size_t at = 0; at < text.size() && !f.ended(); at += size) f.feed(std::string_view(text).substr(at, size));
          const FrameEnd want = extra.empty() ? FrameEnd::Complete : FrameEnd::Overflowed;
          EXPECT_EQ(f.end(), want) << CodeNumber(c) << " size " << size << " extra " << extra.size();
          // Reception ends with the chunk that holds "ETR"; nothing beyond the capacity is kept.
          EXPECT_LE(f.reply().size(), 3 + limit);
          EXPECT_TRUE(text.compare(0, f.reply().size(), f.reply()) == 0) << "the reply is the text's start";
          if (size == text.size()) {
            // In one chunk both texts fill the buffer to the brim: the 3 bytes of "ACK" come on
            // top of the capacity, and the longer text is cut there.
            EXPECT_EQ(f.reply().size(), 3 + limit);
          }
        }
      }
    }
  }
}

TEST(ReplyFramer, FollowUpReplyNeedsNoNewAcknowledgementAndPendingTextIsBounded) {
  SerialReplyFramer f(SerialReplyFramer::DataConfig());
  f.begin(code::Rqdat);
  EXPECT_EQ(f.feed("ACK\r\nrec1\r\nETR\r\n").end, FrameEnd::Complete);
  // Unlike begin(), this keeps the acknowledged state, so the next record can follow without an
  // "ACK" of its own.
  f.expectReply(code::Rqdat);
  EXPECT_TRUE(f.acknowledged());
  EXPECT_EQ(f.feed("\r\nrec2\r\nETR\r\n").end, FrameEnd::Complete);
  // The second feed held no "ACK", yet the reply starts with one: the framer puts it there, so
  // that both replies have the same form for trimming. Nothing of rec1 is left over.
  EXPECT_EQ(f.reply(), "ACK\r\nrec2\r\nETR\r\n");

  f.begin(code::Rqinf);
  const std::string junk(100, 'x');
  // 100,000 bytes without a line end or a reply word. The pending text must stay under its cap,
  // not grow with the noise.
  for (int i = 0; i < 1000; ++i) f.feed(junk);
  EXPECT_LT(f.pending().size(), DataPendingCap);
  EXPECT_FALSE(f.acknowledged());
  // The leading CR LF ends the junk line, so "ACK" starts a line and is still recognised after
  // text has been dropped.
  EXPECT_EQ(f.feed("\r\nACK\r\nETR\r\n").end, FrameEnd::Complete);
}
