// The data management window's enabling table, moment by moment.
#include "records/DataWindowRules.h"

#include <gtest/gtest.h>

namespace zadezi::records {

namespace {

using M = DataMoment;

// Each case plays its moments in order, feeding the buttons that result from one into the next,
// and compares the final state as text. The outcome depends on the whole history, not just the
// last moment: a plot shown earlier decides whether printing and magnification are on after a
// download or a deletion.
TEST(DataWindowRules, SequencesOfMoments) {
  struct Case {
    const char* what;
    std::vector<M> moments;
    std::string enabled;
  };
  // Several cases come in pairs that differ by one Plotted. Taking the TCP deletion: with a plot
  // the state is "stop save-list print hmag vmag", and the following ListReady adds list, save,
  // delete, select-all, clear and plot. Without the plot the same moments end with print, hmag and
  // vmag off. A new rule needs both variants, or a lost plot state goes unnoticed.
  const Case cases[] = {
      {"just opened", {M::Opened}, "list stop plot"},
      {"a run disables everything the operator could start", {M::Opened, M::RunStarted}, "stop"},
      {"a list read", {M::Opened, M::RunStarted, M::ListReady},
       "list save delete stop select-all clear save-list plot"},
      {"serial run ended after the list", {M::Opened, M::RunStarted, M::ListReady, M::RunEnded},
       "list save delete stop select-all clear save-list plot"},
      {"serial RQINF failed: no saving or deleting", {M::Opened, M::RunStarted, M::RunEndedWithoutList},
       "list stop select-all clear plot"},
      {"TCP download ended: the magnifications wait for a plot",
       {M::Opened, M::RunStarted, M::ListReady, M::RunStarted, M::TcpDownloadEnded},
       "list save delete stop select-all clear save-list plot"},
      {"TCP download ended with a plot shown",
       {M::Opened, M::Plotted, M::RunStarted, M::ListReady, M::RunStarted, M::TcpDownloadEnded},
       "list save delete stop select-all clear save-list print plot hmag vmag"},
      {"a plot", {M::Opened, M::Plotted}, "list stop print plot hmag vmag"},
      {"TCP time-out", {M::Opened, M::RunStarted, M::ListReady, M::RunStarted, M::TcpTimeout},
       "list stop save-list plot"},
      {"TCP connection closed: only plotting stays", {M::Opened, M::RunStarted, M::TcpClosed}, "plot"},
      {"TCP deletion ended: all off while the list is read again, the plot's controls kept",
       {M::Opened, M::RunStarted, M::ListReady, M::Plotted, M::RunStarted, M::TcpDeletionEnded},
       "stop save-list print hmag vmag"},
      {"TCP deletion and the list read again: the plot can still be magnified",
       {M::Opened, M::RunStarted, M::ListReady, M::Plotted, M::RunStarted, M::TcpDeletionEnded, M::ListReady},
       "list save delete stop select-all clear save-list print plot hmag vmag"},
      {"TCP deletion without a plot",
       {M::Opened, M::RunStarted, M::ListReady, M::RunStarted, M::TcpDeletionEnded, M::ListReady},
       "list save delete stop select-all clear save-list plot"},
      {"serial deletion without its ETW: only the list button",
       {M::Opened, M::RunStarted, M::ListReady, M::RunStarted, M::RunEnded, M::SerialDeletionEnded},
       "list stop save-list"},
      {"serial deletion without its ETW, a plot shown",
       {M::Opened, M::RunStarted, M::ListReady, M::Plotted, M::RunStarted, M::RunEnded, M::SerialDeletionEnded},
       "list stop save-list print hmag vmag"},
      {"opening again starts from the template", {M::Opened, M::Plotted, M::ListReady, M::Opened}, "list stop plot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts anew for each case, so no case inherits buttons from the one before it.
    DataButtons b;
    // Apply returns the new state and does not change its argument's owner by itself; the result
    // has to be assigned back for the next moment to build on it.
    for (M m : c.moments) b = Apply(b, m);
    EXPECT_EQ(ToString(b), c.enabled);
  }
}

// Buttons can be looked up by the numeric control id. An id that belongs to no button of the
// window reads as disabled, and setting it has no effect.
TEST(DataWindowRules, ButtonsByControlId) {
  DataButtons b;
  b.set(dm::Print, true);
  EXPECT_TRUE(b.enabled(1094));
  EXPECT_TRUE(b.enabled(1032));
  EXPECT_FALSE(b.enabled(1031));
  EXPECT_FALSE(b.enabled(4242));
  b.set(4242, true);  // not a button of the window: ignored
  // A new DataButtons already has list, stop and plot on, as after Opened. Print is the one
  // addition, which shows that the unknown id changed nothing.
  EXPECT_EQ(ToString(b), "list stop print plot");
}

}  // namespace
}  // namespace zadezi::records
