// The download and deletion sequences apart from their links: which record comes next, what a
// received record becomes, when a run ends.
#include "records/RunPlans.h"

#include "Fakes.h"

#include <gtest/gtest.h>

#include <set>

namespace zadezi::records {
namespace {

using test::FakeLog;
using test::FakeOperator;

// Rows keep the order given, and missing flags become false: rows({5, 3}, {true}) flags 5 and
// leaves 3 unflagged. The result is the plain entry count, without the special value
// BuildSelection gives when everything is ticked.
SelectionList rows(std::initializer_list<int> r, std::initializer_list<bool> flags = {}) {
  SelectionList s;
  auto f = flags.begin();
  for (int row : r) s.entries.push_back({row, f != flags.end() ? *f++ : false});
  s.result = static_cast<int>(s.entries.size());
  return s;
}

// Runs a download against a scripted unit: valid[i] is the check result of the i-th record
// received; returns the steps as text.
struct DownloadRun {
  FakeLog log;
  FakeOperator op;
  // Built from op and log, so it has to stay declared after them: members are initialised in the
  // order of declaration.
  OverwriteDecision overwrite{op, log};
  std::set<std::string> existing;

  // Plays both sides of a download: it asks the plan for the next step, answers with the scripted
  // check result, and writes down what the plan makes of it. The loop ends at Complete, Stopped or
  // Cancelled, or when the script runs out. With stopAfter negative no stop is requested.
  std::string run(SelectionList selection, DownloadSettings settings, std::vector<bool> valid,
                  std::vector<bool> resendAnswers = {}, int stopAfter = -1) {
    DownloadPlan plan(std::move(selection), settings, overwrite,
                      [](int row) { return std::string("f").append(std::to_string(row)); },
                      [this](const std::string& p) { return existing.count(p) > 0; });
    std::string out;
    size_t next = 0, answer = 0;
    int requests = 0;
    while (true) {
      // The stop request is handed over between records. Re-reads raise requests too, so stopAfter
      // counts requests sent and not records saved.
      auto n = plan.next(stopAfter >= 0 && requests >= stopAfter);
      if (n.step == DownloadPlan::Step::Complete) return out + (n.skippedToEnd ? "complete(skipped)" : "complete");
      if (n.step == DownloadPlan::Step::Stopped) return out + "stopped";
      if (n.step == DownloadPlan::Step::Cancelled) return out + "cancelled";
      out += (n.reread ? "reread " : "request ") + std::to_string(n.row) + "; ";
      ++requests;
      // A plan that asks for more than the script holds ends with a text no case expects, instead
      // of reading past the vector or looping on.
      if (next >= valid.size()) return out + "(unit out of script)";
      auto o = plan.received(valid[next++]);
      if (o.verdict == DownloadPlan::Verdict::AskResend) {
        out += "ask; ";
        // The answer replaces the outcome, so the two tests below act on the new verdict: a no
        // becomes save_ER, a yes leaves nothing to save and the loop fetches the re-read. A
        // missing scripted answer throws from at().
        o = plan.resendAnswer(resendAnswers.at(answer++));
      }
      if (o.verdict == DownloadPlan::Verdict::Save) {
        out += "save " + std::to_string(o.row) + "; ";
        // A saved record counts as an existing file from here on. An error save does not enter the
        // set, because the set is looked up by the normal file name.
        existing.insert(std::string("f").append(std::to_string(o.row)));
      }
      if (o.verdict == DownloadPlan::Verdict::SaveAsError) out += "save_ER " + std::to_string(o.row) + "; ";
    }
  }
};

// The three settings are ARFLG, RGT and UGFLG in that order. RGT counts re-reads and not attempts:
// with RGT 1 the results false, false give one request, one reread and then the error save. With
// RGT 2 the same two failures still leave a second reread, which passes.
TEST(DownloadPlan, Sequences) {
  struct Case {
    const char* what;
    std::vector<int> selection;
    DownloadSettings settings;
    std::vector<bool> valid;
    std::vector<bool> answers;
    std::string steps;
  };
  const Case cases[] = {
      {"two good records, highest first", {5, 2}, {}, {true, true}, {},
       "request 5; save 5; request 2; save 2; complete"},
      {"ARFLG 1, RGT 1: a record failing twice is asked for twice, saved once as error", {3}, {1, 1, 0},
       {false, false}, {}, "request 3; reread 3; save_ER 3; complete"},
      {"ARFLG 1, RGT 2: a re-read that passes", {3, 1}, {1, 2, 0}, {false, false, true, true}, {},
       "request 3; reread 3; reread 3; save 3; request 1; save 1; complete"},
      {"the re-read count starts again for the next record", {3, 1}, {1, 1, 0}, {false, true, false, false}, {},
       "request 3; reread 3; save 3; request 1; reread 1; save_ER 1; complete"},
      {"ARFLG 0: the operator says yes, then no", {4}, {0, 1, 0}, {false, false}, {true, false},
       "request 4; ask; reread 4; ask; save_ER 4; complete"},
      {"empty selection", {}, {}, {}, {}, "complete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DownloadRun r;
    SelectionList s;
    for (int row : c.selection) s.entries.push_back({row, false});
    EXPECT_EQ(r.run(s, c.settings, c.valid, c.answers), c.steps);
  }
}

TEST(DownloadPlan, ExistingFilesAndTheStopRequest) {
  {
    SCOPED_TRACE("skip all skips every later existing file; new ones are still fetched");
    DownloadRun r;
    r.existing = {"f5", "f2"};
    r.op.overwriteAnswers = {OverwriteAnswer::SkipAll};
    // Row 5 exists and takes the one scripted answer, 3 is fetched, 2 exists and is passed over
    // without a prompt, 1 is fetched. Two check results are therefore enough for four rows.
    EXPECT_EQ(r.run(rows({5, 3, 2, 1}), {}, {true, true}), "request 3; save 3; request 1; save 1; complete");
  }
  {
    SCOPED_TRACE("UGFLG 2: every existing file skipped, nothing sent, skipped to the end");
    DownloadRun r;
    r.existing = {"f5", "f2"};
    // No check results are scripted, so a single request would show up as "(unit out of script)".
    EXPECT_EQ(r.run(rows({5, 2}), {0, 1, 2}, {}), "complete(skipped)");
    EXPECT_EQ(r.log.lines, std::vector<std::string>{"データ管理: 全て上書きしない 選択\r\n"});
  }
  {
    SCOPED_TRACE("cancel in the prompt ends the run");
    DownloadRun r;
    r.existing = {"f2"};
    r.op.overwriteAnswers = {OverwriteAnswer::Cancel};
    // The prompt for row 2 comes after row 5 has been saved, so cancelling keeps what was already
    // fetched.
    EXPECT_EQ(r.run(rows({5, 2}), {}, {true}), "request 5; save 5; cancelled");
  }
  {
    SCOPED_TRACE("a re-read of a record whose normal file exists asks again first");
    DownloadRun r;
    r.existing = {"f4"};
    r.op.overwriteAnswers = {OverwriteAnswer::Overwrite, OverwriteAnswer::Skip};
    // The first prompt allows the request, the record fails its check, and the re-read goes
    // through the overwrite question again. The answer Skip then leaves no row to fetch, hence the
    // skipped ending.
    EXPECT_EQ(r.run(rows({4}), {1, 1, 0}, {false}), "request 4; complete(skipped)");
    EXPECT_TRUE(r.op.overwriteAnswers.empty());
  }
  {
    SCOPED_TRACE("the stop request ends the run after the record in hand");
    DownloadRun r;
    EXPECT_EQ(r.run(rows({5, 4, 3}), {}, {true, true, true}, {}, 1), "request 5; save 5; stopped");
  }
}

// On the serial line a NAK is treated like an ETW as far as the order goes: the plan moves to the
// next entry and ends with a refresh of the list. Deleting everything sends the single number 00,
// whatever row the one entry holds.
TEST(DeletionPlan, SerialSequences) {
  using S = DeletionPlan::Step;
  struct Case {
    const char* what;
    SelectionList selection;
    bool all;
    std::string replies;  // E = ETW, N = NAK
    std::string steps;
  };
  const Case cases[] = {
      {"three records in turn, then the list", rows({6, 4, 1}), false, "EEE", "06 04 01 refresh"},
      {"a NAK on the second goes on with the third, never again with the second", rows({6, 4, 1}), false, "ENE",
       "06 04 01 refresh"},
      {"a NAK on the first entry goes on (the flag is set at the start)", rows({6, 4}), false, "NE",
       "06 04 refresh"},
      {"a NAK on the last refreshes the list", rows({6, 4}), false, "EN", "06 04 refresh"},
      {"all records: one 00", rows({3}), true, "E", "00 refresh"},
      {"all records refused", rows({3}), true, "N", "00 refresh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeletionPlan plan(c.selection, c.all);
    // The plan stands on its first entry as soon as it is built, so its number is written before a
    // reply is played. For "EEE" on three rows the replies yield 04, 01 and the refresh.
    std::string out = plan.numberText();
    for (char r : c.replies) {
      auto n = r == 'E' ? plan.serialEtw(false) : plan.serialNak();
      if (n.step == S::Refresh) {
        out += " refresh";
        break;
      }
      // Leaves the whole test on another step, since numberText below is meant for an entry about
      // to be sent.
      ASSERT_EQ(n.step, S::Send);
      out += ' ';
      out += plan.numberText();
    }
    EXPECT_EQ(out, c.steps);
  }
  DeletionPlan stopped(rows({6, 4, 1}), false);
  // Two entries are still waiting here, yet the first ETW leads straight to the refresh.
  EXPECT_EQ(stopped.serialEtw(true).step, S::Refresh) << "the stop request is seen at the ETW";
}

// Over TCP a NAK repeats the entry once, and a second NAK in a row ends the run. An ETW in between
// clears the count: in "NENE" the first NAK repeats 05, the ETW moves on to 03, and the next NAK
// may repeat 03 again.
TEST(DeletionPlan, TcpSequences) {
  using S = DeletionPlan::Step;
  struct Case {
    const char* what;
    SelectionList selection;
    bool all;
    std::string replies;
    std::string steps;
  };
  const Case cases[] = {
      {"ETW after a continuous entry waits longer", rows({5, 3, 1}, {true, false, false}), false, "EEE",
       "05 +long 03 +short 01 end"},
      {"a NAK resends the same entry once", rows({5, 3}), false, "NEE", "05 resend 05 +short 03 end"},
      {"NAK, resend, NAK: the run ends", rows({5, 3}), false, "NN", "05 resend 05 end-naks"},
      {"NAK count restarts at every ETW", rows({5, 3}), false, "NENE", "05 resend 05 +short 03 resend 03 end"},
      {"all records: a resend sends 00 again", rows({3}), true, "NE", "00 resend 00 end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeletionPlan plan(c.selection, c.all);
    std::string out = plan.numberText();
    for (char r : c.replies) {
      auto n = r == 'E' ? plan.tcpEtw(false) : plan.tcpNak(false);
      if (n.step == S::End) {
        out += " end";
        break;
      }
      if (n.step == S::EndAfterNaks) {
        out += " end-naks";
        break;
      }
      // The long or short wait follows the flag of the entry just deleted, not of the one about to
      // be sent: 05 is flagged, so the long wait stands in front of 03, and the unflagged 03 gives
      // a short one in front of 01.
      if (n.step == S::Resend) out += " resend " + plan.numberText();
      else out += std::string(n.afterContinuous ? " +long " : " +short ") + plan.numberText();
    }
    EXPECT_EQ(out, c.steps);
  }
  DeletionPlan stopped(rows({6, 4}), false);
  // With the stop request set, the first NAK ends the run where it would otherwise have caused a
  // resend.
  EXPECT_EQ(stopped.tcpNak(true).step, S::End) << "the stop request is seen at a NAK";
}

}  // namespace
}  // namespace zadezi::records
