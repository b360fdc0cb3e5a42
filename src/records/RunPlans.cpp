/*
 * Drives downloads and deletions as two state machines that say what to do next and leave sending,
 * waiting and saving to the caller. In a download, next() settles the overwrite decision and names
 * the row, then received() judges the reply; an AskResend verdict needs resendAnswer() before the
 * following next(). In a deletion, one answer method is called per reply, from the serial pair or
 * the TCP pair. Both walk a SelectionList by its position, whose end reads as row -1.
 */
#include "RunPlans.h"

#include <cstdio>

namespace zadezi::records {

// overwrite is kept by reference, so it must outlive the plan; its remembered answers carry over
// into this run.
DownloadPlan::DownloadPlan(SelectionList selection, DownloadSettings settings, OverwriteDecision& overwrite,
                           TargetPath target, Exists exists)
    : selection_(std::move(selection)),
      settings_(settings),
      overwrite_(overwrite),
      target_(std::move(target)),
      exists_(std::move(exists)) {
  selection_.position = 0;
}

void DownloadPlan::advance() {
  if (!selection_.atEnd()) ++selection_.position;
}

DownloadPlan::Next DownloadPlan::next(bool stopRequest) {
  Next out;
  bool skipped = false;
  // Once everything is to be overwritten, neither the target path nor its existence is looked up.
  if (!overwrite_.overwriteAll()) {
    while (current() != -1) {
      const std::string path = target_(current());
      const OverwriteResult r = overwrite_.decide(path, exists_(path), settings_.ugFlg);
      if (r == OverwriteResult::Write) break;
      if (r == OverwriteResult::Cancel) {
        out.step = Step::Cancelled;
        out.row = current();
        return out;
      }
      reread_ = false;  // a skipped record is not asked for again
      rereadCount_ = 0;
      skipped = true;
      ++skipped_;
      advance();
    }
  }
  // Tested before the stop request, so a run whose list is used up reports Complete even when a
  // stop was asked for.
  if (current() == -1) {
    out.step = Step::Complete;
    out.skippedToEnd = skipped;
    return out;
  }
  if (stopRequest) {
    out.step = Step::Stopped;
    out.row = current();
    return out;
  }
  out.step = Step::Request;
  out.row = current();
  out.reread = reread_;
  return out;
}

DownloadPlan::Outcome DownloadPlan::received(bool valid) {
  // Taken before advance(), because the verdict concerns the record just received and not the next
  // one.
  const int row = current();
  if (valid) {
    rereadCount_ = 0;
    reread_ = false;
    advance();
    return {Verdict::Save, row};
  }
  if (settings_.arFlg == 1) {
    // With rgt = 1, the first bad copy gives Reread and the second gives SaveAsError, so the
    // record is requested twice at most on this path.
    if (rereadCount_ < settings_.rgt) {
      reread_ = true;
      ++rereadCount_;
      return {Verdict::Reread, row};
    }
    rereadCount_ = 0;
    reread_ = false;
    advance();
    return {Verdict::SaveAsError, row};
  }
  return {Verdict::AskResend, row};
}

DownloadPlan::Outcome DownloadPlan::resendAnswer(bool yes) {
  const int row = current();
  if (yes) {
    reread_ = true;
    return {Verdict::Reread, row};
  }
  rereadCount_ = 0;
  reread_ = false;
  advance();
  return {Verdict::SaveAsError, row};
}

DeletionPlan::DeletionPlan(SelectionList selection, bool all) : selection_(std::move(selection)), all_(all) {
  selection_.position = 0;
  // Set at the start of every run: a NAK on the first entry goes on with the second.
  moreFollow_ = followsCurrent();
}

bool DeletionPlan::followsCurrent() const {
  return selection_.position + 1 < static_cast<int>(selection_.entries.size());
}

std::string DeletionPlan::numberText() const {
  if (all_) return "00";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", current());
  return buf;
}

bool DeletionPlan::continuous() const {
  return !selection_.atEnd() && selection_.entries[static_cast<size_t>(selection_.position)].continuous;
}

DeletionPlan::Next DeletionPlan::serialEtw(bool stopRequest) {
  if (!selection_.atEnd()) ++selection_.position;
  // A stop also clears moreFollow_, so a NAK arriving later gives Refresh instead of another Send.
  if (current() == -1 || stopRequest) {
    moreFollow_ = false;
    return {Step::Refresh, -1, false};
  }
  moreFollow_ = followsCurrent();
  return {Step::Send, current(), false};
}

DeletionPlan::Next DeletionPlan::serialNak() {
  // moreFollow_ guarantees that the step below lands on an entry. With two entries, the first NAK
  // sends the second entry and a further NAK refreshes.
  if (!moreFollow_) return {Step::Refresh, -1, false};
  ++selection_.position;
  moreFollow_ = followsCurrent();
  return {Step::Send, current(), false};
}

DeletionPlan::Next DeletionPlan::tcpEtw(bool stopRequest) {
  nakCount_ = 0;
  // Read before the position moves, since the flag belongs to the entry just deleted.
  const bool wasContinuous = continuous();
  if (!selection_.atEnd()) ++selection_.position;
  if (current() == -1 || stopRequest) return {Step::End, -1, false};
  return {Step::Send, current(), wasContinuous};
}

DeletionPlan::Next DeletionPlan::tcpNak(bool stopRequest) {
  // nakCount_ is 0 or 1, and tcpEtw clears it, so only NAKs with no ETW between them lead to
  // EndAfterNaks.
  if (nakCount_ > 0) {
    nakCount_ = 0;
    return {Step::EndAfterNaks, -1, false};
  }
  ++nakCount_;
  if (current() == -1 || stopRequest) return {Step::End, -1, false};
  return {Step::Resend, current(), false};
}

}  // namespace zadezi::records
