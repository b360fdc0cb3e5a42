#pragma once
// What a download or deletion run does next, apart from how the link carries it: which record is
// requested, whether a received record is saved, re-read or asked about, when the run ends. The
// serial and TCP/IP exchanges and the command-line tool share these; the waits, texts and log lines
// of each path stay with the path.
//
// Download:  first step --> request(n) --record--> save | save "_ER" | re-read | ask
//                 ^                                   |
//                 +----- next step (overwrite prompt per existing target) <---+
//            ends: complete (list done), stopped (stop request), cancelled (prompt)
//
// Deletion:  first(n or "00") --ETW--> next(e) ... --ETW, none left or stop--> refresh
//            serial NAK: next entry, never the same again; none left --> refresh
//            TCP NAK: the same entry once more; a second NAK in a row --> end
#include "Selection.h"

#include <functional>
#include <string>

namespace zadezi::records {

struct DownloadSettings {
  int arFlg = 0;  // 1: re-read a failing record by itself
  int rgt = 1;    // automatic re-reads of one record
  int ugFlg = 0;  // 0 ask, 1 always overwrite, 2 never
};

class DownloadPlan {
 public:
  using TargetPath = std::function<std::string(int row)>;  // CP932 path of a row's normal file
  using Exists = std::function<bool(const std::string& path)>;

  DownloadPlan(SelectionList selection, DownloadSettings settings, OverwriteDecision& overwrite, TargetPath target,
               Exists exists);

  enum class Step { Request, Complete, Stopped, Cancelled };
  struct Next {
    Step step = Step::Complete;
    int row = -1;
    bool reread = false;        // the request repeats the record in hand
    bool skippedToEnd = false;  // Complete: the prompt skipped the last records
  };
  // The next-record step: the overwrite decision for the record in hand (and the ones after it
  // that are skipped), then what to do. The first call starts the run.
  Next next(bool stopRequest);

  enum class Verdict { Save, SaveAsError, Reread, AskResend };
  struct Outcome {
    Verdict verdict;
    int row;  // the record the verdict is about
  };
  // A record arrived and was checked.
  Outcome received(bool valid);
  // The answer to "再送信を行いますか？" after AskResend: Reread or SaveAsError.
  Outcome resendAnswer(bool yes);

  int current() const { return selection_.current(); }
  bool reread() const { return reread_; }
  const SelectionList& selection() const { return selection_; }
  // Records left out because their file existed.
  int skipped() const { return skipped_; }

 private:
  void advance();

  SelectionList selection_;
  DownloadSettings settings_;
  OverwriteDecision& overwrite_;
  TargetPath target_;
  Exists exists_;
  int rereadCount_ = 0;
  bool reread_ = false;
  int skipped_ = 0;
};

class DeletionPlan {
 public:
  DeletionPlan(SelectionList selection, bool all);

  bool all() const { return all_; }
  // The number line's text for the entry in hand: "%02d", or "00" for all records.
  std::string numberText() const;
  int current() const { return selection_.current(); }
  // The continuity flag of the entry in hand.
  bool continuous() const;
  bool moreFollow() const { return moreFollow_; }

  enum class Step { Send, Refresh, Resend, End, EndAfterNaks };
  struct Next {
    Step step = Step::Refresh;
    int row = -1;             // Send/Resend: the entry to send
    bool afterContinuous = false;  // TCP Send: the entry just deleted had its continuity flag
  };
  // Serial and modem: the unit answered ETW, or NAK (never resent).
  Next serialEtw(bool stopRequest);
  Next serialNak();
  // TCP/IP: ETW advances; a NAK resends the entry in hand once, a second NAK in a row ends.
  Next tcpEtw(bool stopRequest);
  Next tcpNak(bool stopRequest);

 private:
  bool followsCurrent() const;

  SelectionList selection_;
  bool all_;
  bool moreFollow_;
  int nakCount_ = 0;
};

}  // namespace zadezi::records
